// Conversation benchmarks over the real chat screen (the application built in-process, as
// the UI tests build it, conversations offered) against a scripted server that keeps
// conversations as ours does (ConversationBackend), on a thread of its own so that it answers
// like a remote backend whatever the client's thread is doing.
//
//   bench-conversation [ROUNDS [PIXELS]]
//       The server holds one conversation of 100 turns, each with the answers of all thirteen
//       models (the bench answers, 2-4 KB of Markdown and formulas each) and the message list
//       it carried on with (up to twenty messages): about 7 MB as the server sends it. Per round,
//       from asking to open it (the conversations panel's open) to the conversation read into the
//       history, to the first frame swapped with a card's answer painted, and to the first frame
//       with every card wholly in view painted; "New conversation" empties the screen between
//       rounds (one unmeasured round first). Then the history is scrolled from top to bottom,
//       PIXELS (default 40) a frame, each step given once the frame of the last one has been
//       swapped: per frame, the GUI thread's work from the update request to the swap, and the step
//       to the swap.
#include "app_fixture.h"
#include "conversation_backend.h"
#include "event_loop_wait.h"
#include "screens/chat_screen.h"
#include "timing_stats.h"
#include "widgets/answer_view.h"

#include <catalogue/builtin_models.h>
#include <curlqt/multi_driver.h>

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSocketNotifier>
#include <QTest>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdio>
#include <optional>

namespace {

// A JWT-like token whose payload is {"id":42}.
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");
constexpr int kTurns = 100;

QStringList loadAnswers() {
    QStringList answers;
    for (const QString& name : {QStringLiteral(CHAT_BENCH_MORE_ANSWERS "/physics_4k.md"),
                                QStringLiteral(CHAT_BENCH_ANSWERS "/eigen.md"),
                                QStringLiteral(CHAT_BENCH_ANSWERS "/kinetics_zh.md"),
                                QStringLiteral(CHAT_BENCH_ANSWERS "/sorting.md")}) {
        QFile f(name);
        if (f.open(QIODevice::ReadOnly))
            answers << QString::fromUtf8(f.readAll());
        else
            std::fprintf(stderr, "cannot read %s\n", qPrintable(name));
    }
    return answers;
}

// The server with the one long conversation, on a thread of its own.
class Server : public QThread {
public:
    explicit Server(QStringList answers)
        : m_answers(std::move(answers)) {}
    ~Server() override {
        quit();
        wait();
    }

    // Starts the thread and returns the server's address once it listens.
    QString start() {
        QMutexLocker lock(&m_mutex);
        QThread::start();
        while (m_baseUrl.isEmpty())
            m_ready.wait(&m_mutex);
        return m_baseUrl;
    }
    qint64 conversationId() const { return m_conversationId; }
    qsizetype conversationBytes() const { return m_bytes; }

protected:
    void run() override {
        ScriptedServer server;
        ConversationBackend backend(server);
        QStringList models;
        for (const auto& m : quillora::catalogue::builtinModels())
            models << m.id;
        const qint64 id = backend.addConversation({}, QStringLiteral("continue"), models);
        // Each turn carries the conversation on, as the client sends it: the system prompt,
        // the prompts and the carried answers before it (at most twenty messages), its prompt.
        QList<std::pair<QString, QString>> thread;
        for (int t = 0; t < kTurns; ++t) {
            const QString prompt = QStringLiteral("Question %1: explain it step by step").arg(t);
            thread.append({QStringLiteral("user"), prompt});
            while (thread.size() > 19)
                thread.removeFirst();
            QList<std::pair<QString, QString>> sent{
                {QStringLiteral("system"), QStringLiteral("You are a helpful assistant.")}};
            sent += thread;
            const qint64 turn = backend.addTurn(id, prompt, ConversationBackend::messages(sent));
            for (int m = 0; m < models.size(); ++m) {
                const QString text =
                    QStringLiteral("**Turn %1, %2**\n\n").arg(t).arg(models.at(m)) +
                    m_answers.at((t + m) % m_answers.size());
                backend.addAnswer(turn, models.at(m), text, QStringLiteral("complete"), {}, m == 0);
                if (m == 0)
                    thread.append({QStringLiteral("system"), text});
            }
        }
        // Served as made once, so that the server thread does not build 5 MB of JSON anew for
        // every opening (a real server reads it from its database in about that time).
        const QByteArray body =
            QJsonDocument(ConversationBackend::toJson(*backend.conversation(id), true))
                .toJson(QJsonDocument::Compact);
        server.on("GET", "/api/conversations/" + QByteArray::number(id)).reply(200, body);
        m_bytes = body.size();
        m_conversationId = id;
        {
            QMutexLocker lock(&m_mutex);
            m_baseUrl = server.baseUrl();
            m_ready.wakeAll();
        }
        exec();
    }

private:
    const QStringList m_answers;
    QMutex m_mutex;
    QWaitCondition m_ready;
    QString m_baseUrl;
    std::atomic<qint64> m_conversationId = 0;
    std::atomic<qsizetype> m_bytes = 0;
};

// The cards wholly in view in the history grid, and how many of them have their answer painted.
struct CardsInView {
    int inView = 0;
    int painted = 0;
};

int paintedAnswers(QQuickItem* item) {
    if (!item || !item->isVisible())
        return 0;
    if (auto* view = qobject_cast<AnswerView*>(item))
        return !view->text().isEmpty() && !view->liveTiles().isEmpty() ? 1 : 0;
    int n = 0;
    for (QQuickItem* child : item->childItems())
        n += paintedAnswers(child);
    return n;
}

CardsInView cardsInView(QQuickItem* gridView) {
    CardsInView cards;
    auto* content = gridView->property("contentItem").value<QQuickItem*>();
    if (!content)
        return cards;
    const qreal top = gridView->property("contentY").toReal();
    const qreal bottom = top + gridView->height();
    for (QQuickItem* slot : content->childItems()) {
        // A card cut by the edge may show no answer at all.
        if (!slot->isVisible() || slot->y() < top || slot->y() + slot->height() > bottom)
            continue;
        ++cards.inView;
        cards.painted += paintedAnswers(slot) > 0 ? 1 : 0;
    }
    return cards;
}

// Frames of the window: when each began (its update request, on the GUI thread) and when it
// was swapped, and what the history grid showed when it was synchronised.
class FrameWatch : public QObject {
public:
    struct Frame {
        Clock::time_point begun;
        Clock::time_point swapped;
        CardsInView cards;
    };

