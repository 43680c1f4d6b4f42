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
#include "screens/chat_screen.h"

#include <catalogue/builtin_models.h>

#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <pthread.h>

namespace {
using Clock = std::chrono::steady_clock;

const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");
constexpr int kPiece = 24;

clockid_t g_guiCpuClock = CLOCK_THREAD_CPUTIME_ID;
double guiCpuMillis() {
    timespec ts{};
    clock_gettime(g_guiCpuClock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
double millisBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The answer every model writes: real answers one after the other, as long as needed.
QString answerText(int chars) {
    QString text;
    for (const char* name : {"physics_4k.md", "chinese.md", "extrema.md", "photon.md"}) {
        QFile f(QStringLiteral(LIVE_BENCH_ANSWERS "/") + QString::fromLatin1(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll()) + QStringLiteral("\n\n");
    }
    while (!text.isEmpty() && text.size() < chars)
        text += text;
    return text.left(chars);
}

// The backend: answers every chat request with an event stream of `pieces` deltas at a
// steady pace, then `done`. For the watched model it notes when each piece left.
class Backend : public QThread {
public:
    Backend(QString watched, int pieces, int intervalMs)
        : m_watched(std::move(watched))
        , m_pieces(pieces)
        , m_interval(intervalMs)
        , m_text(answerText(pieces * kPiece)) {}
    ~Backend() override {
        quit();
        wait();
    }
    QString startServer() {
        QMutexLocker lock(&m_mutex);
        start();
        while (m_port == 0)
            m_ready.wait(&m_mutex);
        return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    }
    // When piece i of the watched model left, and the characters up to its end.
    QList<std::pair<Clock::time_point, qsizetype>> watchedPieces() const {
        QMutexLocker lock(&m_mutex);
        return m_sent;
    }

protected:
    void run() override {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* s = server.nextPendingConnection())
                serve(s);
        });
        {
            QMutexLocker lock(&m_mutex);
            m_port = server.serverPort();
            m_ready.wakeAll();
        }
        exec();
    }

private:
    void serve(QTcpSocket* socket) {
        auto* buffer = new QByteArray;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype head = buffer->indexOf("\r\n\r\n");
            if (head < 0)
                return;
            const qsizetype lengthAt = buffer->toLower().indexOf("content-length:");
            const qsizetype length =
                lengthAt < 0
                    ? 0
                    : buffer->mid(lengthAt + 15, buffer->indexOf('\r', lengthAt) - lengthAt - 15)
                          .trimmed()
                          .toLongLong();
            if (buffer->size() < head + 4 + length)
                return;
            const QString model = QJsonDocument::fromJson(buffer->mid(head + 4, length))
                                      .object()
                                      .value(QStringLiteral("model"))
                                      .toString();
            buffer->clear();
            socket->disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            stream(socket, model);
        });
    }

    static QByteArray chunk(const QByteArray& bytes) {
        return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
    }

    void stream(QTcpSocket* socket, const QString& model) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                      "Cache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n\r\n");
        auto* timer = new QTimer(socket);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(m_interval);
        auto next = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, next, model] {
            const int i = (*next)++;
            if (i == m_pieces) {
                const QJsonObject done{{"success", true},
                                       {"response", m_text},
                                       {"usage", QJsonObject{{"total_tokens", m_pieces * 6}}}};
                socket->write(chunk("event: done\ndata: " +
                                    QJsonDocument(done).toJson(QJsonDocument::Compact) + "\n\n"));
                socket->write("0\r\n\r\n");
                socket->disconnectFromHost();
                timer->stop();
                return;
            }
            const QJsonObject piece{{"text", m_text.mid(qsizetype(i) * kPiece, kPiece)}};
            socket->write(chunk("event: delta\ndata: " +
                                QJsonDocument(piece).toJson(QJsonDocument::Compact) + "\n\n"));
            socket->flush();
            if (model == m_watched) {
                QMutexLocker lock(&m_mutex);
                m_sent.append({Clock::now(), qsizetype(i + 1) * kPiece});
            }
        });
        timer->start();
    }

    const QString m_watched;
    const int m_pieces;
    const int m_interval;
    const QString m_text;
    mutable QMutex m_mutex;
    QWaitCondition m_ready;
    quint16 m_port = 0;
    QList<std::pair<Clock::time_point, qsizetype>> m_sent;
};

// Frames of the window: start (the update request on the GUI thread), the characters of
// the live view at synchronisation, and the swap.
class FrameLog : public QObject {
public:
    struct Frame {
        Clock::time_point begin;
        Clock::time_point swapped;
        qsizetype liveChars = -1;
        double guiCpuMs = 0; // the GUI thread's CPU time from begin to swap
    };
    FrameLog(QQuickWindow* window, ChatScreenState* state)
        : m_window(window) {
        window->installEventFilter(this);
        connect(
            window, &QQuickWindow::beforeSynchronizing, this,
            [this, state] {
                QMutexLocker lock(&m_mutex);
                m_syncChars = state->liveViewText().size(); // the GUI thread waits meanwhile
            },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                QMutexLocker lock(&m_mutex);
                if (m_recording)
                    m_frames.append(
                        {m_begin, Clock::now(), m_syncChars, guiCpuMillis() - m_beginCpu});
            },
            Qt::DirectConnection);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::UpdateRequest) {
            QMutexLocker lock(&m_mutex);
            m_begin = Clock::now();
            m_beginCpu = guiCpuMillis();
        }
        return false;
    }
    void record(bool on) {
        QMutexLocker lock(&m_mutex);
        m_recording = on;
    }
    QList<Frame> frames() const {
        QMutexLocker lock(&m_mutex);
        return m_frames;
    }

private:
    QQuickWindow* m_window;
    mutable QMutex m_mutex;
    Clock::time_point m_begin = Clock::now();
    double m_beginCpu = 0;
    qsizetype m_syncChars = 0;
    bool m_recording = false;
    QList<Frame> m_frames;
};

double percentile(QList<double> values, double p) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size())));
}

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
    FrameLog log(fixture.window(), state);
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
    // Piece to screen: the first swapped frame whose live view held the piece's end.
    QList<double> latency;
    qsizetype frame = 0;
    for (const auto& [sent, chars] : backend.watchedPieces()) {
        while (frame < frames.size() &&
               (frames[frame].liveChars < chars || frames[frame].swapped < sent))
            ++frame;
        if (frame == frames.size())
            break;
        latency << millisBetween(sent, frames[frame].swapped);
    }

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
