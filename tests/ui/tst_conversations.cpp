// The chat screen with kept conversations: against a server that keeps none (it answers 404
// on the list) it works as the original one and says so once, quietly; against one that keeps
// them (ConversationBackend, our server's wire) every dispatch goes into a turn, a conversation
// opens again with its cards, mode, selection and message list, also after a restart; stopped
// and failed answers stay as records; leaving loses nothing; an expired login says so once.
#include "conversation_backend.h"
#include "screens/chat_screen.h"
#include "screens/chat_settings.h"
#include "screens/conversation_list.h"
#include "ui_test.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString kSystemPrompt = QStringLiteral("You are a helpful assistant.");
const QString kExpired = QStringLiteral("登录过期，请重新登录");

QByteArray chatReply(const QString& response) {
    return QJsonDocument(QJsonObject{{"success", true}, {"response", response}})
        .toJson(QJsonDocument::Compact);
}

QByteArray delta(const QString& text) {
    return "event: delta\ndata: " +
           QJsonDocument(QJsonObject{{"text", text}}).toJson(QJsonDocument::Compact) + "\n\n";
}

// The messages of a chat request as (role, content) pairs.
QList<std::pair<QString, QString>> sentMessages(const RecordedRequest& request) {
    QList<std::pair<QString, QString>> list;
    for (const QJsonValue& m : request.json().toObject().value("messages").toArray())
        list.append(
            {m.toObject().value("role").toString(), m.toObject().value("content").toString()});
    return list;
}

QList<std::pair<QString, QString>> pairs(const QList<ChatMessage>& messages) {
    QList<std::pair<QString, QString>> list;
    for (const ChatMessage& m : messages)
        list.append({m.role, m.content});
    return list;
}

QString isoAgo(qint64 seconds) {
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODateWithMs);
}
} // namespace

class ConversationsTest : public UiTest {
    Q_OBJECT

    std::unique_ptr<ConversationBackend> backend;
    QPointer<ChatScreenState> state;

    static void offerConversations(AppServices::Options& options) {
        options.config.offerConversations = true;
    }

    // The client with conversations offered, signed in, on the landing page.
    void startOffering() {
        startApp(AppFixture::CaptchaKind::Scripted, offerConversations);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
    }

    // The chat screen of the running client, once its question to the server is answered.
    void reachChat() {
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        QTRY_VERIFY(fixture->currentScreen() &&
                    fixture->currentScreen()->objectName() == "ChatScreen");
        takeState();
    }

    void takeState() {
        state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(state);
        QTRY_VERIFY(state->conversations()->status() != ConversationsPanelState::Status::Asking);
        const QList<QAbstractItemModel*> models{state->history(), state->conversations()->list(),
                                                state->conversations()->hits()};
        for (QAbstractItemModel* model : models)
            new QAbstractItemModelTester(
                model, QAbstractItemModelTester::FailureReportingMode::QtTest, state);
    }

    void send(const QString& prompt) {
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        state->setPrompt(prompt);
        QVERIFY(fixture->click("sendButton"));
        QVERIFY(finished.wait(10000));
    }

    // A click on an item once the layout has placed it: a list just shown still moves its rows.
    bool clickSettled(const QString& objectName) {
        QPointF last(-1, -1);
        for (int i = 0; i < 50; ++i) {
            QTest::qWait(10);
            QQuickItem* item = fixture->find(objectName);
            const QPointF at = item ? item->mapToScene({}) : QPointF(-1, -1);
            if (item && at == last)
                return fixture->clickItem(item);
            last = at;
        }
        return false;
    }

    const SharedRecordList& records() const { return state->history()->records(); }
    QStringList snackBars() const { return fixture->app().snackBars().history(); }
    QStringList answers() const {
        QStringList list;
        for (const SharedRecord& r : records())
            list << r->answerText();
        return list;
    }
    QList<RecordedRequest> chatRequests() const {
        QList<RecordedRequest> list;
        for (const RecordedRequest& r : server->requests())
            if (r.path.startsWith("/api/ai/"))
                list << r;
        return list;
    }

private slots:
    void init() {
        UiTest::init();
        backend.reset();
    }

    void cleanup() {
        UiTest::cleanup();
        backend.reset();
    }

    // ---- a server that keeps no conversations ----

