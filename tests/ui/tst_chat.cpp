// The chat screen against a scripted backend: the model catalogue and the
// selection dialog, the dispatch of one prompt to every selected model at once
// (message lists, failures of single models, time-outs), the history cards,
// the user-information dialog and logout.
#include "screens/chat_screen.h"
#include "ui_test.h"
#include "widgets/timedateutilcls.h"

#include <catalogue/builtin_models.h>

#include <QAbstractItemModelTester>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString kSystemPrompt = QStringLiteral("You are a helpful assistant.");

// One event of an answer stream.
QByteArray sseEvent(const char* type, const QByteArray& data) {
    return "event: " + QByteArray(type) + "\ndata: " + data + "\n\n";
}
QByteArray delta(const QString& text) {
    return sseEvent("delta",
                    QJsonDocument(QJsonObject{{"text", text}}).toJson(QJsonDocument::Compact));
}

QByteArray chatReply(const QString& response, bool withUsage = true) {
    QJsonObject body{{"success", true}, {"response", response}};
    if (withUsage)
        body.insert(
            "usage",
            QJsonObject{{"prompt_tokens", 10}, {"completion_tokens", 20}, {"total_tokens", 30}});
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The messages of a recorded chat request as (role, content) pairs.
QList<std::pair<QString, QString>> sentMessages(const RecordedRequest& request) {
    QList<std::pair<QString, QString>> list;
    for (const QJsonValue& m : request.json().toObject().value("messages").toArray())
        list.append(
            {m.toObject().value("role").toString(), m.toObject().value("content").toString()});
    return list;
}
} // namespace

class ChatTest : public UiTest {
    Q_OBJECT

    QPointer<ChatScreenState> state;

    // The chat screen, logged in as me@example.com unless told otherwise.
    void openChat(bool loggedIn = true, const AppFixture::Adjust& adjust = {}) {
        startApp(AppFixture::CaptchaKind::Scripted, adjust);
        if (QTest::currentTestFailed())
            return;
        if (loggedIn)
            QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        QTRY_VERIFY(fixture->currentScreen() &&
                    fixture->currentScreen()->objectName() == "ChatScreen");
        state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(state);
        // Every change of the history and of the live strip is checked as the views see it.
        const QList<QAbstractItemModel*> models{state->history(), state->liveStrip()};
        for (QAbstractItemModel* model : models)
            new QAbstractItemModelTester(
                model, QAbstractItemModelTester::FailureReportingMode::QtTest, state);
    }

    QString text(const QString& objectName) const {
        QQuickItem* item = fixture->find(objectName);
        return item ? item->property("text").toString()
                    : QStringLiteral("<missing %1>").arg(objectName);
    }

    QStringList snackBars() const { return fixture->app().snackBars().history(); }

    // Types the prompt, presses send and waits until the dispatch has ended.
    void send(const QString& prompt) {
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        state->setPrompt(QString());
        QVERIFY(fixture->type("promptField", prompt));
        QVERIFY(fixture->click("sendButton"));
        QVERIFY(finished.wait(10000));
    }

    // Scrolls the model dialog's list so that the row of this id is in view.
    void showRow(const QString& id) {
        QQuickItem* list = fixture->find("modelList");
        QVERIFY(list);
        QMetaObject::invokeMethod(list, "positionViewAtIndex",
                                  Q_ARG(int, int(state->availableModels().indexOf(id))),
                                  Q_ARG(int, 0));
        QTRY_VERIFY(fixture->find("modelCheckBox-" + id));
    }

