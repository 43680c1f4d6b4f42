// Chat benchmarks over the real chat screen (the application built in-process,
// as the UI tests build it) and the scripted loopback server, which runs on a
// thread of its own so that it answers on time like a remote backend, whatever
// the client's thread is doing.
//
//   bench-chat dispatch [ROUNDS]
//       Thirteen models selected; model i's reply waits 50 * (1 + (i + round) % 13) ms
//       after its request arrived, so the replies come 50 ms apart and the slowest
//       after 650 ms. Per round: from pressing send to the end of the dispatch
//       (`isLoading` false), and per answer: from the reply's last byte leaving the
//       server (and from the GUI thread's first look at it) to the swap of the first
//       frame that shows its card with the answer painted, in steps. One unmeasured
//       round warms the caches first.
//   bench-chat dispatch ROUNDS recorded
//       The same against a server that keeps conversations: each dispatch is recorded
//       into a turn made before its requests start, and each answer into that turn.
//   bench-chat memory N
//       Resident set of the chat window after N answers arrived (N cards in the
//       history grid) and after scrolling through the grid.
//   bench-chat scene FILE.qml
//       Resident set of a window made from that QML file alone (the toolkit's
//       own share, for comparison).
#include "app_fixture.h"
#include "conversation_backend.h"
#include "event_loop_wait.h"
#include "process_memory.h"
#include "screens/chat_screen.h"
#include "scripted_server.h"
#include "timing_stats.h"
#include "widgets/answer_view.h"

#include <catalogue/builtin_models.h>
#include <curlqt/multi_driver.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <pthread.h>
#include <utility>

