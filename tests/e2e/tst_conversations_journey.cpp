// Kept conversations through the real client against the real server (SQLite, offline model):
// every prompt is recorded into a turn as it is answered, a stopped model's text is stored as
// what arrived, the conversation comes back after a restart with its cards, mode and selection,
// and the panel's search finds it.
#include "app_fixture.h"
#include "screens/chat_screen.h"
#include "server_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class ConversationsJourneyTest : public QObject {
    Q_OBJECT

    QByteArray m_token;

    // Registers and logs in on the server; the client starts with that session on the landing
    // page, offering kept conversations.
    std::unique_ptr<AppFixture> startClient(const qtest::TestServer& server) {
        const QJsonObject account{{"username", "me@example.com"},
                                  {"email", "me@example.com"},
                                  {"password", "correct horse"}};
        qtest::Client(server.port()).post("/api/auth/register", account);
        m_token = qtest::Client(server.port())
                      .post("/api/auth/login", account)
                      .object()
                      .value("token")
                      .toString()
                      .toUtf8();
        auto fixture = std::make_unique<AppFixture>(
            QStringLiteral("http://127.0.0.1:%1").arg(server.port()),
            AppFixture::CaptchaKind::Scripted,
            [](AppServices::Options& options) { options.config.offerConversations = true; });
        if (!fixture->saveSession(QString::fromUtf8(m_token), "me@example.com") ||
            !fixture->start())
            return {};
        fixture->app().snackBars().setDurationScale(0.001);
        return fixture;
    }

    static ChatScreenState* chatState(AppFixture& fixture) {
        auto* state = fixture.currentScreen()->findChild<ChatScreenState*>();
        if (state)
            (void)QTest::qWaitFor(
                [state] {
                    return state->conversations()->status() !=
                           ConversationsPanelState::Status::Asking;
                },
                10000);
        return state;
    }

    static QStringList answers(ChatScreenState* state) {
        QStringList list;
        for (const SharedRecord& r : state->history()->records())
            list << r->answerState() + ": " + r->answerText();
        return list;
    }

    QJsonObject conversation(const qtest::TestServer& server, qint64 id) {
        return qtest::Client(server.port())
            .get("/api/conversations/" + QByteArray::number(id), m_token)
            .object();
    }

private slots:
    void initTestCase() { QuilloraApplication::prepareProcess(); }

    void recordedStoppedRestoredAndFound() {
        QTemporaryDir data;
        quillora::server::Config config = qtest::testConfig(data.path());
        config.offlineStreamDelayMs = 150; // slow enough to stop a model half-way
        qtest::TestServer server(config);
        QVERIFY2(server.ok(), qPrintable(server.error()));
        std::unique_ptr<AppFixture> fixture = startClient(server);
        QVERIFY(fixture);
        QVERIFY(fixture->click("logo"));
        QTRY_COMPARE(fixture->routes(), QStringList{"/chat"});
        ChatScreenState* state = chatState(*fixture);
        QVERIFY(state);
        QCOMPARE(state->conversations()->status(), ConversationsPanelState::Status::Kept);

        // One prompt to two models, carried on in "continue" mode.
        state->setModelSelected("glm-4", true);
        state->setModelSelected("qwen-max", true);
        state->setConversationMode("continue");
        QSignalSpy finished(state, &ChatScreenState::dispatchFinished);
        state->setPrompt("What is entropy?");
        QVERIFY(fixture->click("sendButton"));
        QVERIFY(finished.wait(30000));
        QCOMPARE(state->history()->rowCount(), 2);
        QTRY_COMPARE(state->conversations()->list()->count(), 1);
        const qint64 id = state->conversations()->openId();
        QVERIFY(id > 0);
        QJsonObject kept = conversation(server, id);
        QCOMPARE(kept.value("title").toString(), "What is entropy?");
        QCOMPARE(kept.value("mode").toString(), "continue");
        const QJsonArray turns = kept.value("turns").toArray();
        QCOMPARE(turns.size(), 1);
        QCOMPARE(turns.first()["answers"].toArray().size(), 2);
        // The first selected model's answer is the one carried on.
        QTRY_VERIFY([&] {
            for (const QJsonValue& a :
                 conversation(server, id).value("turns").toArray().first()["answers"].toArray())
                if (a["model"] == "glm-4")
                    return a["carried"].toBool();
            return false;
        }());

        // The second prompt: one model stopped once it has written something.
        state->setPrompt("And in information theory?");
        QVERIFY(fixture->click("sendButton"));
        QTRY_COMPARE(state->liveStrip()->count(), 2);
        int qwen = 0;
        QTRY_VERIFY([&] {
            for (const LiveRequest& live : state->liveStrip()->entries())
                if (live.model == "qwen-max" && !live.text.isEmpty())
                    qwen = live.key;
            return qwen != 0;
        }());
        state->stopModel(qwen);
        QVERIFY(finished.wait(30000));
        const QStringList before = answers(state);
        QCOMPARE(before.size(), 4);
        QVERIFY2(before.filter("stopped: ").size() == 1, qPrintable(before.join(" | ")));
        // The server stored the stopped answer with the text that had arrived.
        QTRY_VERIFY([&] {
            const QJsonArray stored =
                conversation(server, id).value("turns").toArray().last()["answers"].toArray();
            for (const QJsonValue& a : stored)
                if (a["model"] == "qwen-max")
                    return a["state"] == "stopped" && !a["text"].toString().isEmpty();
            return false;
        }());

        // A restart: the landing page, then the chat screen opens the conversation again.
        QVERIFY(fixture->restart());
        QCOMPARE(fixture->routes(), QStringList{"/landingpage"});
        QVERIFY(fixture->click("logo"));
        QTRY_COMPARE(fixture->routes(), QStringList{"/chat"});
        state = chatState(*fixture);
        QVERIFY(state);
        QTRY_COMPARE(state->history()->rowCount(), 4);
        const QStringList after = answers(state);
        // The stopped text as the server stored it, which may be a piece longer than the
        // client had shown when it stopped.
        QCOMPARE(after.filter("stopped: ").size(), 1);
        // Within a turn the cards stand in the order the server stored the answers.
        QStringList completeBefore = before.filter("complete: ");
        QStringList completeAfter = after.filter("complete: ");
        completeBefore.sort();
        completeAfter.sort();
        QCOMPARE(completeAfter, completeBefore);
        QCOMPARE(state->conversationMode(), "continue");
        QCOMPARE(state->selectedModels(), (QStringList{"glm-4", "qwen-max"}));
        QCOMPARE(state->messages().size(), 5); // system, two prompts, two carried answers

        // The panel's search finds the prompt and opens its conversation at that turn.
        QVERIFY(fixture->click("newConversationButton"));
        QTRY_COMPARE(state->history()->rowCount(), 0);
        QVERIFY(fixture->type("conversationSearchField", "information"));
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QTRY_VERIFY(state->conversations()->hits()->count() >= 1);
        state->conversations()->openHit(0);
        QTRY_COMPARE(state->conversations()->openId(), id);
        QTRY_COMPARE(state->history()->rowCount(), 4);
    }
};

QTEST_MAIN(ConversationsJourneyTest)
#include "tst_conversations_journey.moc"