    const SharedRecordList& records() const { return state->history()->records(); }

private slots:
    void catalogueLabelsAndEndpoints_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("dialogLabel");
        QTest::addColumn<QString>("cardLabel");
        QTest::newRow("deepseek") << "deepseek-chat"
                                  << "/api/ai/deepseek/chat"
                                  << "deepseek-chat 深度求索-V3"
                                  << "deepseek-chat";
        QTest::newRow("qwen") << "qwen-max"
                              << "/api/ai/qwen/chat"
                              << "qwen-max 阿里巴巴-千问"
                              << "qwen-max";
        QTest::newRow("doubao pro") << "ep-20250421114411-t27l8"
                                    << "/api/ai/doubao/chat"
                                    << "豆包-pro-32k 字节跳动"
                                    << "豆包-pro-32k 字节跳动";
        QTest::newRow("doubao lite 4k") << "ep-20250421114123-pjl6t"
                                        << "/api/ai/doubao/chat"
                                        << "豆包-lite-4k 字节跳动"
                                        << "豆包-lite-4k 字节跳动";
        QTest::newRow("glm") << "glm-4"
                             << "/api/ai/glm/chat"
                             << "glm-4 智谱AI"
                             << "glm-4";
    }
    void catalogueLabelsAndEndpoints() {
        QFETCH(QString, id);
        QFETCH(QString, endpoint);
        QFETCH(QString, dialogLabel);
        QFETCH(QString, cardLabel);
        QCOMPARE(quillora::catalogue::endpointFor(id).value_or(QString()), endpoint);
        QCOMPARE(ChatScreenState::dialogLabel(id), dialogLabel);
        QCOMPARE(ChatScreenState::cardLabel(id), cardLabel);
    }

    void catalogueOrder() {
        QStringList ids;
        for (const auto& m : quillora::catalogue::builtinModels())
            ids << m.id;
        QCOMPARE(ids, (QStringList{"deepseek-chat", "deepseek-coder", "qwen-plus", "qwen-turbo",
                                   "qwen-long", "qwen-max", "ep-20250421110600-d9fwl",
                                   "ep-20250421114411-t27l8", "ep-20250421113722-99mnm",
                                   "ep-20250421114646-l2p49", "ep-20250421114123-pjl6t", "glm-4",
                                   "glm-4-plus"}));
        QVERIFY(!quillora::catalogue::endpointFor("gpt-4").has_value());
    }

    void timestamps() {
        using namespace std::chrono;
        const QDateTime local(QDate(2025, 4, 21), QTime(11, 6, 0, 123), Qt::LocalTime);
        const system_clock::time_point base{milliseconds(local.toMSecsSinceEpoch())};
        QCOMPARE(TimedateUtilCls::localIsoTimestamp(base), "2025-04-21T11:06:00.123");
        QCOMPARE(TimedateUtilCls::localIsoTimestamp(base + microseconds(456)),
                 "2025-04-21T11:06:00.123456");
        QCOMPARE(TimedateUtilCls::localIsoTimestamp(base + microseconds(7)),
                 "2025-04-21T11:06:00.123007");
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const qint64 now = TimedateUtilCls::nowtimedatemillis();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(before <= now && now <= after);
    }

    void freshScreen() {
        openChat();
        QCOMPARE(text("selectionLine"), "Selected: 0 model(s) 已选择模型数量");
        QCOMPARE(text("historyCount"), "0 conversations (0条对话)");
        QCOMPARE(text("emptyHistory"),
                 "No conversations yet. Start chatting! (还没有对话。开始聊天吧！)");
        QCOMPARE(state->conversationMode(), "new");
        QCOMPARE(state->messages().size(), 1);
        QCOMPARE(state->messages().at(0).content, kSystemPrompt);
        QTRY_COMPARE(state->userEmail(), "me@example.com");
    }

    void selectionDialog() {
        openChat();
        QVERIFY(fixture->click("selectModelsButton"));
        QTRY_VERIFY(fixture->find("select-all-button"));
        QCOMPARE(text("modelLabel-deepseek-chat"), "deepseek-chat 深度求索-V3");
        QVERIFY(!fixture->find("modelCheckMark-deepseek-chat"));
        showRow("ep-20250421110600-d9fwl");
        QCOMPARE(text("modelLabel-ep-20250421110600-d9fwl"), "豆包-1.5-pro-32k 字节跳动");
        showRow("glm-4");
        QCOMPARE(text("modelLabel-glm-4"), "glm-4 智谱AI");
        QVERIFY(!fixture->find("modelCheckMark-glm-4"));

        // Ticking order is the selection order; a re-ticked id goes to the end.
        QVERIFY(fixture->click("modelCheckBox-glm-4"));
        showRow("qwen-plus");
        QVERIFY(fixture->click("modelCheckBox-qwen-plus"));
        showRow("glm-4");
        QCOMPARE(state->selectedModels(), (QStringList{"glm-4", "qwen-plus"}));
        QVERIFY(fixture->find("modelCheckMark-glm-4"));
        QVERIFY(fixture->click("modelCheckBox-glm-4"));
        QCOMPARE(state->selectedModels(), QStringList{"qwen-plus"});
        QVERIFY(!fixture->find("modelCheckMark-glm-4"));
        QVERIFY(fixture->click("modelRow-glm-4")); // the row itself ticks too
        QCOMPARE(state->selectedModels(), (QStringList{"qwen-plus", "glm-4"}));
        // While the dialog is open only the dialog redraws.
        QCOMPARE(text("selectionLine"), "Selected: 0 model(s) 已选择模型数量");

        QVERIFY(fixture->click("select-all-button"));
        QCOMPARE(state->selectedModels(), state->availableModels());
        showRow("qwen-plus");
        QTRY_VERIFY(fixture->find("modelCheckBox-qwen-plus")->property("checked").toBool());
        QVERIFY(fixture->click("modelSelectionOk"));
        QTRY_VERIFY(!fixture->find("select-all-button"));
        QCOMPARE(text("selectionLine"), "Selected: 13 model(s) 已选择模型数量");
        QCOMPARE(state->selectedModels().first(), "deepseek-chat");

        // Clean all, then leave by a click outside: the change is kept.
        QVERIFY(fixture->click("selectModelsButton"));
        QTRY_VERIFY(fixture->find("clean-all-button"));
        QVERIFY(fixture->click("clean-all-button"));
        QTest::mouseClick(fixture->window(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!fixture->find("clean-all-button"));
        QCOMPARE(text("selectionLine"), "Selected: 0 model(s) 已选择模型数量");
        QVERIFY(state->selectedModels().isEmpty());
    }

    void promptIsCheckedBeforeModels() {
        openChat();
        state->setPrompt(" \n\t \n ");
        QVERIFY(fixture->click("sendButton"));
        QCOMPARE(snackBars(), QStringList{"Please enter a prompt (请输入提示语)"});
        state->setPrompt("  hi  ");
        QVERIFY(fixture->click("sendButton"));
        // Shown once the first message has closed: messages queue.
        QTRY_COMPARE(snackBars().last(), "Please select at least one model (请至少选择一个模型)");
        QVERIFY(!state->isLoading());
        QCOMPARE(state->prompt(), "  hi  ");
        QCOMPARE(fixture->find("promptFieldInput")->property("text").toString(), "  hi  ");
        QTest::qWait(20);
        QCOMPARE(server->requestCount(), 0);
    }

    // "new": exactly the system prompt and the trimmed prompt, members in order,
    // the contract's headers; the record and its card.
    void newConversationRequestAndCard() {
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("**A1** $x^2$"));
        openChat();
        state->setModelSelected("deepseek-chat", true);
        send("  hello  world \n");
        QCOMPARE(server->requestCount(), 1);
        const RecordedRequest& request = server->requests().at(0);
        QCOMPARE(request.body,
                 R"({"messages":[{"role":"system","content":"You are a helpful assistant."},)"
                 R"({"role":"user","content":"hello  world"}],"model":"deepseek-chat",)"
                 R"("save_to_notebook":false})");
        QCOMPARE(request.header("content-type"), "application/json");
        QCOMPARE(request.header("x-auth-token"), kToken.toUtf8());

        QCOMPARE(records().size(), 1);
        const SharedRecord record = records().first();
        QCOMPARE(record->value("api_name").toString(), "deepseek-chat");
        QCOMPARE(record->value("prompt").toString(), "hello  world");
        QCOMPARE(record->value("answer").toString(), "**A1** $x^2$");
        QCOMPARE(record->value("usage").toObject().value("total_tokens").toInt(), 30);
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?$)")
                    .match(record->value("timestamp").toString())
                    .hasMatch());
        QVERIFY(record->value("timestampmillisasid").isDouble());
        // The first selected model's answer carries the conversation on.
        QCOMPARE(state->messages().size(), 3);
        QCOMPARE(state->messages().at(2).role, "system");
        QCOMPARE(state->messages().at(2).content, "**A1** $x^2$");

        QCOMPARE(state->prompt(), QString());
        QVERIFY(!state->isLoading());
        QTRY_COMPARE(text("historyCount"), "1 conversation (1条对话)");
        QTRY_VERIFY(fixture->find("chatCardModel"));
        QCOMPARE(text("chatCardModel"), "Model (模型名称): deepseek-chat");
        QCOMPARE(text("chatCardTime"), record->value("timestamp").toString().section('.', 0, 0));
        QCOMPARE(text("chatCardPrompt"), "hello  world");
        // The token band adds the answer's time and rate on the chat screen.
        QVERIFY2(QRegularExpression(R"(^Tokens: 30 · \d+\.\d s( · \d+ tok/s)?$)")
                     .match(text("chatCardTokensText"))
                     .hasMatch(),
                 qPrintable(text("chatCardTokensText")));

        // Switching to "continue" carries on the last exchange.
        state->setConversationMode("continue");
        send("next");
        const auto sent = sentMessages(server->requests().at(1));
        QCOMPARE(sent.size(), 4);
        QCOMPARE(sent.at(2).second, "**A1** $x^2$");
        QCOMPARE(sent.at(3), std::make_pair(QString("user"), QString("next")));
        QTRY_COMPARE(text("historyCount"), "2 conversations (2条对话)");
    }

    void replyWithoutUsageHasNoTokenBand() {
        server->on("POST", "/api/ai/doubao/chat").reply(200, chatReply("plain", false));
        openChat();
        state->setModelSelected("ep-20250421114411-t27l8", true);
        send("q");
        QCOMPARE(records().size(), 1);
        QVERIFY(records().first()->value("usage").isNull());
        QTRY_VERIFY(fixture->find("chatCardModel"));
        QCOMPARE(text("chatCardModel"), "Model (模型名称): 豆包-pro-32k 字节跳动");
        QVERIFY(!fixture->find("chatCardTokens"));
    }

    // Eleven prompts in "continue" mode: the eleventh request carries the last
    // 20 messages (first answer, then prompts 2..11 with the answers between).
    void continueKeepsTheLastTwentyMessages() {
        int answered = 0;
        server->on("POST", "/api/ai/glm/chat").respond([&answered](const RecordedRequest&) {
            ScriptedAnswer answer;
            answer.body = chatReply(QStringLiteral("a%1").arg(++answered));
            return answer;
        });
        openChat();
        state->setModelSelected("glm-4", true);
        state->setConversationMode("continue");
        for (int i = 1; i <= 11; ++i)
            send(QStringLiteral("p%1").arg(i));
        QCOMPARE(server->requestCount(), 11);
        QCOMPARE(sentMessages(server->requests().at(9)).size(), 20); // 21 would be too many
        const auto sent = sentMessages(server->requests().at(10));
        QCOMPARE(sent.size(), 20);
        QCOMPARE(sent.at(0), std::make_pair(QString("system"), QString("a1")));
        for (int i = 2; i <= 11; ++i) {
            QCOMPARE(sent.at(2 * (i - 2) + 1),
                     std::make_pair(QString("user"), QStringLiteral("p%1").arg(i)));
            if (i < 11)
                QCOMPARE(sent.at(2 * (i - 2) + 2),
                         std::make_pair(QString("system"), QStringLiteral("a%1").arg(i)));
        }

        // Back to "new": afresh, system prompt and prompt only.
        state->setConversationMode("new");
        send("fresh");
        const auto fresh = sentMessages(server->requests().at(11));
        QCOMPARE(fresh, (QList<std::pair<QString, QString>>{{"system", kSystemPrompt},
                                                            {"user", "fresh"}}));
    }

    // All three requests are on the wire before any is answered; one 500 gives
    // one snack bar and no record, the others two records; only the first
    // selected model's answer joins the conversation.
    void threeModelsOneFailing() {
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("from deepseek")).hold();
        server->on("POST", "/api/ai/qwen/chat")
            .reply(500, R"({"success":false,"error":"down"})")
            .hold();
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("from glm")).hold();
        openChat();
        for (const char* id : {"qwen-plus", "deepseek-chat", "glm-4"})
            state->setModelSelected(id, true);
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        QVERIFY(fixture->type("promptField", "all at once"));
        QVERIFY(fixture->click("sendButton"));
        QVERIFY(server->waitForRequests(3));
        QTRY_COMPARE(server->heldCount(), 3);
        QVERIFY(state->isLoading());
        QVERIFY(fixture->find("sendProgress"));
        QCOMPARE(state->prompt(), "all at once");
        QStringList models;
        for (const RecordedRequest& r : server->requests())
            models << r.json().toObject().value("model").toString();
        QCOMPARE(models, (QStringList{"qwen-plus", "deepseek-chat", "glm-4"}));

        server->releaseHeld();
        QVERIFY(finished.wait(10000));
        QCOMPARE(records().size(), 2);
        QStringList answered;
        for (const SharedRecord& r : records())
            answered << r->value("api_name").toString();
        answered.sort();
        QCOMPARE(answered, (QStringList{"deepseek-chat", "glm-4"}));
        const QStringList failures = snackBars().filter("API call failed for ");
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().startsWith("API call failed for qwen-plus: Bad response: "),
                 qPrintable(failures.first()));
        QVERIFY(failures.first().contains("500"));
        // The first selected model failed: nothing is appended.
        QCOMPARE(state->messages().size(), 2);
        QCOMPARE(state->prompt(), QString());
        QVERIFY(!state->isLoading());
    }

    void successFalseAndMalformedReplies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("success false")
            << QByteArray(R"({"success":false,"response":"x"})")
            << "API call failed for glm-4: Exception: API response indicated failure for model: "
               "glm-4";
        QTest::newRow("success missing")
            << QByteArray(R"({"response":"x"})") << "API call failed for glm-4: Exception: ";
        QTest::newRow("not JSON") << QByteArray("{oops") << "API call failed for glm-4: ";
    }
    void successFalseAndMalformedReplies() {
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        server->on("POST", "/api/ai/glm/chat").reply(200, body);
        openChat();
        state->setModelSelected("glm-4", true);
        send("q");
        QVERIFY(records().isEmpty());
        QCOMPARE(snackBars().size(), 1);
        QVERIFY2(snackBars().first().startsWith(failure), qPrintable(snackBars().first()));
        QCOMPARE(state->prompt(), QString()); // single failures do not fail the dispatch
        QVERIFY(!state->isLoading());
    }

    void silentModelTimesOut() {
        server->on("POST", "/api/ai/qwen/chat").hold();
        openChat(true, [](AppServices::Options& options) {
            options.config.chatReceiveTimeout = std::chrono::milliseconds(150);
        });
        state->setModelSelected("qwen-turbo", true);
        send("anyone there?");
        QCOMPARE(snackBars().size(), 1);
        QVERIFY2(snackBars().first().startsWith(
                     "API call failed for qwen-turbo: " +
                     RequestError::kindName(RequestError::Kind::ReceiveTimeout) + ": "),
                 qPrintable(snackBars().first()));
        QVERIFY(records().isEmpty());
    }

    // With the session loaded (the login stored it), the press itself starts every request:
    // nothing waits for a later turn of the event loop.
    void sendStartsEveryRequestInsideThePress() {
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("g"));
        server->on("POST", "/api/ai/qwen/chat").reply(200, chatReply("q"));
        openChat();
        for (const char* id : {"glm-4", "qwen-plus", "qwen-max"})
            state->setModelSelected(id, true);
        state->setPrompt("now");
        auto* http = state->findChild<HttpClient*>();
        QVERIFY(http);
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        state->sendPrompt();
        QCOMPARE(http->pendingCount(), 3);
        QVERIFY(finished.wait(10000));
        QCOMPARE(server->requestCount(), 3);
    }

    void withoutTokenNothingIsSent() {
        openChat(false);
        state->setModelSelected("glm-4", true);
        send("kept");
        QCOMPARE(snackBars().size(), 1);
        QVERIFY(snackBars().first().startsWith("API call failed (API调用失败): "));
        QCOMPARE(state->prompt(), "kept");
        QVERIFY(!state->isLoading());
        // The list was prepared before the token was read.
        QCOMPARE(state->messages().size(), 2);
        QTest::qWait(20);
        QCOMPARE(server->requestCount(), 0);
    }

    void viewOpensTheSameRecordAndStateSurvivesOtherScreens() {
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("answer"));
        openChat();
        state->setModelSelected("deepseek-chat", true);
        state->setConversationMode("continue");
        send("first");
        QTRY_VERIFY(fixture->find("chatCardViewButton"));
        QVERIFY(fixture->click("chatCardViewButton"));
        QTRY_COMPARE(fixture->routes(), (QStringList{"/chat", "ChatRecordCardScreen"}));
        QCOMPARE(fixture->currentScreen()->property("chat").value<QObject*>(),
                 records().first().data());
        QCOMPARE(fixture->currentScreen()->property("showSaveButton").toBool(), true);
        records().first()->setAnswer("edited");
        fixture->app().navigator().pop();
        QTRY_COMPARE(fixture->routes(), QStringList{"/chat"});
        QTRY_COMPARE(fixture->find("chatCardAnswer")->property("text").toString(), "edited");

        QVERIFY(fixture->type("promptField", "half typed"));
        QVERIFY(fixture->click("searchAction"));
        QTRY_COMPARE(fixture->routes(), (QStringList{"/chat", "/search"}));
        fixture->app().navigator().pop();
        QTRY_COMPARE(fixture->routes(), QStringList{"/chat"});
        QVERIFY(state); // the same state
        QCOMPARE(state->prompt(), "half typed");
        QCOMPARE(state->conversationMode(), "continue");
        QCOMPARE(state->selectedModels(), QStringList{"deepseek-chat"});
        QCOMPARE(records().size(), 1);
    }

    // Save on a card saves the record it showed when pressed, even when newer
    // answers have been put in front of it meanwhile; a 2xx closes the dialog.
    void saveFromACard() {
        int answered = 0;
        server->on("POST", "/api/ai/glm/chat").respond([&answered](const RecordedRequest&) {
            ScriptedAnswer answer;
            answer.body = chatReply(QStringLiteral("answer %1").arg(++answered));
            return answer;
        });
        server->on("GET", "/api/notebooks/42").reply(200, R"([{"id":7,"name":"Physics"}])").hold();
        server->on("POST", "/api/notebooks/entry/add").reply(201, R"({"id":1})");
        openChat();
        state->setModelSelected("glm-4", true);
        send("first");
        QTRY_VERIFY(fixture->find("chatCardSaveButton"));
        QVERIFY(fixture->click("chatCardSaveButton"));
        QVERIFY(server->waitForRequestsTo("GET", "/api/notebooks/42"));
        send("second"); // arrives before the notebook is chosen
        QCOMPARE(records().size(), 2);
        server->releaseHeld();
        QTRY_VERIFY(fixture->find("saveDialogRow0"));
        QVERIFY(fixture->click("saveDialogRow0"));
        QVERIFY(server->waitForRequestsTo("POST", "/api/notebooks/entry/add"));
        const QJsonObject posted =
            server->requests("POST", "/api/notebooks/entry/add").first().json().toObject();
        QCOMPARE(posted.value("notebook_id").toInt(), 7);
        QCOMPARE(posted.value("prompt").toString(), "first");
        QCOMPARE(posted.value("answer").toString(), "answer 1");
        QTRY_VERIFY(snackBars().contains("Saved to Physics (已保存到 Physics)"));
        QTRY_VERIFY(!fixture->find("saveDialogRow0"));
    }

    // Saving refused with 401 is an expired login: the dialog closes, the red message stays for
    // 4 seconds, and once it has closed the login screen replaces the chat screen.
    void saveRefusedAsExpiredLoginLeadsToLogin() {
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("answer"));
        server->on("GET", "/api/notebooks/42").reply(200, R"([{"id":7,"name":"Physics"}])");
        server->on("POST", "/api/notebooks/entry/add").reply(401, R"({"error":"expired"})");
        openChat();
        state->setModelSelected("glm-4", true);
        send("first");
        QTRY_VERIFY(fixture->find("chatCardSaveButton"));
        QVERIFY(fixture->click("chatCardSaveButton"));
        QTRY_VERIFY(fixture->find("saveDialogRow0"));
        fixture->app().snackBars().setDurationScale(1.0); // keep the message up
        QVERIFY(fixture->click("saveDialogRow0"));
        SnackBarHost& bars = fixture->app().snackBars();
        QTRY_COMPARE(bars.text(), QStringLiteral("登录过期，请重新登录"));
        QCOMPARE(bars.background(), QColor(Qt::red));
        QCOMPARE(bars.currentDurationMs(), 4000);
        QTRY_VERIFY(!fixture->find("saveDialogRow0"));
        QCOMPARE(fixture->routes().last(), QStringLiteral("/chat"));
        bars.dismiss();
        QTRY_COMPARE(fixture->routes().last(), QStringLiteral("/login"));
        QVERIFY(!fixture->routes().contains("/chat"));
        QCOMPARE(snackBars().count("登录过期，请重新登录"), 1);
    }

    void docOpensTheManual() {
        openChat();
        QVERIFY(fixture->click("docAction"));
        QCOMPARE(fixture->launcher().opened.size(), 1);
        QCOMPARE(fixture->launcher().opened.first().toString(),
                 fixture->app().services().config().manualUrl);
    }

    void userInfoAndLogout() {
        openChat();
        QTRY_COMPARE(state->userEmail(), "me@example.com");
        QVERIFY(fixture->click("meAction"));
        QTRY_VERIFY(fixture->find("userInfoEmail"));
        QCOMPARE(text("userInfoEmail"), "Email (注册邮箱): me@example.com");
        QCOMPARE(text("userInfoSupport"),
                 "Customer Service (客服邮件): " + fixture->app().services().config().supportEmail);
        QVERIFY(fixture->click("logoutButton"));
        QTRY_COMPARE(fixture->routes(), QStringList{"/login"});
        QVERIFY(!fixture->hasToken());
        QString email;
        fixture->session().loadUserEmail(nullptr, [&email](QString e) { email = e; });
        QTRY_COMPARE(email, "me@example.com");
    }

    // ---- live answers ----