namespace {
// A JWT-like token whose payload is {"id":42}.
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");
constexpr int kSlowestMs = 650;

// The GUI thread's CPU clock, readable from any thread.
clockid_t g_guiCpuClock = CLOCK_THREAD_CPUTIME_ID;

// CPU time the GUI thread has used so far, in microseconds.
double guiCpuMicros() {
    timespec ts{};
    clock_gettime(g_guiCpuClock, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// A moment, with the GUI thread's CPU time at that moment.
struct Stamp {
    Clock::time_point wall;
    double guiCpu = 0;
    static Stamp now() { return {Clock::now(), guiCpuMicros()}; }
};

void settle(int ms = 200) {
    runFor(ms);
}

// Realistic answers of 2-4 KB: Markdown with inline and display formulas,
// tables, lists and code, in English and Chinese.
QStringList loadAnswers() {
    QStringList answers;
    const QStringList files = {
        QStringLiteral(CHAT_BENCH_MORE_ANSWERS "/physics_4k.md"),
        QStringLiteral(CHAT_BENCH_ANSWERS "/eigen.md"),
        QStringLiteral(CHAT_BENCH_ANSWERS "/kinetics_zh.md"),
        QStringLiteral(CHAT_BENCH_ANSWERS "/sorting.md"),
    };
    for (const QString& name : files) {
        QFile f(name);
        if (f.open(QIODevice::ReadOnly))
            answers << QString::fromUtf8(f.readAll());
        else
            std::fprintf(stderr, "cannot read %s\n", qPrintable(name));
    }
    return answers;
}

// The first line of an answer, unique per model and round, by which the card of
// that answer is recognised on screen.
QString markerOf(const QString& model, int round) {
    return QStringLiteral("**Round %1, %2**").arg(round).arg(model);
}

// The chat backend: the scripted server on a thread of its own, answering each
// chat request after the delay its model has in the current round, and noting
// when each request arrived and when the last byte of its reply was written.
class Backend : public QThread {
public:
    struct Reply {
        Clock::time_point arrived;
        std::optional<Stamp> sent;
        int delayMs = 0;
    };

    // With `recorded`, the server keeps conversations as ours does: the chat screen records
    // every dispatch into a turn, and each answer is stored into it as it is sent.
    explicit Backend(QStringList answers, bool recorded = false)
        : m_answers(std::move(answers))
        , m_recorded(recorded) {}
    ~Backend() override {
        quit();
        wait();
    }

    // Starts the thread and returns the server's address once it listens.
    QString startServer() {
        QMutexLocker lock(&m_mutex);
        start();
        while (m_baseUrl.isEmpty())
            m_ready.wait(&m_mutex);
        return m_baseUrl;
    }

    void beginRound(int round, QHash<QString, int> delays) {
        QMutexLocker lock(&m_mutex);
        m_round = round;
        m_delays = std::move(delays);
        m_replies.clear();
        m_modelOfSocket.clear();
    }

    QHash<QString, Reply> replies() const {
        QMutexLocker lock(&m_mutex);
        return m_replies;
    }

protected:
    void run() override {
        ScriptedServer server;
        SocketWatch watch(this);
        server.installEventFilter(&watch);
        // The conversation endpoints; the chat endpoints below replace its own.
        std::optional<ConversationBackend> conversations;
        if (m_recorded)
            m_conversations = &conversations.emplace(server);
        for (const char* path : {"/api/ai/deepseek/chat", "/api/ai/qwen/chat",
                                 "/api/ai/doubao/chat", "/api/ai/glm/chat"}) {
            server.on("POST", path).respond([this](const RecordedRequest& request) {
                return answer(request);
            });
        }
        {
            QMutexLocker lock(&m_mutex);
            m_baseUrl = server.baseUrl();
            m_ready.wakeAll();
        }
        exec();
    }

private:
    // Watches the server's connections: the server parents each accepted socket
    // to itself, and the watch connects to the socket before the server does, so
    // it knows which socket a request came on and when its reply left.
    class SocketWatch : public QObject {
    public:
        explicit SocketWatch(Backend* backend)
            : m_backend(backend) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::ChildAdded) {
                if (auto* socket =
                        qobject_cast<QTcpSocket*>(static_cast<QChildEvent*>(event)->child())) {
                    m_backend->m_currentSocket = socket;
                    connect(socket, &QIODevice::readyRead, this,
                            [this, socket] { m_backend->m_currentSocket = socket; });
                    connect(socket, &QIODevice::bytesWritten, this, [this, socket] {
                        if (socket->bytesToWrite() == 0)
                            m_backend->replySent(socket);
                    });
                }
            }
            return QObject::eventFilter(watched, event);
        }

    private:
        Backend* m_backend;
    };

    ScriptedAnswer answer(const RecordedRequest& request) {
        const QString model = request.json().toObject().value("model").toString();
        QMutexLocker lock(&m_mutex);
        const auto& catalogue = quillora::catalogue::builtinModels();
        const auto known = std::find_if(catalogue.cbegin(), catalogue.cend(),
                                        [&model](const auto& m) { return m.id == model; });
        const qsizetype modelIndex = known == catalogue.cend() ? 0 : known - catalogue.cbegin();
        Reply reply;
        reply.arrived = Clock::now();
        reply.delayMs = m_delays.value(model, 0);
        m_replies.insert(model, reply);
        m_modelOfSocket.insert(m_currentSocket, model);

        const QString text = markerOf(model, m_round) + QStringLiteral("\n\n") +
                             m_answers.at(modelIndex % m_answers.size());
        const QJsonObject body{{"success", true},
                               {"response", text},
                               {"usage", QJsonObject{{"prompt_tokens", 24},
                                                     {"completion_tokens", 900},
                                                     {"total_tokens", 924}}}};
        ScriptedAnswer a;
        a.status = 200;
        a.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        a.delay = std::chrono::milliseconds(reply.delayMs);
        const qint64 turn = request.header("x-quillora-turn").toLongLong();
        if (m_conversations && m_conversations->turn(turn)) {
            const qint64 stored = m_conversations->addAnswer(turn, model, text);
            a.headers.append({"x-quillora-answer", QByteArray::number(stored)});
        }
        return a;
    }

    void replySent(QTcpSocket* socket) {
        const Stamp now = Stamp::now();
        QMutexLocker lock(&m_mutex);
        const auto model = m_modelOfSocket.constFind(socket);
        if (model == m_modelOfSocket.cend())
            return;
        auto reply = m_replies.find(*model);
        if (reply != m_replies.end() && !reply->sent)
            reply->sent = now;
    }

    const QStringList m_answers;
    const bool m_recorded;
    ConversationBackend* m_conversations = nullptr; // server thread only
    mutable QMutex m_mutex;
    QWaitCondition m_ready;
    QString m_baseUrl;
    int m_round = 0;
    QHash<QString, int> m_delays;
    QHash<QString, Reply> m_replies;
    QHash<QTcpSocket*, QString> m_modelOfSocket;
    QTcpSocket* m_currentSocket = nullptr; // server thread only
};

// Notes, for each answer card added to the history:
//  - read: when the GUI thread first handled its connection becoming readable
//    (the reply's bytes had arrived);
//  - inserted: when its record went into the history;
//  - frameBegin: when the GUI thread began the next frame (the window's update
//    request: animations, then polishing, where the grid makes the card and the
//    answer view lays out and paints its visible band);
//  - polished: the end of that (afterAnimating, emitted after polishing);
//  - synced: when the scene graph began synchronising a frame in which the card
//    shows its answer painted;
//  - swapped: when that frame was swapped.
// The synchronisation and swap signals come from the render thread (or the GUI
// thread with the basic and software loops); the GUI thread is blocked while
// the scene synchronises.
class FrameWatch : public QObject {
public:
    struct Timing {
        QString model;
        std::optional<Stamp> read;
        Stamp inserted;
        std::optional<Stamp> frameBegin;
        std::optional<Stamp> polished;
        std::optional<Stamp> synced;
        std::optional<Clock::time_point> swapped;
    };