    // It is asked once; the chat requests are the original ones to the byte, with no header
    // beyond the original ones; failures give the original message and no record.
    void contractOnlyServerWorksAsBefore_data() {
        QTest::addColumn<int>("listStatus");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("questions"); // GET /api/conversations after one dispatch
        QTest::newRow("404: keeps none")
            << 404 << "This server does not keep conversations (此服务器不保存对话)" << 1;
        // Any other failure leaves the question open: the send asks again, then goes on.
        QTest::newRow("500: not known")
            << 500 << "Conversations could not be loaded (无法加载对话): Bad response: " << 2;
    }
    void contractOnlyServerWorksAsBefore() {
        QFETCH(int, listStatus);
        QFETCH(QString, note);
        QFETCH(int, questions);
        server->on("GET", "/api/conversations").reply(listStatus, R"({"error":"no"})");
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("A1"));
        server->on("POST", "/api/ai/qwen/chat").reply(500, R"({"success":false,"error":"down"})");
        startOffering();
        reachChat();
        QVERIFY2(textOf("conversationsNote").startsWith(note),
                 qPrintable(textOf("conversationsNote")));
        QVERIFY(!fixture->find("newConversationButton"));
        QVERIFY(!fixture->find("conversationList"));
        QVERIFY(snackBars().isEmpty());