private:
    // A route that streams these pieces, each after `pause`, and then ends as told.
    void streamRoute(const QByteArray& vendor, const QList<QByteArray>& pieces,
                     ScriptedAnswer::StreamEnd end = ScriptedAnswer::StreamEnd::Finish,
                     std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
        QList<ScriptedAnswer::Piece> list;
        for (const QByteArray& p : pieces)
            list.append({pause, p});
        server->on("POST", "/api/ai/" + vendor + "/chat")
            .header("Content-Type", "text/event-stream")
            .stream(list, end);
    }

    // The keys of the chips in the strip, in order.
    QList<int> chipKeys() const {
        QList<int> keys;
        for (const LiveRequest& live : state->liveStrip()->entries())
            keys << live.key;
        return keys;
    }

    // Presses send and waits until every request is on the wire.
    void sendAndWaitForRequests(const QString& prompt, int requests) {
        QVERIFY(fixture->type("promptField", prompt));
        QVERIFY(fixture->click("sendButton"));
        QVERIFY(server->waitForRequests(requests));
    }

    // Sends a prompt to the one model selected and presses its chip while the answer streams
    // (the live view is closed until then).
    void sendAndOpenTheLiveView() {
        sendAndWaitForRequests("watch", 1);
        QTRY_COMPARE(state->liveStrip()->count(), 1);
        const int key = chipKeys().first();
        QVERIFY(!fixture->find("liveView"));
        QTRY_VERIFY(fixture->find(QStringLiteral("liveChipOpen-%1").arg(key)));
        QVERIFY(fixture->click(QStringLiteral("liveChipOpen-%1").arg(key)));
    }