    FrameWatch(QQuickWindow* window, ChatHistoryModel* history, QQuickItem* gridContent)
        : m_window(window)
        , m_gridContent(gridContent) {
        qApp->installEventFilter(this);
        connect(history, &QAbstractItemModel::rowsInserted, this, [this, history] {
            const SharedRecord& record = history->records().at(0);
            const Stamp now = Stamp::now();
            QMutexLocker lock(&m_mutex);
            m_timings.append(
                {record->apiName().toString(), std::exchange(m_lastRead, {}), now, {}, {}, {}, {}});
            m_markers.append(record->answerText().section(u'\n', 0, 0));
        });
        connect(
            window, &QQuickWindow::afterAnimating, this,
            [this] {
                const Stamp now = Stamp::now();
                QMutexLocker lock(&m_mutex);
                if (m_frameBegin.wall > m_polished.wall)
                    m_framePolishCpu.append(now.guiCpu - m_frameBegin.guiCpu);
                m_polished = now;
            },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::beforeSynchronizing, this, [this] { synchronising(); },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this, [this] { swapped(); }, Qt::DirectConnection);
    }
    ~FrameWatch() override { qApp->removeEventFilter(this); }

    void reset() {
        QMutexLocker lock(&m_mutex);
        m_timings.clear();
        m_markers.clear();
        m_socketsRead.clear();
        m_lastRead.reset();
        m_framePolishCpu.clear();
        m_frameBegins.clear();
    }
    // How many frames began in this span.
    int framesBegunBetween(Clock::time_point from, Clock::time_point to) const {
        QMutexLocker lock(&m_mutex);
        return int(std::count_if(m_frameBegins.cbegin(), m_frameBegins.cend(),
                                 [&](Clock::time_point t) { return t >= from && t <= to; }));
    }
    // GUI thread CPU from the start of each frame to the end of its polish.
    QList<double> framePolishCpu() const {
        QMutexLocker lock(&m_mutex);
        return m_framePolishCpu;
    }
    QList<Timing> timings() const {
        QMutexLocker lock(&m_mutex);
        return m_timings;
    }
    int swappedCount() const {
        QMutexLocker lock(&m_mutex);
        return int(std::count_if(m_timings.cbegin(), m_timings.cend(),
                                 [](const Timing& t) { return t.swapped.has_value(); }));
    }
    bool renderThreadSeen() const { return m_renderThreadSeen; }

