// Waiting in the benchmarks without sleeping the GUI thread: QTest::qWait and
// qWaitFor sleep 10 ms at a time between event batches, which would hold up the
// thread being measured and count as the client's time.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

// Runs the event loop for this long.
inline void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds (looked at every 2 ms) or the
// time is up; returns whether it holds.
template <typename Condition> bool runUntil(Condition condition, int timeoutMs) {
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return condition();
}