private slots:
    void liveStripShowsEachModelAndStopsThem() {
        streamRoute("deepseek", {delta("Thinking "), delta("about it")},
                    ScriptedAnswer::StreamEnd::Hold);
        streamRoute("glm", {delta("Half an ans")}, ScriptedAnswer::StreamEnd::Hold);
        openChat();
        for (const char* id : {"glm-4", "deepseek-chat"})
            state->setModelSelected(id, true);
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        sendAndWaitForRequests("stop them", 2);
        // The chat requests ask for a stream.
        QCOMPARE(server->requests().at(0).header("Accept"), QByteArray("text/event-stream"));
        QTRY_COMPARE(state->liveStrip()->count(), 2);
        const QList<int> keys = chipKeys();
        QCOMPARE(state->liveStrip()->entries().at(0).model, "glm-4"); // selection order
        QTRY_VERIFY(QRegularExpression(R"(^deepseek-chat  \d+ s  17 chars$)")
                        .match(text(QStringLiteral("liveChipText-%1").arg(keys[1])))
                        .hasMatch());
        QTRY_COMPARE(state->liveStrip()->entries().at(0).text, "Half an ans");
        QTRY_VERIFY(fixture->find("stopAllButton"));

        // Stop on one chip: its connection closes, no record, no message.
        QTRY_VERIFY(fixture->find(QStringLiteral("liveChipStop-%1").arg(keys[0])));
        QVERIFY(fixture->click(QStringLiteral("liveChipStop-%1").arg(keys[0])));
        QCOMPARE(chipKeys(), QList<int>{keys[1]});
        QTRY_COMPARE(server->openConnectionCount(), 1);
        QVERIFY(state->isLoading());
        // Stop all ends the dispatch; nothing arrived, so the prompt stays for another try.
        QVERIFY(fixture->click("stopAllButton"));
        QCOMPARE(finished.size(), 1);
        QTRY_COMPARE(server->openConnectionCount(), 0);
        QVERIFY(!state->isLoading());
        QCOMPARE(state->prompt(), "stop them");
        QVERIFY(records().isEmpty());
        QVERIFY(snackBars().isEmpty());
        QCOMPARE(state->messages().size(), 2);
        QTRY_VERIFY(!fixture->find("liveStrip"));
    }

    void streamedAnswerBecomesARecordWithItsTime() {
        streamRoute("glm", {delta("**Bold** "), delta("and $x^2$"),
                            sseEvent("done", chatReply("**Bold** and $x^2$"))});
        openChat();
        state->setModelSelected("glm-4", true);
        send("stream please");
        QCOMPARE(records().size(), 1);
        QCOMPARE(records().first()->value("answer").toString(), "**Bold** and $x^2$");
        QVERIFY(records().first()->answerMillis() >= 0);
        QVERIFY(!records().first()->toJson().contains("timing"));
        QCOMPARE(state->liveStrip()->count(), 0);
        QCOMPARE(state->prompt(), QString());
        QCOMPARE(state->messages().size(), 3); // the first model's answer carries on
        QTRY_VERIFY(fixture->find("chatCardTokensText"));
        QVERIFY2(QRegularExpression(R"(^Tokens: 30 · \d+\.\d s( · \d+ tok/s)?$)")
                     .match(text("chatCardTokensText"))
                     .hasMatch(),
                 qPrintable(text("chatCardTokensText")));
    }

    void liveViewShowsTheGrowingAnswer() {
        // Pieces far enough apart to open the view while the answer grows.
        streamRoute("qwen",
                    {delta("First line.\n\n"), delta("Second"), delta(" line."),
                     sseEvent("done", chatReply("First line.\n\nSecond line."))},
                    ScriptedAnswer::StreamEnd::Finish, std::chrono::milliseconds(150));
        openChat();
        state->setModelSelected("qwen-max", true);
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        sendAndOpenTheLiveView();
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(state->liveViewKey(), chipKeys().first());
        QTRY_VERIFY(fixture->find("liveView"));
        QCOMPARE(text("liveViewTitle"), "qwen-max · writing…");
        QTRY_VERIFY(state->liveViewText().startsWith("First line."));
        QTRY_VERIFY(fixture->find("liveViewAnswer") &&
                    fixture->find("liveViewAnswer")->property("text").toString().contains("Sec"));
        QVERIFY(finished.wait(10000));
        // The view stays on the complete answer until closed.
        QCOMPARE(state->liveViewText(), "First line.\n\nSecond line.");
        QCOMPARE(fixture->find("liveViewAnswer")->property("text").toString(),
                 "First line.\n\nSecond line.");
        QTRY_COMPARE(text("liveViewTitle"), "qwen-max · done");
        QVERIFY(fixture->click("liveViewClose"));
        QTRY_VERIFY(!fixture->find("liveView"));
    }

    // The live view is given the pieces one by one; when the server settles on another text
    // than the pieces made, the view takes that whole text.
    void liveViewTakesTheSettledAnswer() {
        streamRoute("qwen",
                    {delta("Draft"), delta(" **text**"), delta(" $x$"),
                     sseEvent("done", chatReply("Final $y$."))},
                    ScriptedAnswer::StreamEnd::Finish, std::chrono::milliseconds(150));
        openChat();
        state->setModelSelected("qwen-max", true);
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        sendAndOpenTheLiveView();
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY(fixture->find("liveViewAnswer"));
        QQuickItem* view = fixture->find("liveViewAnswer");
        QTRY_VERIFY(view->property("text").toString().startsWith("Draft **text**"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(state->liveViewText(), "Final $y$.");
        QTRY_COMPARE(view->property("text").toString(), "Final $y$.");
    }

    void failedModelKeepsARedChipAndRetries() {
        int calls = 0;
        server->on("POST", "/api/ai/glm/chat").respond([&calls](const RecordedRequest&) {
            ScriptedAnswer answer;
            answer.headers = {{"Content-Type", "text/event-stream"}};
            answer.chunked = true;
            answer.pieces = {
                {std::chrono::milliseconds(1),
                 ++calls == 1 ? delta("par") + sseEvent("error", R"({"success":false,)"
                                                                 R"("error":"vendor timed out"})")
                              : sseEvent("done", chatReply("second time lucky"))}};
            return answer;
        });
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("fine"));
        openChat();
        for (const char* id : {"glm-4", "deepseek-chat"})
            state->setModelSelected(id, true);
        send("try");
        // The contract's message, and a red chip with the reason.
        QCOMPARE(snackBars().size(), 1);
        QCOMPARE(snackBars().first(), "API call failed for glm-4: Exception: API response "
                                      "indicated failure for model: glm-4");
        QCOMPARE(records().size(), 1);
        QCOMPARE(state->liveStrip()->count(), 1);
        const LiveRequest failed = state->liveStrip()->entries().first();
        QVERIFY(failed.failed);
        QVERIFY2(failed.reason.contains("vendor timed out"), qPrintable(failed.reason));
        QCOMPARE(state->prompt(), QString()); // one answer arrived
        QTRY_VERIFY(fixture->find(QStringLiteral("liveChipRetry-%1").arg(failed.key)));
        QVERIFY(!fixture->find("stopAllButton"));

        // Retry sends that model again with the messages its failed request carried, even
        // though the conversation moved on meanwhile.
        state->setConversationMode("continue");
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        QVERIFY(fixture->click(QStringLiteral("liveChipRetry-%1").arg(failed.key)));
        QVERIFY(finished.wait(10000));
        const QList<RecordedRequest> sent = server->requests("POST", "/api/ai/glm/chat");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(1).body, sent.at(0).body);
        QCOMPARE(records().size(), 2);
        QCOMPARE(records().first()->value("answer").toString(), "second time lucky");
        QCOMPARE(state->liveStrip()->count(), 0);
        // glm-4 is the first selected model: its late answer joins the conversation.
        QCOMPARE(state->messages().last().content, "second time lucky");
    }

    void failedChipsGoWhenTheNextDispatchStarts() {
        server->on("POST", "/api/ai/glm/chat").reply(500, R"({"success":false,"error":"down"})");
        openChat();
        state->setModelSelected("glm-4", true);
        send("one");
        QCOMPARE(state->liveStrip()->count(), 1);
        QVERIFY(state->liveStrip()->entries().first().failed);
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("ok"));
        send("two");
        QCOMPARE(state->liveStrip()->count(), 0);
        QCOMPARE(records().size(), 1);
    }

    void userInfoWithoutEmail() {
        openChat(false);
        QVERIFY(fixture->click("meAction"));
        QTRY_VERIFY(fixture->find("userInfoEmail"));
        QCOMPARE(text("userInfoEmail"), "Email (注册邮箱): No email found");
    }
};

QTEST_MAIN(ChatTest)
#include "tst_chat.moc"