        state->setModelSelected("deepseek-chat", true);
        state->setModelSelected("qwen-max", true);
        send("  hello \n");
        QCOMPARE(server->requests("GET", "/api/conversations").size(), questions);
        const QList<RecordedRequest> chats = chatRequests();
        QCOMPARE(chats.size(), 2);
        QCOMPARE(chats.at(0).body,
                 R"({"messages":[{"role":"system","content":"You are a helpful assistant."},)"
                 R"({"role":"user","content":"hello"}],"model":"deepseek-chat",)"
                 R"("save_to_notebook":false})");
        for (const RecordedRequest& r : chats)
            for (const QByteArray& name : r.headerNames())
                QVERIFY2(!name.startsWith("x-") || name == "x-auth-token", name.constData());
        QCOMPARE(server->requestCount(), questions + 2);
        // The original outcome: one record, one message for the failed model.
        QCOMPARE(answers(), QStringList{"A1"});
        QCOMPARE(snackBars().size(), 1);
        QVERIFY(snackBars().first().startsWith("API call failed for qwen-max: "));
        QCOMPARE(state->messages().size(), 3);
        QCOMPARE(state->prompt(), QString());
    }

    // ---- recording ----

    // The first send makes the conversation (mode and selection), then the turn (prompt and
    // message list), then the chat requests naming the turn; the first model's answer is marked
    // as the one the conversation carries on with. The next send adds a turn.
    void everyDispatchIsRecordedIntoATurn() {
        backend = std::make_unique<ConversationBackend>(*server);
        startOffering();
        reachChat();
        QCOMPARE(state->conversations()->status(), ConversationsPanelState::Status::Kept);
        QCOMPARE(textOf("conversationsEmpty"), "No conversations kept yet (还没有保存的对话)");
        state->setModelSelected("glm-4", true);
        state->setModelSelected("deepseek-chat", true);
        state->setConversationMode("continue");
        send("first prompt");

        const QList<RecordedRequest> sent = server->requests();
        QStringList targets;
        for (const RecordedRequest& r : sent)
            targets << QString::fromUtf8(r.method + ' ' + r.path);
        QCOMPARE(targets.mid(0, 5),
                 (QStringList{"GET /api/conversations", "POST /api/conversations",
                              "POST /api/conversations/1/turns", "POST /api/ai/glm/chat",
                              "POST /api/ai/deepseek/chat"}));
        QCOMPARE(sent.at(1).body, R"({"mode":"continue","models":["glm-4","deepseek-chat"]})");
        QCOMPARE(sent.at(2).body, R"({"prompt":"first prompt","messages":[{"role":"system",)"
                                  R"("content":"You are a helpful assistant."},{"role":"user",)"
                                  R"("content":"first prompt"}]})");
        for (const RecordedRequest& r : chatRequests())
            QCOMPARE(r.header("x-quillora-turn"), "1");

        ConversationBackend::Conversation* kept = backend->conversation(1);
        QVERIFY(kept);
        QCOMPARE(kept->title, "first prompt");
        QCOMPARE(kept->turns.size(), 1);
        QCOMPARE(kept->turns.first().answers.size(), 2);
        // The first selected model's answer is the one carried on, whichever came first.
        const ConversationBackend::Answer* glm = nullptr;
        for (const auto& a : kept->turns.first().answers)
            if (a.model == "glm-4")
                glm = &a;
        QVERIFY(glm);
        const QByteArray carry = "/api/conversations/1/answers/" + QByteArray::number(glm->id);
        QVERIFY(server->waitForRequestsTo("PATCH", carry));
        QCOMPARE(server->requests("PATCH", carry).first().body, R"({"carried":true})");
        QTRY_VERIFY(glm->carried);
        QCOMPARE(state->conversations()->openId(), 1);
        QTRY_COMPARE(state->conversations()->list()->count(), 1);
        QTRY_COMPARE(textOf("conversationTitle"), "first prompt");
        QCOMPARE(textOf("conversationWhen"), "just now (刚刚)");
        // Kept on the server: nothing would be lost by leaving.
        QVERIFY(!state->holdsUnsavedRecords());

        send("second prompt");
        QCOMPARE(backend->conversations.size(), 1);
        QCOMPARE(kept->turns.size(), 2);
        QCOMPARE(chatRequests().last().header("x-quillora-turn"), "2");
        QCOMPARE(sentMessages(chatRequests().last()).size(), 4);
        QCOMPARE(records().size(), 4);
    }

    // A conversation opened from the panel shows its answers newest first, each ended as it
    // ended, sets the mode and the selection, and the next prompt carries on from the answer
    // marked as carried.
    void openingAConversationRestoresIt() {
        backend = std::make_unique<ConversationBackend>(*server);
        const qint64 other = backend->addConversation("Other", "new", {"qwen-max"});
        const qint64 id =
            backend->addConversation("Physics", "continue", {"glm-4", "deepseek-chat"});
        const auto first =
            ConversationBackend::messages({{"system", kSystemPrompt}, {"user", "q1"}});
        const qint64 t1 = backend->addTurn(id, "q1", first);
        backend->addAnswer(t1, "glm-4", "a1", "complete", {}, true);
        backend->addAnswer(t1, "deepseek-chat", "half", "stopped");
        const auto second = ConversationBackend::messages(
            {{"system", kSystemPrompt}, {"user", "q1"}, {"system", "a1"}, {"user", "q2"}});
        const qint64 t2 = backend->addTurn(id, "q2", second);
        backend->addAnswer(t2, "glm-4", "a2 first try");
        backend->addAnswer(t2, "deepseek-chat", "cut", "failed", "vendor timed out");
        backend->addAnswer(t2, "glm-4", "a2 regenerated", "complete", {}, true);
        startOffering();
        reachChat();
        QTRY_COMPARE(state->conversations()->list()->count(), 2);
        QCOMPARE(state->conversations()->list()->data(state->conversations()->list()->index(0),
                                                      ConversationListModel::TitleRole),
                 "Physics");
        QVERIFY(clickSettled("conversationRow-0"));
        QTRY_COMPARE(records().size(), 5);
        QCOMPARE(answers(), (QStringList{"a2 regenerated", "cut", "a2 first try", "half", "a1"}));
        QStringList ends;
        for (const SharedRecord& r : records())
            ends << r->answerStateLabel();
        QCOMPARE(ends,
                 (QStringList{"", "Failed (失败): vendor timed out", "", "Stopped (已停止)", ""}));
        QCOMPARE(records().at(4)->value("prompt").toString(), "q1");
        QCOMPARE(state->conversationMode(), "continue");
        QCOMPARE(state->selectedModels(), (QStringList{"glm-4", "deepseek-chat"}));
        QTRY_COMPARE(textOf("selectionLine"), "Selected: 2 model(s) 已选择模型数量");
        QCOMPARE(pairs(state->messages()),
                 (QList<std::pair<QString, QString>>{{"system", kSystemPrompt},
                                                     {"user", "q1"},
                                                     {"system", "a1"},
                                                     {"user", "q2"},
                                                     {"system", "a2 regenerated"}}));
        QTRY_VERIFY(fixture->find("chatCardState"));
        QCOMPARE(textOf("historyCount"), "5 conversations (5条对话)");

        send("q3");
        const auto carried = sentMessages(chatRequests().first());
        QCOMPARE(carried.size(), 6);
        QCOMPARE(carried.at(4).second, "a2 regenerated");
        QCOMPARE(carried.at(5).second, "q3");
        QCOMPARE(chatRequests().first().header("x-quillora-turn"),
                 QByteArray::number(backend->conversation(id)->turns.last().id));
        QCOMPARE(backend->conversation(other)->turns.size(), 0);
    }

    // Quitting and starting again: the landing page first, then the chat screen opens the last
    // conversation with its selection and mode; the window comes back where it was.
    void restartRestoresTheLastConversationSelectionAndMode() {
        backend = std::make_unique<ConversationBackend>(*server);
        startOffering();
        reachChat();
        state->setModelSelected("qwen-max", true);
        state->setModelSelected("glm-4", true);
        state->setConversationMode("continue");
        send("one");
        send("two");
        const QStringList before = answers();
        const auto messagesBefore = pairs(state->messages());
        QCOMPARE(before.size(), 4);
        const QRect geometry(40, 50, 1000, 720);
        // Moved and resized as the window system reports it.
        QSignalSpy resized(fixture->window(), &QWindow::widthChanged);
        fixture->window()->setGeometry(geometry);
        QVERIFY(resized.wait());

        QVERIFY(fixture->restart());
        QCOMPARE(fixture->routes(), QStringList{"/landingpage"});
        QTRY_COMPARE(fixture->window()->geometry(), geometry);
        QVERIFY(fixture->click("logo")); // a token is stored: the chat screen
        QTRY_COMPARE(fixture->routes(), QStringList{"/chat"});
        takeState();
        QTRY_COMPARE(answers(), before);
        QCOMPARE(state->conversationMode(), "continue");
        QCOMPARE(state->selectedModels(), (QStringList{"qwen-max", "glm-4"}));
        QTRY_COMPARE(textOf("selectionLine"), "Selected: 2 model(s) 已选择模型数量");
        QCOMPARE(pairs(state->messages()), messagesBefore);
        QCOMPARE(state->conversations()->openId(), 1);

        // Without a kept conversation the selection and the mode come back from the settings.
        QVERIFY(clickSettled("newConversationButton"));
        QTRY_VERIFY(records().isEmpty());
        QVERIFY(fixture->restart());
        QVERIFY(fixture->click("logo"));
        QTRY_COMPARE(fixture->routes(), QStringList{"/chat"});
        takeState();
        QCOMPARE(state->selectedModels(), (QStringList{"qwen-max", "glm-4"}));
        QCOMPARE(state->conversationMode(), "continue");
        QVERIFY(records().isEmpty());
        QCOMPARE(state->conversations()->openId(), 0);
    }

    // ---- leaving ----

    void backAndEscapeLoseNothing_data() {
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("kept, back arrow") << true << false;
        QTest::newRow("kept, Escape") << true << true;
        QTest::newRow("keeps none, back arrow") << false << false;
        QTest::newRow("keeps none, Escape") << false << true;
    }
    void backAndEscapeLoseNothing() {
        QFETCH(bool, kept);
        QFETCH(bool, byEscape);
        if (kept)
            backend = std::make_unique<ConversationBackend>(*server);
        else
            server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("only here"));
        startOffering();
        fixture->app().navigator().pushNamed("/chat"); // over the landing page: a back arrow
        QTRY_COMPARE(fixture->routes(), (QStringList{"/landingpage", "/chat"}));
        takeState();
        state->setModelSelected("glm-4", true);
        send("keep me");
        QCOMPARE(records().size(), 1);

        // Escape inside the prompt field never leaves.
        fixture->find("promptFieldInput")->forceActiveFocus();
        QTRY_VERIFY(fixture->find("promptFieldInput")->hasActiveFocus());
        QTest::keyClick(fixture->window(), Qt::Key_Escape);
        QCOMPARE(fixture->routes(), (QStringList{"/landingpage", "/chat"}));

        const auto leave = [&] {
            if (byEscape) {
                fixture->find("sendButton")->forceActiveFocus();
                QTest::keyClick(fixture->window(), Qt::Key_Escape);
            } else {
                QVERIFY(fixture->click("backButton"));
            }
        };
        leave();
        if (!kept) {
            // Nothing keeps the answer: asked first; staying keeps everything.
            QTRY_VERIFY(fixture->find("leaveChatDialog"));
            QCOMPARE(fixture->routes(), (QStringList{"/landingpage", "/chat"}));
            QVERIFY(fixture->click("leaveChatStay"));
            QTRY_VERIFY(!fixture->find("leaveChatDialog"));
            QCOMPARE(answers(), QStringList{"only here"});
            // Saved to a notebook, it is kept: leaving asks no more.
            server->on("GET", "/api/notebooks/42").reply(200, R"([{"id":7,"name":"N"}])");
            server->on("POST", "/api/notebooks/entry/add").reply(201, R"({"id":1})");
            QVERIFY(fixture->click("chatCardSaveButton"));
            QTRY_VERIFY(fixture->find("saveDialogRow0"));
            QVERIFY(fixture->click("saveDialogRow0"));
            QTRY_VERIFY(!fixture->find("saveDialogRow0"));
            QVERIFY(!state->holdsUnsavedRecords());
            leave();
            QTRY_COMPARE(fixture->routes(), QStringList{"/landingpage"});
            return;
        }
        QTRY_COMPARE(fixture->routes(), QStringList{"/landingpage"});
        // The conversation reopens when the chat screen is reached again.
        QVERIFY(fixture->click("logo"));
        QTRY_COMPARE(fixture->routes(), QStringList{"/chat"});
        takeState();
        QTRY_COMPARE(answers(), QStringList{"glm-4 on keep me"});
        QCOMPARE(state->selectedModels(), QStringList{"glm-4"});
    }

    // The logo replaces the chat screen with a new one: where nothing keeps the answers it asks
    // first, as the back arrow does; where the server keeps them it leaves at once.
    void logoAsksLikeTheBackArrow_data() {
        QTest::addColumn<bool>("kept");
        QTest::newRow("kept") << true;
        QTest::newRow("keeps none") << false;
    }
    void logoAsksLikeTheBackArrow() {
        QFETCH(bool, kept);
        if (kept)
            backend = std::make_unique<ConversationBackend>(*server);
        else
            server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("only here"));
        startOffering();
        reachChat();
        state->setModelSelected("glm-4", true);
        send("keep me");
        QCOMPARE(records().size(), 1);
        const QPointer<QQuickItem> screen = fixture->currentScreen();

        QVERIFY(fixture->click("logo"));
        if (!kept) {
            QTRY_VERIFY(fixture->find("leaveChatDialog"));
            QVERIFY(fixture->click("leaveChatStay"));
            QTRY_VERIFY(!fixture->find("leaveChatDialog"));
            QCOMPARE(fixture->currentScreen(), screen.data());
            QCOMPARE(answers(), QStringList{"only here"});
            QVERIFY(fixture->click("logo"));
            QTRY_VERIFY(fixture->find("leaveChatDialog"));
            QVERIFY(fixture->click("leaveChatLeave"));
        }
        QTRY_VERIFY(!screen);
        QCOMPARE(fixture->routes(), QStringList{"/chat"});
        takeState();
        // The kept conversation opens again; the answers nothing kept are gone.
        if (kept)
            QTRY_COMPARE(answers(), QStringList{"glm-4 on keep me"});
        else
            QVERIFY(records().isEmpty());
    }

    // ---- answers that did not complete ----

    void stoppedModelLeavesAStoppedRecordWithItsText_data() {
        QTest::addColumn<bool>("kept");
        QTest::newRow("kept conversations") << true;
        QTest::newRow("server keeps none") << false;
    }
    void stoppedModelLeavesAStoppedRecordWithItsText() {
        QFETCH(bool, kept);
        if (kept) {
            backend = std::make_unique<ConversationBackend>(*server);
            backend->answerFor = [](const QString&, const QJsonArray&) {
                return QStringLiteral("Half an answer");
            };
            backend->streamPieces = 2;
            backend->holdStreams = true;
        } else {
            server->on("POST", "/api/ai/glm/chat")
                .header("Content-Type", "text/event-stream")
                .stream({{std::chrono::milliseconds(5), delta("Half an ")},
                         {std::chrono::milliseconds(5), delta("answer")}},
                        ScriptedAnswer::StreamEnd::Hold);
        }
        startOffering();
        reachChat();
        state->setModelSelected("glm-4", true);
        state->setPrompt("stop me");
        QVERIFY(fixture->click("sendButton"));
        QTRY_COMPARE(state->liveStrip()->count(), 1);
        QTRY_COMPARE(state->liveStrip()->entries().first().text, "Half an answer");
        const int key = state->liveStrip()->entries().first().key;
        QTRY_VERIFY(fixture->find(QStringLiteral("liveChipStop-%1").arg(key)));
        QVERIFY(fixture->click(QStringLiteral("liveChipStop-%1").arg(key)));
        QTRY_COMPARE(server->openConnectionCount(), 0);

        QCOMPARE(records().size(), 1);
        const SharedRecord stopped = records().first();
        QCOMPARE(stopped->answerText(), "Half an answer");
        QCOMPARE(stopped->answerState(), "stopped");
        QCOMPARE(stopped->value("prompt").toString(), "stop me");
        QTRY_COMPARE(textOf("chatCardState"), "Stopped (已停止)");
        QVERIFY(fixture->find("chatCardRegenerateButton"));
        QVERIFY(snackBars().isEmpty());
        // Only a conversation the server keeps holds it beyond the screen.
        QCOMPARE(state->holdsUnsavedRecords(), !kept);
        // Not an answer the conversation carries on with.
        QCOMPARE(state->messages().size(), 2);

        // Regenerate: the same model, prompt and messages (and turn) again; the new answer in
        // front, the stopped one kept.
        if (kept)
            backend->holdStreams = false;
        else
            server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("Whole answer"));
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        QVERIFY(fixture->click("chatCardRegenerateButton"));
        QVERIFY(finished.wait(10000));
        const QList<RecordedRequest> chats = chatRequests();
        QCOMPARE(chats.size(), 2);
        QCOMPARE(chats.at(1).body, chats.at(0).body);
        QCOMPARE(chats.at(1).header("x-quillora-turn"), chats.at(0).header("x-quillora-turn"));
        QCOMPARE(answers(),
                 (QStringList{kept ? "Half an answer" : "Whole answer", "Half an answer"}));
        QCOMPARE(records().at(1).data(), stopped.data());
        QCOMPARE(records().first()->answerState(), "complete");
        if (kept)
            QCOMPARE(backend->turn(1)->answers.size(), 1); // the regenerated one (the server
                                                           // records the stopped one itself)
    }

    // A recorded answer that fails is stored with what had arrived, and shown so.
    void failedModelLeavesAFailedRecordWhenKept() {
        backend = std::make_unique<ConversationBackend>(*server);
        server->on("POST", "/api/ai/glm/chat")
            .header("Content-Type", "text/event-stream")
            .stream(
                {{std::chrono::milliseconds(5), delta("par")},
                 {std::chrono::milliseconds(5),
                  "event: error\ndata: {\"success\":false,\"error\":\"vendor timed out\"}\n\n"}});
        startOffering();
        reachChat();
        state->setModelSelected("glm-4", true);
        state->setModelSelected("deepseek-chat", true);
        send("fail one");
        QCOMPARE(records().size(), 2);
        const SharedRecord* failed = nullptr;
        for (const SharedRecord& r : records())
            if (r->answerState() == "failed")
                failed = &r;
        QVERIFY(failed);
        QCOMPARE((*failed)->answerText(), "par");
        QCOMPARE((*failed)->answerStateLabel(), "Failed (失败): vendor timed out");
        // The original message too.
        QCOMPARE(snackBars().filter("API call failed for glm-4: ").size(), 1);
        // The first model failed: nothing carried on.
        QCOMPARE(state->messages().size(), 2);
    }

    // ---- expired login ----

    void expiredLoginShowsOneMessageAndTheNextLoginReturns_data() {
        QTest::addColumn<bool>("chatRefused"); // else the turn is refused already
        QTest::newRow("turn refused") << false;
        QTest::newRow("chat requests refused") << true;
    }
    void expiredLoginShowsOneMessageAndTheNextLoginReturns() {
        QFETCH(bool, chatRefused);
        backend = std::make_unique<ConversationBackend>(*server);
        startOffering();
        reachChat();
        for (const char* id : {"glm-4", "qwen-max", "deepseek-chat"})
            state->setModelSelected(id, true);
        send("before");
        QCOMPARE(records().size(), 3);

        if (chatRefused)
            server->on("POST", "/api/ai/*").reply(401, R"({"error":"Invalid token"})");
        else
            backend->refuseLogin = true;
        fixture->app().snackBars().setDurationScale(1.0); // the message stays up meanwhile
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        state->setPrompt("after");
        QVERIFY(fixture->click("sendButton"));
        QTRY_COMPARE(fixture->app().snackBars().text(), kExpired);
        QTRY_COMPARE(finished.size(), 1);
        QTest::qWait(50); // any further refusal would have come by now
        QCOMPARE(snackBars(), QStringList{kExpired});
        fixture->app().snackBars().dismiss();
        QTRY_COMPARE(fixture->routes(), QStringList{"/login"});
        fixture->app().snackBars().setDurationScale(0.001);

        // The next login returns to the conversation, with the prompt that was not sent.
        backend->refuseLogin = false;
        server->on("POST", "/api/ai/*").respond([](const RecordedRequest&) {
            ScriptedAnswer a;
            a.body = chatReply("late");
            return a;
        });
        server->on("POST", "/api/auth/login")
            .reply(200, ("{\"token\":\"" + kToken + "\"}").toUtf8());
        QVERIFY(fixture->type("emailField", "me@example.com"));
        QVERIFY(fixture->type("passwordField", "pw"));
        QVERIFY(fixture->click("loginSubmit"));
        QTRY_COMPARE(fixture->routes(), QStringList{"/chat"});
        takeState();
        QTRY_COMPARE(records().size(), 3);
        QCOMPARE(state->conversations()->openId(), 1);
        QCOMPARE(state->prompt(), "after");
        QCOMPARE(snackBars().count(kExpired), 1);
    }

    // ---- the panel ----

    // The list (newest first, relative times), rename, delete after "Confirm Delete (确认删除)",
    // the search whose hit opens its conversation at the turn, and folding.
    void panelListsRenamesDeletesAndSearches() {
        backend = std::make_unique<ConversationBackend>(*server);
        const qint64 old = backend->addConversation("Old one", "new", {"glm-4"}, isoAgo(3 * 86400));
        const qint64 physics = backend->addConversation("Physics", "new", {"glm-4"}, isoAgo(300));
        const qint64 turn = backend->addTurn(physics, "What is entropy?",
                                             ConversationBackend::messages({{"user", "x"}}));
        backend->addAnswer(turn, "glm-4", "Entropy measures disorder.");
        backend->conversation(physics)->updatedAt = isoAgo(300);
        // Minutes, not hours, between the two newest: "2 h ago" reads "yesterday" in the
        // first two hours after midnight.
        backend->addConversation("Chemistry", "new", {"glm-4"}, isoAgo(40 * 60));
        startOffering();
        reachChat();
        ConversationListModel* list = state->conversations()->list();
        QTRY_COMPARE(list->count(), 3);
        QStringList rows;
        for (int i = 0; i < list->count(); ++i)
            rows << list->data(list->index(i), ConversationListModel::TitleRole).toString() +
                        " · " +
                        list->data(list->index(i), ConversationListModel::WhenRole).toString();
        QCOMPARE(rows,
                 (QStringList{"Physics · 5 min ago (5分钟前)", "Chemistry · 40 min ago (40分钟前)",
                              "Old one · 3 days ago (3天前)"}));

        // Rename.
        QTRY_VERIFY(fixture->find("conversationRow-1"));
        QVERIFY(fixture->clickItem(fixture->findAll("renameConversationButton").at(1)));
        QTRY_VERIFY(fixture->find("renameConversationField"));
        fixture->find("renameConversationField")->setProperty("text", QString());
        QVERIFY(fixture->type("renameConversationField", "Organic chemistry"));
        QVERIFY(fixture->click("renameConversationSave"));
        QTRY_VERIFY(!fixture->find("renameConversationField"));
        QVERIFY(server->waitForRequestsTo("PATCH", "/api/conversations/3"));
        QCOMPARE(server->requests("PATCH", "/api/conversations/3").first().body,
                 R"({"title":"Organic chemistry"})");
        QTRY_VERIFY(backend->conversation(3)->title == "Organic chemistry");
        QTRY_COMPARE(list->data(list->index(0), ConversationListModel::TitleRole).toString(),
                     "Organic chemistry");

        // Delete asks first; cancelling keeps it.
        const int deleteRow = 2; // "Old one"
        QCOMPARE(list->data(list->index(deleteRow), ConversationListModel::IdRole).toLongLong(),
                 old);
        QTRY_COMPARE(fixture->findAll("deleteConversationButton").size(), 3);
        QVERIFY(fixture->clickItem(fixture->findAll("deleteConversationButton").at(deleteRow)));
        QTRY_VERIFY(fixture->find("confirmDeleteText"));
        QCOMPARE(fixture->currentScreen()
                     ->findChild<QObject*>("deleteConversationDialog")
                     ->property("title")
                     .toString(),
                 "Confirm Delete (确认删除)");
        QVERIFY(fixture->click("confirmDeleteCancel"));
        QTRY_VERIFY(!fixture->find("confirmDeleteText"));
        QCOMPARE(list->count(), 3);
        QVERIFY(fixture->clickItem(fixture->findAll("deleteConversationButton").at(deleteRow)));
        QTRY_VERIFY(fixture->find("confirmDeleteButton"));
        QVERIFY(fixture->click("confirmDeleteButton"));
        QTRY_VERIFY(!fixture->find("confirmDeleteButton"));
        QTRY_COMPARE(list->count(), 2);
        QVERIFY(!backend->conversation(old));
        QCOMPARE(server->requests("DELETE", "/api/conversations/" + QByteArray::number(old)).size(),
                 1);

        // Search: a hit opens its conversation at its turn.
        QSignalSpy position(state.data(), &ChatScreenState::historyPositionRequested);
        QVERIFY(fixture->type("conversationSearchField", "ENTROPY"));
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QVERIFY(server->waitForRequestsTo("GET", "/api/conversations/search/ENTROPY"));
        QCOMPARE(server->requests("GET", "/api/conversations/search/ENTROPY").first().query,
                 "page=1&pageSize=20");
        QTRY_COMPARE(state->conversations()->hits()->count(), 2); // the prompt and the answer
        QTRY_VERIFY(fixture->find("conversationHit-0"));
        QVERIFY(fixture->find("conversationHitSnippet")
                    ->property("text")
                    .toString()
                    .contains("Entropy"));
        QVERIFY(clickSettled("conversationHit-0"));
        QTRY_COMPARE(state->conversations()->openId(), physics);
        QTRY_COMPARE(answers(), QStringList{"Entropy measures disorder."});
        QTRY_COMPARE(position.size(), 1);
        QCOMPARE(position.first().first().toInt(), 0);

        // Deleting the open conversation empties the history.
        state->conversations()->clearSearch();
        state->conversations()->remove(physics);
        QTRY_VERIFY(records().isEmpty());
        QCOMPARE(state->conversations()->openId(), 0);

        // Folding keeps the panel folded for the next chat screen.
        QVERIFY(fixture->click("conversationsFoldButton"));
        QTRY_VERIFY(!fixture->find("conversationList"));
        QVERIFY(chat_settings::panelFolded());
        QVERIFY(fixture->click("conversationsFoldButton"));
        QTRY_VERIFY(fixture->find("conversationList"));
    }

    // The panel's keyboard: Tab reaches the list, Enter opens the conversation under the
    // cursor, Delete asks before deleting; Escape in the search field empties it first.
    void panelKeyboard() {
        backend = std::make_unique<ConversationBackend>(*server);
        const qint64 first = backend->addConversation("First", "new", {"glm-4"}, isoAgo(60));
        backend->addTurn(first, "p", ConversationBackend::messages({{"user", "p"}}));
        backend->addAnswer(1, "glm-4", "kept answer");
        backend->conversation(first)->updatedAt = isoAgo(30);
        startOffering();
        fixture->app().navigator().pushNamed("/chat"); // with a back arrow, so Escape could leave
        QTRY_COMPARE(fixture->routes(), (QStringList{"/landingpage", "/chat"}));
        takeState();
        QTRY_COMPARE(state->conversations()->list()->count(), 1);
        QQuickItem* list = fixture->find("conversationList");
        QVERIFY(list);
        fixture->find("conversationsFoldButton")->forceActiveFocus();
        for (int i = 0; i < 5 && !list->hasActiveFocus(); ++i)
            QTest::keyClick(fixture->window(), Qt::Key_Tab);
        QVERIFY(list->hasActiveFocus());
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QTRY_COMPARE(answers(), QStringList{"kept answer"});
        QTest::keyClick(fixture->window(), Qt::Key_Delete);
        QTRY_VERIFY(fixture->find("confirmDeleteButton"));
        QVERIFY(fixture->click("confirmDeleteCancel"));
        QTRY_VERIFY(!fixture->find("confirmDeleteButton"));
        QCOMPARE(state->conversations()->list()->count(), 1);

        QVERIFY(fixture->type("conversationSearchField", "kept"));
        QTest::keyClick(fixture->window(), Qt::Key_Escape);
        QCOMPARE(fixture->find("conversationSearchField")->property("text").toString(), QString());
        QCOMPARE(fixture->routes(), (QStringList{"/landingpage", "/chat"}));
        QTest::keyClick(fixture->window(), Qt::Key_Escape); // empty now: back as anywhere
        QTRY_COMPARE(fixture->routes(), QStringList{"/landingpage"});
    }

    // ---- pure functions ----

    void relativeTimes_data() {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("now") << qint64(10) << "just now (刚刚)";
        QTest::newRow("minutes") << qint64(125) << "2 min ago (2分钟前)";
        QTest::newRow("hours") << qint64(3 * 3600 + 5) << "3 h ago (3小时前)";
        QTest::newRow("future") << qint64(-500) << "just now (刚刚)";
    }
    void relativeTimes() {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // Noon, so that hours ago stays on the same day.
        const QDateTime now(QDate(2025, 4, 21), QTime(12, 0), Qt::LocalTime);
        QCOMPARE(relativeTime(now.addSecs(-secondsAgo).toUTC().toString(Qt::ISODateWithMs), now),
                 text);
    }

    void relativeDays() {
        const QDateTime now(QDate(2025, 4, 21), QTime(12, 0), Qt::LocalTime);
        const auto at = [](QDate day) {
            return QDateTime(day, QTime(18, 0), Qt::LocalTime).toUTC().toString(Qt::ISODateWithMs);
        };
        QCOMPARE(relativeTime(at(QDate(2025, 4, 20)), now), "yesterday (昨天)");
        QCOMPARE(relativeTime(at(QDate(2025, 4, 16)), now), "5 days ago (5天前)");
        QCOMPARE(relativeTime(at(QDate(2025, 4, 1)), now), "2025-04-01");
        QCOMPARE(relativeTime("not a time", now), QString());
    }

    void snippets_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("snippet");
        QTest::newRow("short, one line") << "a\n\n b  c"
                                         << "b" << 20 << "a b c";
        QTest::newRow("match in the middle") << "0123456789 needle 0123456789"
                                             << "NEEDLE" << 12 << "…789 needle 0…";
        QTest::newRow("match at the end") << "0123456789abcdef"
                                          << "ef" << 6 << "…abcdef";
        QTest::newRow("no match") << "0123456789"
                                  << "x" << 4 << "0123…";
    }
    void snippets() {
        QFETCH(QString, text);
        QFETCH(QString, keyword);
        QFETCH(int, width);
        QFETCH(QString, snippet);
        QCOMPARE(hitSnippet(text, keyword, width), snippet);
    }
};

QTEST_MAIN(ConversationsTest)
#include "tst_conversations.moc"
