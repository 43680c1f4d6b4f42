// The compare view on the real chat screen, window 1920×1080 in the columns layout.
//
//   bench-compare stream VIEW [SECONDS] [RATE]   (VIEW: compare or live; 20 s, 30 pieces/s)
//   bench-compare open [TIMES]                   (default 10)
//
// stream: thirteen models stream at once from a loopback backend on a thread of its own, each
// sending one piece (24 characters) every 1000 / RATE ms, with the compare view open (every
// model in its column) or, as the baseline, the single live view on the first model. Reports
// the frames drawn while the streams run (from the start of a frame on the GUI thread to its
// swap: p50, p95, max; frames over 16.7 ms), the GUI thread's CPU share, the time from a piece
// of the first model leaving the backend to the swap of the first frame that holds it, and the
// client's resident memory before the dispatch and at its highest while the streams run, and
// every frame over 12 ms with its GUI-thread CPU time and where it fell: the view's first
// frame, the frames from the first answer's end to the last's, or while the answers stream.
//
// open: a finished turn of thirteen answers of 4 KB; the compare view is opened on it TIMES
// times (closed in between) and the time from the call to the swap of the first frame that
// draws its first column with its answer is reported (median, max).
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
#include <optional>
#include <pthread.h>

namespace {
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");
constexpr int kModels = 13;

// The process's resident memory (VmRSS) in MB.
double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

const char* sceneGraphName(QQuickWindow* window) {
    return window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software ? "software"
                                                                                        : "OpenGL";
}

// The client signed in on the chat screen with every model selected, window 1920×1080 (larger
// than the test display, which clips what is drawn beyond it but draws it all the same).
ChatScreenState* openChat(AppFixture& fixture) {
    if (!fixture.start() || !fixture.saveSession(kToken, QStringLiteral("bench@example.com"))) {
        std::fprintf(stderr, "the client did not start (window, keyring?)\n");
        return nullptr;
    }
    fixture.window()->resize(1920, 1080);
    fixture.app().navigator().pushNamedAndRemoveAll(QStringLiteral("/chat"));
    if (!QTest::qWaitFor([&] {
            return fixture.currentScreen() &&
                   fixture.currentScreen()->objectName() == u"ChatScreen";
        })) {
        std::fprintf(stderr, "the chat screen did not open\n");
        return nullptr;
    }
    auto* state = fixture.currentScreen()->findChild<ChatScreenState*>();
    state->selectAllModels();
    state->compare()->setLayout(QStringLiteral("columns"));
    runFor(300);
    return state;
}

// Sends the prompt and waits until the thirteen requests are under way.
bool dispatch(AppFixture& fixture, ChatScreenState* state) {
    state->setPrompt(QStringLiteral("Explain it step by step."));
    fixture.click(QStringLiteral("sendButton"));
    if (!QTest::qWaitFor([&] { return state->liveStrip()->count() == kModels; }, 10000)) {
        std::fprintf(stderr, "the thirteen requests did not start\n");
        return false;
    }
    return true;
}

int stream(bool compare, int seconds, int rate) {
    const int interval = 1000 / rate;
    const QString watched = quillora::catalogue::builtinModels().first().id;
    Backend backend(watched, seconds * rate, interval);
    AppFixture fixture(backend.startServer());
    ChatScreenState* state = openChat(fixture);
    if (!state)
        return 1;
    FrameLog log(fixture.window(), [state, compare] {
        if (!compare)
            return state->liveViewText().size();
        const CompareColumn* first = state->compare()->columnAt(0);
        return first ? first->text().size() : qsizetype(0);
    });
    bool finished = false;
    QObject::connect(state, &ChatScreenState::dispatchFinished, state, [&] { finished = true; });
    const double rssBefore = residentMb();
    if (!dispatch(fixture, state))
        return 1;
    // When the first and the last answer ended.
    std::optional<Clock::time_point> firstEnd;
    Clock::time_point lastEnd;
    QObject::connect(state->liveStrip(), &LiveStripModel::countChanged, state, [&] {
        if (state->liveStrip()->count() < kModels) {
            if (!firstEnd)
                firstEnd = Clock::now();
            lastEnd = Clock::now();
        }
    });
    if (compare)
        state->compare()->openLatest();
    else
        state->openLiveView(state->liveStrip()->entries().first().key);

    const Clock::time_point start = Clock::now();
    const double cpuStart = guiCpuMillis();
    double rssTop = residentMb();
    log.record(true);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        rssTop = std::max(rssTop, residentMb());
        if (finished)
            loop.quit();
    });
    poll.start(250);
    QTimer::singleShot((seconds + 30) * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    log.record(false);
    if (!finished) {
        std::fprintf(stderr, "the streams did not end in time\n");
        return 1;
    }
    const double wall = millisBetween(start, Clock::now());
    const double cpu = guiCpuMillis() - cpuStart;

    const QList<FrameLog::Frame> frames = log.frames();
    QList<double> work;
    for (const FrameLog::Frame& f : frames)
        work << millisBetween(f.begin, f.swapped);
    const QList<double> latency = pieceToScreen(backend.watchedPieces(), frames);

    std::printf("compare view, streaming: 13 streams x %d pieces/s for %d s, %s open, "
                "1920x1080 (%s scene graph)\n",
                rate, seconds, compare ? "13 columns" : "the single live view",
                sceneGraphName(fixture.window()));
    std::printf("  frames: %lld in %.1f s; frame time p50 %.1f ms, p95 %.1f ms, max %.1f ms; "
                "frames over 16.7 ms: %lld\n",
                static_cast<long long>(frames.size()), wall / 1000, percentile(work, 0.5),
                percentile(work, 0.95), percentile(work, 1.0),
                static_cast<long long>(
                    std::count_if(work.begin(), work.end(), [](double w) { return w > 16.7; })));
    std::printf("  GUI thread CPU: %.0f ms of %.0f ms (%.0f %%)\n", cpu, wall, 100 * cpu / wall);
    // The frames that hold the answers' ends: from the one swapped after the first end to the
    // first that began after the last (whose polish lays out what the ends changed).
    bool afterLastEnd = false;
    QStringList longFrames;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const FrameLog::Frame& f = frames.at(i);
        const bool ending = firstEnd && f.swapped >= *firstEnd && !afterLastEnd;
        afterLastEnd = afterLastEnd || (firstEnd && f.begin > lastEnd);
        if (work.at(i) <= 12)
            continue;
        const char* where = i == 0 ? "first frame" : ending ? "answers ending" : "streaming";
        longFrames << QStringLiteral("%1 ms (CPU %2 ms, %3, at %4 s)")
                          .arg(work.at(i), 0, 'f', 1)
                          .arg(f.guiCpuMs, 0, 'f', 1)
                          .arg(QString::fromLatin1(where))
                          .arg(millisBetween(start, f.begin) / 1000, 0, 'f', 1);
    }
    // The first ten, and how many more (a loaded machine can make hundreds).
    const qsizetype more = std::max<qsizetype>(0, longFrames.size() - 10);
    std::printf("  frames over 12 ms: %s%s\n",
                longFrames.isEmpty() ? "none"
                                     : qPrintable(longFrames.mid(0, 10).join(QStringLiteral("; "))),
                more > 0 ? qPrintable(QStringLiteral("; and %1 more").arg(more)) : "");
    std::printf("  piece to screen, first model (%lld pieces): median %.1f ms, p95 %.1f ms\n",
                static_cast<long long>(latency.size()), percentile(latency, 0.5),
                percentile(latency, 0.95));
    std::printf("  resident memory: %.1f MB before the dispatch, at most %.1f MB while it ran "
                "(+%.1f MB)\n",
                rssBefore, rssTop, rssTop - rssBefore);
    return 0;
}