    FrameWatch(QQuickWindow* window, QQuickItem* gridView)
        : m_window(window)
        , m_gridView(gridView) {
        qApp->installEventFilter(this);
        // The GUI thread is blocked while the scene synchronises, so the grid may be read.
        connect(
            window, &QQuickWindow::beforeSynchronizing, this,
            [this] {
                const CardsInView cards = cardsInView(m_gridView);
                QMutexLocker lock(&m_mutex);
                m_synced = {m_begun, {}, cards};
            },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                const Clock::time_point now = Clock::now();
                QMutexLocker lock(&m_mutex);
                if (!m_synced)
                    return;
                m_synced->swapped = now;
                m_frames.append(*std::exchange(m_synced, std::nullopt));
            },
            Qt::DirectConnection);
    }

    ~FrameWatch() override { qApp->removeEventFilter(this); }

    QList<Frame> frames() const {
        QMutexLocker lock(&m_mutex);
        return m_frames;
    }
    qsizetype count() const {
        QMutexLocker lock(&m_mutex);
        return m_frames.size();
    }
    void reset() {
        QMutexLocker lock(&m_mutex);
        m_frames.clear();
        m_firstRead.reset();
    }

    // The first time the GUI thread read from one of curl's sockets since the reset.
    std::optional<Clock::time_point> firstRead() const {
        QMutexLocker lock(&m_mutex);
        return m_firstRead;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::UpdateRequest) {
            const Clock::time_point now = Clock::now();
            QMutexLocker lock(&m_mutex);
            m_begun = now;
        } else if (event->type() == QEvent::SockAct) {
            auto* notifier = qobject_cast<QSocketNotifier*>(watched);
            if (notifier && notifier->type() == QSocketNotifier::Read && notifier->parent() &&
                notifier->parent() == curlqt::MultiDriver::existingForCurrentThread()) {
                const Clock::time_point now = Clock::now();
                QMutexLocker lock(&m_mutex);
                if (!m_firstRead)
                    m_firstRead = now;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QQuickWindow* m_window;
    QQuickItem* m_gridView;
    mutable QMutex m_mutex;
    Clock::time_point m_begun;
    std::optional<Frame> m_synced;
    QList<Frame> m_frames;
    std::optional<Clock::time_point> m_firstRead;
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

int run(int rounds, int pixelsPerFrame) {
    const QStringList answers = loadAnswers();
    if (answers.isEmpty())
        return 1;
    Server server(answers);
    AppFixture fixture(server.start(), AppFixture::CaptchaKind::Scripted,
                       [](AppServices::Options& o) { o.config.offerConversations = true; });
    if (!fixture.start() || !fixture.saveSession(kToken, QStringLiteral("bench@example.com"))) {
        std::fprintf(stderr, "the window did not open or the session was not stored\n");
        return 1;
    }
    fixture.app().navigator().pushNamedAndRemoveAll(QStringLiteral("/chat"));
    ChatScreenState* state = nullptr;
    QQuickItem* gridView = nullptr;
    (void)runUntil(
        [&] {
            QQuickItem* screen = fixture.currentScreen();
            if (!screen || screen->objectName() != u"ChatScreen")
                return false;
            state = screen->findChild<ChatScreenState*>();
            QQuickItem* grid = screen->findChild<QQuickItem*>("historyGrid");
            gridView = grid ? grid->findChild<QQuickItem*>("cardGridView") : nullptr;
            return state && gridView && state->conversations()->kept();
        },
        10000);
    if (!state || !gridView || !state->conversations()->kept()) {
        std::fprintf(stderr, "no chat screen with the server's conversations\n");
        return 1;
    }
    runFor(300);
    FrameWatch frames(fixture.window(), gridView);
    ChatHistoryModel* history = state->history();
    Clock::time_point reset;
    QObject::connect(history, &QAbstractItemModel::modelReset, history,
                     [&reset] { reset = Clock::now(); });

    QList<double> toResponse, responseToRead, toRead, toFirstCard, toScreenful, cardsPerScreen;
    for (int round = 0; round <= rounds; ++round) {
        state->conversations()->newConversation();
        runFor(300);
        frames.reset();
        const Clock::time_point asked = Clock::now();
        state->conversations()->open(server.conversationId());
        const auto screenful = [&frames] {
            for (const FrameWatch::Frame& f : frames.frames())
                if (f.cards.inView > 0 && f.cards.painted == f.cards.inView)
                    return true;
            return false;
        };
        if (!runUntil(screenful, 20000)) {
            const CardsInView c = cardsInView(gridView);
            std::fprintf(
                stderr,
                "round %d: the conversation was not shown (%d records, %d frames, %d of %d "
                "cards in view painted)\n",
                round, history->rowCount(), int(frames.count()), c.painted, c.inView);
            return 1;
        }
        if (round == 0)
            continue; // warm-up: fonts, QML types, caches
        toRead << microsBetween(asked, reset) / 1000;
        if (const std::optional<Clock::time_point> read = frames.firstRead()) {
            toResponse << microsBetween(asked, *read) / 1000;
            responseToRead << microsBetween(*read, reset) / 1000;
        }
        bool first = true;
        for (const FrameWatch::Frame& f : frames.frames()) {
            if (first && f.cards.painted > 0) {
                toFirstCard << microsBetween(asked, f.swapped) / 1000;
                first = false;
            }
            if (f.cards.inView > 0 && f.cards.painted == f.cards.inView) {
                toScreenful << microsBetween(asked, f.swapped) / 1000;
                cardsPerScreen << f.cards.inView;
                break;
            }
        }
    }
    const int records = history->rowCount();

    // Scrolling through: one step a frame, the next once the last one's frame was swapped.
    runFor(500);
    const qreal contentHeight = gridView->property("contentHeight").toReal();
    const qreal end = std::max<qreal>(0, contentHeight - gridView->height());
    QList<double> frameWork, stepToSwap;
    for (qreal y = 0; y <= end; y += pixelsPerFrame) {
        const qsizetype before = frames.count();
        const Clock::time_point stepped = Clock::now();
        gridView->setProperty("contentY", y);
        if (!runUntil([&] { return frames.count() > before; }, 2000))
            continue; // nothing to draw
        const FrameWatch::Frame f = frames.frames().at(before);
        frameWork << microsBetween(f.begun, f.swapped) / 1000;
        stepToSwap << microsBetween(stepped, f.swapped) / 1000;
    }

    std::printf("conversation of %d turns x 13 answers (%d records, %.1f MB as sent), %d measured "
                "rounds (+1 warm-up), %s scene graph\n",
                kTurns, records, double(server.conversationBytes()) / 1e6, rounds,
                backendName(fixture.window()));
    printStats("open -> GUI thread reads the response", "ms", toResponse);
    printStats("  reads it -> conversation in the history", "ms", responseToRead);
    printStats("open -> conversation in the history", "ms", toRead);
    printStats("open -> first card on screen", "ms", toFirstCard);
    printStats("open -> every card wholly in view on screen", "ms", toScreenful);
    printStats("  cards in view", "", cardsPerScreen);
    const Stats work = statsOf(frameWork);
    std::printf("scrolling through %.0f px, %d px a frame: %d frames, frame work p95 %.1f ms\n",
                double(end), pixelsPerFrame, int(frameWork.size()), work.p95);
    printStats("frame: update request -> swapped", "ms", frameWork);
    printStats("scroll step -> frame swapped", "ms", stepToSwap);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QuilloraApplication::prepareProcess();
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5;
    const int pixels = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 40;
    if (rounds <= 0 || pixels <= 0) {
        std::fprintf(stderr, "usage: bench-conversation [ROUNDS [PIXELS]]\n");
        return 2;
    }
    return run(rounds, pixels);
}