    // GUI thread: the start of a frame, and the first readable event of each
    // client connection (its reply arrived; later ones are the end of the stream).
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest && watched == m_window) {
            const Stamp now = Stamp::now();
            QMutexLocker lock(&m_mutex);
            m_frameBegin = now;
            m_frameBegins.append(now.wall);
        } else if (event->type() == QEvent::SockAct) {
            // The client's connections are curl's sockets, watched by the curl driver.
            auto* notifier = qobject_cast<QSocketNotifier*>(watched);
            const bool curls =
                notifier && notifier->parent() &&
                notifier->parent() == curlqt::MultiDriver::existingForCurrentThread();
            if (curls && notifier->type() == QSocketNotifier::Read) {
                const Stamp now = Stamp::now();
                QMutexLocker lock(&m_mutex);
                if (!m_socketsRead.contains(notifier->socket())) {
                    m_socketsRead.insert(notifier->socket());
                    m_lastRead = now;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void synchronising() {
        const Stamp now = Stamp::now();
        if (QThread::currentThread() != qApp->thread())
            m_renderThreadSeen = true;
        QMutexLocker lock(&m_mutex);
        for (qsizetype i = 0; i < m_timings.size(); ++i) {
            Timing& t = m_timings[i];
            if (t.synced || !drawn(m_markers.at(i)))
                continue;
            t.synced = now;
            // The frame's own start and polish, when they came after the insertion.
            if (m_frameBegin.wall >= t.inserted.wall)
                t.frameBegin = m_frameBegin;
            if (m_polished.wall >= m_frameBegin.wall && m_polished.wall >= t.inserted.wall)
                t.polished = m_polished;
        }
    }

    void swapped() {
        const Clock::time_point now = Clock::now();
        QMutexLocker lock(&m_mutex);
        for (Timing& t : m_timings)
            if (t.synced && !t.swapped)
                t.swapped = now;
    }

    // Whether a visible answer view in the grid starts with the marker and has its
    // visible band painted.
    bool drawn(const QString& marker) const { return drawnIn(m_gridContent, marker); }
    static bool drawnIn(QQuickItem* item, const QString& marker) {
        if (!item || !item->isVisible())
            return false;
        if (auto* view = qobject_cast<AnswerView*>(item))
            return view->text().startsWith(marker) && !view->liveTiles().isEmpty();
        const QList<QQuickItem*> children = item->childItems();
        return std::any_of(children.cbegin(), children.cend(),
                           [&marker](QQuickItem* child) { return drawnIn(child, marker); });
    }

    mutable QMutex m_mutex;
    QQuickWindow* m_window;
    QQuickItem* m_gridContent;
    QList<Timing> m_timings;
    QStringList m_markers;
    QSet<qintptr> m_socketsRead; // curl's sockets read from in this round
    std::optional<Stamp> m_lastRead;
    Stamp m_frameBegin;
    Stamp m_polished;
    QList<double> m_framePolishCpu;
    QList<Clock::time_point> m_frameBegins;
    bool m_renderThreadSeen = false;
};

const char* backendName(QQuickWindow* window) {
    switch (window->rendererInterface()->graphicsApi()) {
    case QSGRendererInterface::Software:
        return "software";
    case QSGRendererInterface::OpenGL:
        return "OpenGL";
    default:
        return "other";
    }
}

// The chat screen of the real client, logged in, against the backend.
struct ChatSession {
    std::unique_ptr<AppFixture> fixture;
    ChatScreenState* state = nullptr;
    QQuickItem* gridView = nullptr;
    double startRss = 0;               // MB, with the first screen shown
    Clock::time_point loadingAt;       // isLoading turned true
    Clock::time_point clickReturnedAt; // the click on send was delivered

    // With `conversations`, the client offers them (and records into them where the server
    // keeps them).
    bool open(const QString& baseUrl, bool conversations = false) {
        fixture = std::make_unique<AppFixture>(baseUrl, AppFixture::CaptchaKind::Scripted,
                                               [conversations](AppServices::Options& o) {
                                                   o.config.offerConversations = conversations;
                                               });
        if (!fixture->start()) {
            std::fprintf(stderr, "the window did not open\n");
            return false;
        }
        settle();
        startRss = rss().first;
        if (!fixture->saveSession(kToken, QStringLiteral("bench@example.com"))) {
            std::fprintf(stderr, "the session could not be stored (keyring?)\n");
            return false;
        }
        fixture->app().navigator().pushNamedAndRemoveAll(QStringLiteral("/chat"));
        if (!QTest::qWaitFor([this] {
                return fixture->currentScreen() &&
                       fixture->currentScreen()->objectName() == u"ChatScreen";
            })) {
            std::fprintf(stderr, "the chat screen did not open\n");
            return false;
        }
        state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QQuickItem* grid = fixture->currentScreen()->findChild<QQuickItem*>("historyGrid");
        gridView = grid ? grid->findChild<QQuickItem*>("cardGridView") : nullptr;
        if (!state || !gridView) {
            std::fprintf(stderr, "chat screen without state or history grid\n");
            return false;
        }
        return true;
    }

    // Presses send with this prompt and runs the event loop until the dispatch ended.
    bool send(const QString& prompt, Clock::time_point* pressed = nullptr,
              Clock::time_point* finished = nullptr) {
        bool done = false;
        QEventLoop loop;
        const auto connection = QObject::connect(state, &ChatScreenState::dispatchFinished, state,
                                                 [&done, &loop, finished] {
                                                     if (finished)
                                                         *finished = Clock::now();
                                                     done = true;
                                                     loop.quit();
                                                 });
        const auto loading = QObject::connect(state, &ScreenState::isLoadingChanged, state, [this] {
            if (state->isLoading())
                loadingAt = Clock::now();
        });
        state->setPrompt(prompt);
        if (pressed)
            *pressed = Clock::now();
        const bool clicked = fixture->click(QStringLiteral("sendButton"));
        clickReturnedAt = Clock::now();
        if (clicked && !done) {
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const bool ended = clicked && done;
        QObject::disconnect(loading);
        QObject::disconnect(connection);
        if (!ended)
            std::fprintf(stderr, "the dispatch did not end\n");
        return ended;
    }
};

int runDispatch(int rounds, bool recorded) {
    const QStringList answers = loadAnswers();
    if (answers.isEmpty())
        return 1;
    Backend backend(answers, recorded);
    ChatSession chat;
    if (!chat.open(backend.startServer(), recorded))
        return 1;
    if (recorded && !runUntil([&chat] { return chat.state->conversations()->kept(); }, 5000)) {
        std::fprintf(stderr, "the server's conversations were not found\n");
        return 1;
    }
    chat.state->selectAllModels();
    const QStringList models = chat.state->selectedModels();
    const auto gridContent = chat.gridView->property("contentItem").value<QQuickItem*>();
    FrameWatch frames(chat.fixture->window(), chat.state->history(), gridContent);
    settle();

    QList<double> framesBeforeSending;
    QList<double> excess, lastCardExcess, firstToWire, slowestToWire, lastToWire, serverLate,
        spread, tail, toLoading, toClickReturn;
    QList<double> sentToRead, readToInsert, readToInsertCpu, toFrame, polish, polishCpu,
        polishedToSync, toSync, toSwap, total, fromRead, allFramesPolishCpu;
    int failures = 0;
    for (int round = 0; round <= rounds; ++round) {
        QHash<QString, int> delays;
        for (int i = 0; i < models.size(); ++i)
            delays.insert(models[i], 50 * (1 + (i + round) % int(models.size())));
        backend.beginRound(round, delays);
        frames.reset();
        const int before = chat.state->history()->rowCount();

        Clock::time_point pressed;
        Clock::time_point finished;
        if (!chat.send(QStringLiteral("Round %1: explain it step by step").arg(round), &pressed,
                       &finished))
            return 1;
        (void)runUntil([&] { return frames.swappedCount() == int(models.size()); }, 5000);
        settle(300);

        const QHash<QString, Backend::Reply> replies = backend.replies();
        const QList<FrameWatch::Timing> timings = frames.timings();
        const int added = chat.state->history()->rowCount() - before;
        if (round > 0)
            allFramesPolishCpu << frames.framePolishCpu();
        if (added != models.size() || replies.size() != models.size() ||
            frames.swappedCount() != int(models.size())) {
            std::fprintf(stderr, "round %d: %d records, %d requests, %d cards seen drawn\n", round,
                         added, int(replies.size()), frames.swappedCount());
            ++failures;
            continue;
        }
        if (round == 0)
            continue; // warm-up: fonts, QML types, caches

        Clock::time_point firstArrival = replies.cbegin()->arrived;
        Clock::time_point lastArrival = firstArrival;
        Clock::time_point slowestSent{};
        Clock::time_point lastSwap{};
        Clock::time_point slowestArrival = firstArrival;
        for (const Backend::Reply& r : replies) {
            if (r.delayMs == kSlowestMs) {
                slowestArrival = r.arrived;
                if (r.sent)
                    serverLate << microsBetween(r.arrived, r.sent->wall) / 1000 - kSlowestMs;
            }
            firstArrival = std::min(firstArrival, r.arrived);
            lastArrival = std::max(lastArrival, r.arrived);
            if (r.sent)
                slowestSent = std::max(slowestSent, r.sent->wall);
        }
        for (const FrameWatch::Timing& t : timings) {
            const Backend::Reply r = replies.value(t.model);
            lastSwap = std::max(lastSwap, *t.swapped);
            if (r.sent) {
                if (t.read)
                    sentToRead << microsBetween(r.sent->wall, t.read->wall);
                total << microsBetween(r.sent->wall, *t.swapped);
            }
            if (t.read) {
                readToInsert << microsBetween(t.read->wall, t.inserted.wall);
                readToInsertCpu << t.inserted.guiCpu - t.read->guiCpu;
                fromRead << microsBetween(t.read->wall, *t.swapped);
            }
            if (t.frameBegin && t.polished) {
                toFrame << microsBetween(t.inserted.wall, t.frameBegin->wall);
                polish << microsBetween(t.frameBegin->wall, t.polished->wall);
                polishCpu << t.polished->guiCpu - t.frameBegin->guiCpu;
                polishedToSync << microsBetween(t.polished->wall, t.synced->wall);
            }
            toSync << microsBetween(t.inserted.wall, t.synced->wall);
            toSwap << microsBetween(t.synced->wall, *t.swapped);
        }
        excess << microsBetween(pressed, finished) / 1000 - kSlowestMs;
        lastCardExcess << microsBetween(pressed, lastSwap) / 1000 - kSlowestMs;
        firstToWire << microsBetween(pressed, firstArrival) / 1000;
        slowestToWire << microsBetween(pressed, slowestArrival) / 1000;
        lastToWire << microsBetween(pressed, lastArrival) / 1000;
        toLoading << microsBetween(pressed, chat.loadingAt) / 1000;
        framesBeforeSending << frames.framesBegunBetween(chat.loadingAt, firstArrival);
        toClickReturn << microsBetween(pressed, chat.clickReturnedAt) / 1000;
        spread << microsBetween(firstArrival, lastArrival) / 1000;
        tail << microsBetween(slowestSent, finished) / 1000;
    }

    // The dispatch reads the session where the press runs: once the keyring has been read,
    // whenReady runs its step at once and the token and the user id are at hand.
    QList<double> sessionRead;
    QList<double> sessionReadLater;
    SessionStore& session = chat.fixture->session();
    for (int i = 0; i < 20; ++i) {
        bool done = false;
        const Clock::time_point start = Clock::now();
        session.whenReady(chat.state, [&] {
            (void)session.token();
            (void)session.userId();
            done = true;
        });
        const bool atOnce = done;
        sessionRead << microsBetween(start, Clock::now());
        (void)runUntil([&done] { return done; }, 5000);
        if (!atOnce)
            sessionReadLater << microsBetween(start, Clock::now());
    }

    std::printf("chat dispatch%s: %d models, replies after 50..%d ms, %d measured rounds "
                "(+1 warm-up), scene graph %s, %s thread, %d failed rounds\n",
                recorded ? " recorded into a conversation" : "", int(models.size()), kSlowestMs,
                rounds, backendName(chat.fixture->window()),
                frames.renderThreadSeen() ? "render" : "GUI", failures);
    printStats("send -> isLoading false, minus 650 ms", "ms", excess);
    printStats("send -> last card drawn, minus 650 ms", "ms", lastCardExcess);
    printStats("send -> first request at the server", "ms", firstToWire);
    printStats("  send -> isLoading true", "ms", toLoading);
    printStats("  send -> click delivered", "ms", toClickReturn);
    printStats("  frames begun from isLoading true to 1st request", "", framesBeforeSending);
    printStats("  session read (token, user id), at once", "us", sessionRead);
    if (!sessionReadLater.isEmpty())
        printStats("  session reads that waited for the event loop", "us", sessionReadLater);
    printStats("send -> slowest model's request at the server", "ms", slowestToWire);
    printStats("send -> last request at the server", "ms", lastToWire);
    printStats("first -> last request at the server", "ms", spread);
    printStats("slowest request -> its reply sent, minus 650 ms", "ms", serverLate);
    printStats("slowest reply sent -> isLoading false", "ms", tail);
    std::printf("per answer (reply's last byte written by the server -> card on screen):\n");
    printStats("reply sent -> GUI thread reads it", "us", sentToRead);
    printStats("GUI thread reads it -> record in the history", "us", readToInsert);
    printStats("  GUI thread CPU in that time", "us", readToInsertCpu);
    printStats("record in the history -> frame synchronised", "us", toSync);
    printStats("  record -> next frame begins", "us", toFrame);
    printStats("  frame begins -> polished (card made, painted)", "us", polish);
    printStats("    GUI thread CPU in that time", "us", polishCpu);
    printStats("    the same in every frame of the dispatches", "us", allFramesPolishCpu);
    printStats("  polished -> synchronisation begins", "us", polishedToSync);
    printStats("frame synchronised -> frame swapped", "us", toSwap);
    printStats("GUI thread reads reply -> frame swapped", "us", fromRead);
    printStats("reply sent -> frame with the card swapped", "us", total);
    return failures == 0 ? 0 : 1;
}

int runMemory(int count) {
    const QStringList answers = loadAnswers();
    if (answers.isEmpty())
        return 1;
    const auto [base, basePeak] = rss();
    Backend backend(answers);
    ChatSession chat;
    if (!chat.open(backend.startServer()))
        return 1;
    settle();
    const auto [empty, emptyPeak] = rss();

    int round = 0;
    while (chat.state->history()->rowCount() < count) {
        const int missing = count - chat.state->history()->rowCount();
        chat.state->cleanAllModels();
        const auto& catalogue = quillora::catalogue::builtinModels();
        for (int i = 0; i < std::min(missing, int(catalogue.size())); ++i)
            chat.state->setModelSelected(catalogue.at(i).id, true);
        backend.beginRound(round, {});
        if (!chat.send(QStringLiteral("Question %1").arg(++round)))
            return 1;
    }
    settle(500);
    const auto [shown, shownPeak] = rss();

    QQuickItem* view = chat.gridView;
    const qreal contentHeight = view->property("contentHeight").toReal();
    for (qreal y = 0; y < contentHeight; y += view->height() / 2) {
        view->setProperty("contentY", y);
        runFor(16);
    }
    settle(500);
    const auto [scrolled, peak] = rss();
    std::printf("chat window, %3d answer cards (%s scene graph): RSS %6.1f MB before the window, "
                "%6.1f MB first screen, %6.1f MB empty chat screen, %6.1f MB with the cards, %6.1f "
                "MB after scrolling "
                "through, peak %6.1f MB\n",
                int(chat.state->history()->rowCount()), backendName(chat.fixture->window()), base,
                chat.startRss, empty, shown, scrolled, peak);
    return 0;
}
// Resident set of a window made from a QML file alone (for comparison: what the
// toolkit costs before the application's screens).
int runScene(const QString& file) {
    const double base = rss().first;
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl::fromLocalFile(file));
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "%s did not open a window\n", qPrintable(file));
        return 1;
    }
    settle(500);
    std::printf("scene %s (%s scene graph): RSS %6.1f MB before the window, %6.1f MB shown\n",
                qPrintable(QFileInfo(file).fileName()), backendName(window), base, rss().first);
    return 0;
}
} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    pthread_getcpuclockid(pthread_self(), &g_guiCpuClock);
    QuilloraApplication::prepareProcess();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int number = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : -1;
    if (mode == u"dispatch")
        return runDispatch(number > 0 ? number : 10,
                           argc > 3 && QString::fromLocal8Bit(argv[3]) == u"recorded");
    if (mode == u"memory" && number >= 0)
        return runMemory(number);
    if (mode == u"scene" && argc > 2)
        return runScene(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: bench-chat dispatch [ROUNDS [recorded]] | bench-chat memory N | "
                         "bench-chat scene FILE.qml\n");
    return 2;
}
