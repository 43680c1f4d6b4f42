// The chat screen with a server that publishes its model catalogue: the dialog offers the
// server's models grouped by provider, a model the deployment added is asked at its own
// endpoint, labels come from the catalogue, and a server without a catalogue leaves the
// built-in one. Per-model settings: what is sent, and that the defaults change nothing.
#include "screens/chat_screen.h"
#include "services/model_options.h"
#include "ui_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {
QByteArray chatReply(const QString& response) {
    return QJsonDocument(QJsonObject{{"success", true}, {"response", response}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject model(const QString& id, const QString& label, const QString& provider,
                  const QString& endpoint, bool images = false) {
    return {{"id", id},        {"label", label},  {"provider", provider}, {"endpoint", endpoint},
            {"context", 8192}, {"images", images}};
}

// A deployment's catalogue: two of the built-in models and one it added.
const QJsonArray kCatalogue{
    model("deepseek-chat", "DeepSeek V3", "deepseek", "/api/ai/deepseek/chat"),
    model("ep-20250421114411-t27l8", "Doubao pro 32k", "doubao", "/api/ai/doubao/chat"),
    model("llama3.1:8b", "Llama 3.1 8B (local)", "ollama", "/api/ai/chat"),
};

const QString kBuiltinBody =
    R"({"messages":[{"role":"system","content":"You are a helpful assistant."},)"
    R"({"role":"user","content":"hi"}],"model":"glm-4","save_to_notebook":false})";
} // namespace

class ModelCatalogueTest : public UiTest {
    Q_OBJECT

    QPointer<ChatScreenState> state;

    // The chat screen, logged in, asking the server for its catalogue.
    void openChat() {
        startApp(AppFixture::CaptchaKind::Scripted,
                 [](AppServices::Options& options) { options.config.modelsFromServer = true; });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        QTRY_VERIFY(fixture->currentScreen() &&
                    fixture->currentScreen()->objectName() == "ChatScreen");
        state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(state);
        QVERIFY(server->waitForRequestsTo("GET", "/api/models"));
    }

    void openDialog() {
        QVERIFY(fixture->click("selectModelsButton"));
        QTRY_VERIFY(fixture->find("modelList"));
    }

    void send(const QString& prompt) {
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        state->setPrompt(prompt);
        QVERIFY(fixture->click("sendButton"));
        QVERIFY(finished.wait(10000));
    }

    QString text(const QString& objectName) const {
        QQuickItem* item = fixture->find(objectName);
        return item ? item->property("text").toString() : "<missing " + objectName + ">";
    }

private slots:
    void dialogListsTheServersModelsAndAddedOnesGoToTheCommonEndpoint() {
        server->on("GET", "/api/models").replyJson(200, kCatalogue);
        server->on("POST", "/api/ai/chat").reply(200, chatReply("local answer"));
        openChat();
        QTRY_COMPARE(state->availableModels(),
                     (QStringList{"deepseek-chat", "ep-20250421114411-t27l8", "llama3.1:8b"}));
        QCOMPARE(server->requests("GET", "/api/models").first().header("x-auth-token"),
                 kToken.toUtf8());

        openDialog();
        // Grouped under their providers; the built-in models keep their labels.
        QCOMPARE(text("providerHeading-deepseek-chat"), "DeepSeek");
        QCOMPARE(text("providerHeading-llama3.1:8b"), "ollama");
        QCOMPARE(text("modelLabel-deepseek-chat"), "deepseek-chat 深度求索-V3");
        QCOMPARE(text("modelLabel-ep-20250421114411-t27l8"), "豆包-pro-32k 字节跳动");
        QCOMPARE(text("modelLabel-llama3.1:8b"), "Llama 3.1 8B (local)");
        QVERIFY(fixture->click("modelCheckBox-llama3.1:8b"));
        QCOMPARE(state->selectedModels(), QStringList{"llama3.1:8b"});
        QVERIFY(fixture->click("modelSelectionOk"));
        QTRY_VERIFY(!fixture->find("select-all-button"));

        send("hi");
        const QList<RecordedRequest> sent = server->requests("POST", "/api/ai/chat");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().json()["model"].toString(), "llama3.1:8b");
        QCOMPARE(state->history()->records().size(), 1);
        QTRY_COMPARE(text("chatCardModel"), "Model (模型名称): Llama 3.1 8B (local)");
    }

    // A server without a catalogue, or with one the client cannot use: the built-in thirteen,
    // without a message.
    void unusableCatalogueKeepsTheBuiltinOne_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no such path") << 404 << QByteArray(R"({"error":"Not found"})");
        QTest::newRow("not JSON") << 200 << QByteArray("{oops");
        QTest::newRow("an object") << 200 << QByteArray(R"({"models":[]})");
        QTest::newRow("empty") << 200 << QByteArray("[]");
        QTest::newRow("another host")
            << 200
            << QByteArray(R"([{"id":"x","endpoint":"//evil.example/chat"},)"
                          R"({"id":"y","endpoint":"@evil.example/chat"}])");
        QTest::newRow("no ids") << 200
                                << QByteArray(R"([{"label":"x","endpoint":"/api/ai/chat"}])");
    }
    void unusableCatalogueKeepsTheBuiltinOne() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        server->on("GET", "/api/models").reply(status, body);
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("ok"));
        openChat();
        QTest::qWait(50);
        QCOMPARE(state->availableModels().size(), 13);
        QVERIFY(fixture->app().snackBars().history().isEmpty());
        state->setModelSelected("glm-4", true);
        send("hi");
        QCOMPARE(server->requests("POST", "/api/ai/glm/chat").first().body, kBuiltinBody.toUtf8());
    }

    // A ByteDance model's record and card show its name, not its endpoint id; the failure
    // message keeps the id, as it always has for the built-in models.
    void byteDanceRecordShowsItsLabel() {
        const QString id = "ep-20250421114646-l2p49";
        server->on("POST", "/api/ai/doubao/chat").reply(200, chatReply("你好"));
        openChat();
        state->setModelSelected(id, true);
        send("hi");
        QCOMPARE(state->history()->records().size(), 1);
        QCOMPARE(state->history()->records().first()->value("api_name").toString(), id);
        QTRY_COMPARE(text("chatCardModel"), "Model (模型名称): 豆包-lite-32k 字节跳动");

        server->on("POST", "/api/ai/doubao/chat").reply(500, R"({"error":"upstream down"})");
        send("again");
        const QStringList failures = fixture->app().snackBars().history().filter("API call failed");
        QCOMPARE(failures.size(), 1);
        // The message names a built-in model by its id, as it always has.
        QVERIFY2(failures.first().startsWith("API call failed for " + id + ": "),
                 qPrintable(failures.first()));
    }

    // A model's own system prompt and temperature are sent; another model with the defaults
    // gets exactly the usual body; a value out of range is refused and nothing changes.
    void perModelSettingsAreSentAndRemembered() {
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("terse"));
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("ok"));
        openChat();
        openDialog();
        QVERIFY(fixture->click("modelOptionsButton-deepseek-chat"));
        QTRY_VERIFY(fixture->find("modelOptionsDialog"));
        QCOMPARE(text("modelSystemPrompt"), "You are a helpful assistant.");

        QVERIFY(fixture->type("modelTemperature", "3"));
        QVERIFY(fixture->click("modelOptionsSave"));
        QTRY_VERIFY(
            text("modelOptionsError").startsWith("Temperature must be a number from 0 to 2"));
        QVERIFY(!ModelOptionsStore().load("deepseek-chat").temperature);

        fixture->find("modelTemperatureInput")->setProperty("text", "0.5");
        fixture->find("modelSystemPrompt")->setProperty("text", "Answer in one line.");
        QVERIFY(fixture->click("modelOptionsSave"));
        QTRY_VERIFY(!fixture->find("modelOptionsDialog"));
        const ModelOptions remembered = ModelOptionsStore().load("deepseek-chat");
        QCOMPARE(remembered.systemPrompt, "Answer in one line.");
        QCOMPARE(remembered.temperature, 0.5);
        QVERIFY(!remembered.maxTokens);
        QVERIFY(fixture->click("modelSelectionOk"));
        QTRY_VERIFY(!fixture->find("select-all-button"));

        state->setModelSelected("deepseek-chat", true);
        state->setModelSelected("glm-4", true);
        send("hi");
        QCOMPARE(server->requests("POST", "/api/ai/deepseek/chat").first().body,
                 QByteArray(R"({"messages":[{"role":"system","content":"Answer in one line."},)"
                            R"({"role":"user","content":"hi"}],"model":"deepseek-chat",)"
                            R"("save_to_notebook":false,"temperature":0.5})"));
        QCOMPARE(server->requests("POST", "/api/ai/glm/chat").first().body, kBuiltinBody.toUtf8());

        // Back to the defaults: the usual body again.
        state->modelOptions()->reset("deepseek-chat");
        state->setModelSelected("glm-4", false);
        send("hi");
        QCOMPARE(server->requests("POST", "/api/ai/deepseek/chat").at(1).body,
                 QString(kBuiltinBody).replace("glm-4", "deepseek-chat").toUtf8());
    }
};

QTEST_MAIN(ModelCatalogueTest)
#include "tst_model_catalogue.moc"
