// Live answers on the real chat screen: thirteen models stream at once from a loopback
// backend on a thread of its own, each sending one piece (24 characters) every
// 1000 / RATE ms, with the live view open on the first model.
//
//   bench-live [SECONDS] [RATE]      (defaults: 20 s, 30 pieces a second)
//
// Reports, for the time the streams run and until the history has made the cards of the
// thirteen records: the frames the window drew (from the start of a frame on the GUI
// thread to its swap: p50, p95, max; and the gaps between swaps), the GUI thread's CPU
// share, for the model in the live view the time from a piece leaving the backend to the
// swap of the first frame that shows it, and the frames after the streams ended.
#include "app_fixture.h"
#include "event_loop_wait.h"
#include "live_streams.h"
#include "screens/chat_screen.h"

#include <catalogue/builtin_models.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <pthread.h>

namespace {
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");

int run(int seconds, int rate) {
    const int interval = 1000 / rate;
    const int pieces = seconds * rate;
    const QString watched = quillora::catalogue::builtinModels().first().id;
    Backend backend(watched, pieces, interval);
    const QString baseUrl = backend.startServer();

    AppFixture fixture(baseUrl);
    if (!fixture.start() || !fixture.saveSession(kToken, QStringLiteral("bench@example.com"))) {
        std::fprintf(stderr, "the client did not start (window, keyring?)\n");
        return 1;
    }
    fixture.app().navigator().pushNamedAndRemoveAll(QStringLiteral("/chat"));
    if (!QTest::qWaitFor([&] {
            return fixture.currentScreen() &&
                   fixture.currentScreen()->objectName() == u"ChatScreen";
        })) {
        std::fprintf(stderr, "the chat screen did not open\n");
        return 1;
    }
    auto* state = fixture.currentScreen()->findChild<ChatScreenState*>();
    state->selectAllModels();
    FrameLog log(fixture.window(), [state] { return state->liveViewText().size(); });
    runFor(300);

    bool finished = false;
    Clock::time_point ended;
    QObject::connect(state, &ChatScreenState::dispatchFinished, state, [&] {
        finished = true;
        ended = Clock::now();
    });
    state->setPrompt(QStringLiteral("Explain it step by step."));
    fixture.click(QStringLiteral("sendButton"));
    if (!QTest::qWaitFor([&] { return state->liveStrip()->count() == 13; }, 10000)) {
        std::fprintf(stderr, "the thirteen requests did not start\n");
        return 1;
    }
    state->openLiveView(state->liveStrip()->entries().first().key);

    const Clock::time_point start = Clock::now();
    const double cpuStart = guiCpuMillis();
    log.record(true);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (finished)
            loop.quit();
    });
    poll.start(50);
    QTimer::singleShot((seconds + 30) * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!finished) {
        std::fprintf(stderr, "the streams did not end in time\n");
        return 1;
    }
    // The frames after the end count too: the history makes the cards of the thirteen
    // records, a few a frame.
    auto* grid = fixture.currentScreen()->findChild<QQuickItem*>(QStringLiteral("historyGrid"));
    if (!grid || !runUntil([&] { return grid->property("waitingCount").toInt() == 0; }, 10000)) {
        std::fprintf(stderr, "the history did not make its cards\n");
        return 1;
    }
    const double cardsMade = millisBetween(ended, Clock::now());
    runFor(100);
    log.record(false);
    const double wall = millisBetween(start, Clock::now());
    const double cpu = guiCpuMillis() - cpuStart;

    const QList<FrameLog::Frame> frames = log.frames();
    QList<double> work, gaps, workCpu;
    double endWork = 0; // the frames after the streams ended, when the history makes its cards
    double endGap = 0;
    double endCpu = 0;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        work << millisBetween(frames[i].begin, frames[i].swapped);
        workCpu << frames[i].guiCpuMs;
        if (i > 0)
            gaps << millisBetween(frames[i - 1].swapped, frames[i].swapped);
        if (frames[i].swapped > ended) {
            endWork = std::max(endWork, work.last());
            endCpu = std::max(endCpu, workCpu.last());
            if (i > 0)
                endGap = std::max(endGap, gaps.last());
        }
    }
    const QList<double> latency = pieceToScreen(backend.watchedPieces(), frames);

    const char* backendName =
        fixture.window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software
            ? "software"
            : "OpenGL";
    std::printf("live answers: 13 streams x %d pieces/s for %d s, live view open (%s scene "
                "graph)\n",
                rate, seconds, backendName);
    std::printf("  frames: %lld in %.1f s; frame time p50 %.1f ms, p95 %.1f ms, max %.1f ms; "
                "frames over 50 ms: %lld\n",
                static_cast<long long>(frames.size()), wall / 1000, percentile(work, 0.5),
                percentile(work, 0.95), percentile(work, 1.0),
                static_cast<long long>(
                    std::count_if(work.begin(), work.end(), [](double w) { return w > 50; })));
    std::printf("  the GUI thread's CPU time in a frame: p50 %.1f ms, p95 %.1f ms, max %.1f ms; "
                "frames over 50 ms: %lld\n",
                percentile(workCpu, 0.5), percentile(workCpu, 0.95), percentile(workCpu, 1.0),
                static_cast<long long>(std::count_if(workCpu.begin(), workCpu.end(),
                                                     [](double w) { return w > 50; })));
    std::printf("  gaps between swaps: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
                percentile(gaps, 0.5), percentile(gaps, 0.95), percentile(gaps, 1.0));
    std::printf("  GUI thread CPU: %.0f ms of %.0f ms (%.0f %%)\n", cpu, wall, 100 * cpu / wall);
    std::printf("  piece to screen (%lld pieces): median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                static_cast<long long>(latency.size()), percentile(latency, 0.5),
                percentile(latency, 0.95), percentile(latency, 1.0));
    std::printf("  records: %d; their cards in view made %.0f ms after the streams ended; "
                "meanwhile longest frame %.1f ms (GUI thread CPU %.1f ms), longest gap between "
                "swaps %.1f ms\n",
                state->history()->rowCount(), cardsMade, endWork, endCpu, endGap);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    pthread_getcpuclockid(pthread_self(), &g_guiCpuClock);
    QuilloraApplication::prepareProcess();
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20;
    const int rate = argc > 2 ? std::clamp(QString::fromLocal8Bit(argv[2]).toInt(), 1, 200) : 30;
    return run(seconds, rate);
}