int open(int times) {
    const QString watched = quillora::catalogue::builtinModels().first().id;
    // 4 KB answers, written as fast as the backend's timer goes.
    Backend backend(watched, 4096 / kPiece + 1, 1);
    AppFixture fixture(backend.startServer());
    ChatScreenState* state = openChat(fixture);
    if (!state)
        return 1;
    bool finished = false;
    QObject::connect(state, &ChatScreenState::dispatchFinished, state, [&] { finished = true; });
    if (!dispatch(fixture, state) || !runUntil([&] { return finished; }, 30000)) {
        std::fprintf(stderr, "the turn did not finish\n");
        return 1;
    }
    runFor(1000);

    // Whether the frame being synchronised draws the first column's answer (looked at while
    // the GUI thread waits for the render thread).
    bool drawsAnswer = false;
    QObject::connect(
        fixture.window(), &QQuickWindow::beforeSynchronizing, state,
        [&] {
            QQuickItem* answer = fixture.find(QStringLiteral("compareAnswer-0"));
            drawsAnswer = answer && !answer->property("text").toString().isEmpty();
        },
        Qt::DirectConnection);
    QList<double> firstFrame;
    for (int i = 0; i < times; ++i) {
        bool shown = false;
        Clock::time_point at;
        const QMetaObject::Connection swapped = QObject::connect(
            fixture.window(), &QQuickWindow::frameSwapped, state,
            [&] {
                if (drawsAnswer && !shown) {
                    shown = true;
                    at = Clock::now();
                }
            },
            Qt::DirectConnection);
        const Clock::time_point start = Clock::now();
        state->compare()->openLatest();
        const bool ok = runUntil([&] { return shown; }, 10000);
        QObject::disconnect(swapped);
        if (!ok) {
            std::fprintf(stderr, "the compare view was not drawn\n");
            return 1;
        }
        firstFrame << millisBetween(start, at);
        state->compare()->close();
        runUntil([&] { return !fixture.find(QStringLiteral("compareAnswer-0")); }, 5000);
        runFor(300);
    }
    std::printf("compare view, opening a finished turn of 13 answers of 4 KB, columns layout, "
                "1920x1080 (%s scene graph)\n",
                sceneGraphName(fixture.window()));
    std::printf("  to the first frame (%d times): median %.1f ms, max %.1f ms\n", times,
                percentile(firstFrame, 0.5), percentile(firstFrame, 1.0));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    pthread_getcpuclockid(pthread_self(), &g_guiCpuClock);
    QuilloraApplication::prepareProcess();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto number = [&](int at, int fallback, int low, int high) {
        return argc > at ? std::clamp(QString::fromLocal8Bit(argv[at]).toInt(), low, high)
                         : fallback;
    };
    if (mode == u"stream" && argc > 2) {
        const QString view = QString::fromLocal8Bit(argv[2]);
        if (view == u"compare" || view == u"live")
            return stream(view == u"compare", number(3, 20, 1, 600), number(4, 30, 1, 200));
    }
    if (mode == u"open")
        return open(number(2, 10, 1, 1000));
    std::fprintf(stderr, "usage: bench-compare stream compare|live [SECONDS] [RATE]\n"
                         "       bench-compare open [TIMES]\n");
    return 2;
}
