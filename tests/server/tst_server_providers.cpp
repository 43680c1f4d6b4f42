// Providers and models a deployment adds in its configuration file: the published
// catalogue, an OpenAI-compatible local server and an Anthropic account (fakes on
// loopback), parameters and images passed on, and the contract's paths as they were.
#include "server_test_support.h"

#include "vendor_check.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using namespace qtest;
using Script = VendorScript;

namespace {

const QByteArray kAnthropicKey = "sk-ant-test-5c1e";
const QByteArray kPng = "data:image/png;base64,iVBORw0KGgo=";

QByteArray request(const QByteArray& path, const QJsonObject& body, const QByteArray& token,
                   bool stream = false) {
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           (stream ? "Accept: text/event-stream\r\n" : "") + "x-auth-token: " + token +
           "\r\nContent-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
}

QJsonObject chat(const QString& model, const QJsonValue& content = QStringLiteral("hello")) {
    return QJsonObject{
        {"model", model},
        {"messages", QJsonArray{QJsonObject{{"role", "system"}, {"content", "Be brief."}},
                                QJsonObject{{"role", "user"}, {"content", content}}}}};
}

QJsonArray imageContent() {
    return QJsonArray{
        QJsonObject{{"type", "text"}, {"text", "What is this?"}},
        QJsonObject{{"type", "image_url"}, {"image_url", QJsonObject{{"url", kPng.constData()}}}}};
}

QByteArray header(const Headers& headers, const QByteArray& lowerName) {
    for (const auto& [name, value] : headers)
        if (name.toLower() == lowerName)
            return value;
    return {};
}

QByteArray sseEvent(const QByteArray& type, const QByteArray& data) {
    return "event: " + type + "\ndata: " + data + "\n\n";
}

Script anthropicStream() {
    Script s;
    s.steps = {
        {0,
         sseEvent(
             "message_start",
             R"({"type":"message_start","message":{"id":"m1","usage":{"input_tokens":12,"output_tokens":1}}})")},
        {0, sseEvent("content_block_start", R"({"type":"content_block_start","index":0})")},
        {5, sseEvent("ping", R"({"type": "ping"})")},
        {0,
         sseEvent(
             "content_block_delta",
             R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello "}})")},
        {5,
         sseEvent(
             "content_block_delta",
             R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"there"}})")},
        {0, sseEvent("content_block_stop", R"({"type":"content_block_stop","index":0})")},
        {0,
         sseEvent(
             "message_delta",
             R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9}})")},
        {0, sseEvent("message_stop", R"({"type":"message_stop"})")},
    };
    return s;
}

} // namespace

class ServerProvidersTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<FakeVendor> m_local;
    std::unique_ptr<FakeVendor> m_anthropic;
    std::unique_ptr<TestServer> m_server;
    Account m_alice;

    // The deployment's file: a local server without a key, an Anthropic account, a
    // vision model, a hidden contract model and a relabelled one.
    QString writeConfig() const {
        const QString path = m_dir.filePath("server.ini");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write("[provider.local]\nkind=openai            ; a llama.cpp server\nurl=" +
                m_local->url().toUtf8() +
                "\nmax-concurrent=2\n\n"
                "[provider.claude]\nkind=anthropic\nurl=" +
                m_anthropic->url().toUtf8() +
                "\nkey-env=TEST_ANTHROPIC_KEY\n\n"
                "[model.llama3.2:3b]\nprovider=local\nupstream=llama3.2:3b-instruct\n"
                "label=\"Llama 3.2, 3B\"\ncontext=131072\n\n"
                "[model.llava]\nprovider=local\nimages=true\n\n"
                "[model.claude-sonnet]\nprovider=claude\nupstream=claude-sonnet-4-5\n"
                "label=Claude Sonnet\ncontext=200000\nimages=true\n\n"
                "[model.qwen-long]\nhidden=true\n\n"
                "[model.glm-4]\nlabel=GLM-4\n");
        return path;
    }

    QJsonObject post(const QByteArray& path, const QJsonObject& body) {
        Client c(m_server->port());
        const Reply r = c.raw(request(path, body, m_alice.token));
        QJsonObject o = r.object();
        o.insert("_status", r.status);
        return o;
    }

private slots:
    void initTestCase() {
        m_local = std::make_unique<FakeVendor>();
        m_anthropic = std::make_unique<FakeVendor>();
        quillora::server::Config config;
        QString message;
        QProcessEnvironment env;
        env.insert("TEST_ANTHROPIC_KEY", QString::fromLatin1(kAnthropicKey));
        QCOMPARE(
            quillora::server::loadConfig({"s", "--config", writeConfig()}, env, &config, &message),
            quillora::server::ConfigOutcome::Run);
        auto c = testConfig(m_dir.path());
        c.vendors = config.vendors;
        c.providerOrder = config.providerOrder;
        c.models = config.models;
        m_server = std::make_unique<TestServer>(c);
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
        m_alice = registerAndLogin(m_server->port(), "alice@example.com");
    }
    void cleanupTestCase() {
        m_server.reset();
        m_local.reset();
        m_anthropic.reset();
    }

    void catalogueInOrder() {
        Client c(m_server->port());
        QCOMPARE(c.get("/api/models").status, 401);
        const Reply r = c.get("/api/models", m_alice.token);
        QCOMPARE(r.status, 200);
        QStringList ids;
        for (const QJsonValue& m : r.array())
            ids << m["id"].toString();
        QCOMPARE(ids, (QStringList{"deepseek-chat", "deepseek-coder", "qwen-plus", "qwen-turbo",
                                   "qwen-max", "ep-20250421110600-d9fwl", "ep-20250421114411-t27l8",
                                   "ep-20250421113722-99mnm", "ep-20250421114646-l2p49",
                                   "ep-20250421114123-pjl6t", "glm-4", "glm-4-plus", "llama3.2:3b",
                                   "llava", "claude-sonnet"}));
        const QJsonArray list = r.array();
        QCOMPARE(list.at(0).toObject(), (QJsonObject{{"id", "deepseek-chat"},
                                                     {"label", "深度求索-V3"},
                                                     {"provider", "deepseek"},
                                                     {"endpoint", "/api/ai/deepseek/chat"},
                                                     {"context", 65536},
                                                     {"images", false}}));
        QCOMPARE(list.at(10).toObject().value("label"), QJsonValue("GLM-4"));
        QCOMPARE(list.at(12).toObject(), (QJsonObject{{"id", "llama3.2:3b"},
                                                      {"label", "Llama 3.2, 3B"},
                                                      {"provider", "local"},
                                                      {"endpoint", "/api/ai/chat"},
                                                      {"context", 131072},
                                                      {"images", false}}));
        QCOMPARE(list.at(14).toObject().value("images"), QJsonValue(true));
    }

    void routing_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("added model, its path")
            << QByteArray("/api/ai/chat") << "llama3.2:3b" << 200 << "";
        QTest::newRow("contract model, any-model path")
            << QByteArray("/api/ai/chat") << "glm-4" << 200 << "";
        QTest::newRow("contract path, as before")
            << QByteArray("/api/ai/glm/chat") << "glm-4" << 200 << "";
        QTest::newRow("added model on a vendor's path")
            << QByteArray("/api/ai/qwen/chat") << "llava" << 400 << "served at /api/ai/chat";
        QTest::newRow("hidden") << QByteArray("/api/ai/qwen/chat") << "qwen-long" << 400
                                << "unknown model \"qwen-long\"";
        QTest::newRow("unknown") << QByteArray("/api/ai/chat") << "gpt-9" << 400 << "unknown model";
    }
    void routing() {
        QFETCH(QByteArray, path);
        QFETCH(QString, model);
        QFETCH(int, status);
        QFETCH(QString, error);
        m_local->setMode(FakeVendor::Mode::Answer);
        const QJsonObject r = post(path, chat(model));
        QCOMPARE(r.value("_status").toInt(), status);
        QVERIFY2(r.value("error").toString().contains(error),
                 qPrintable(r.value("error").toString()));
    }

    void addedModelAnswers() {
        m_local->setMode(FakeVendor::Mode::Answer);
        const QJsonObject r = post("/api/ai/chat", chat("llama3.2:3b"));
        QCOMPARE(r.value("success"), QJsonValue(true));
        QCOMPARE(r.value("response").toString(), QString::fromUtf8(FakeVendor::kAnswer));
        const QJsonObject sent = QJsonDocument::fromJson(m_local->lastBody()).object();
        QCOMPARE(sent.value("model").toString(), QString("llama3.2:3b-instruct"));
        // No key configured: none sent, and no parameter the request did not ask for.
        QVERIFY(header(m_local->lastHeaders(), "authorization").isEmpty());
        QVERIFY(!sent.contains("temperature") && !sent.contains("max_tokens"));
    }

    void addedModelStreams() {
        Script s;
        s.steps = {{0, Script::delta("Hel")},
                   {5, Script::delta("lo")},
                   {0, Script::finish() + Script::usage(4, 2) + Script::done()}};
        m_local->setScript(s);
        Client c(m_server->port());
        c.sendOnly(request("/api/ai/chat", chat("llama3.2:3b"), m_alice.token, true));
        const StreamReply r = c.readStream();
        QCOMPARE(r.status, 200);
        QStringList pieces;
        for (const QJsonObject& d : r.data("delta"))
            pieces << d.value("text").toString();
        QCOMPARE(pieces.join(QString()), QString("Hello"));
        QCOMPARE(r.data("done").size(), 1);
        QCOMPARE(r.data("done").first().value("usage").toObject().value("total_tokens").toInt(), 6);
    }

    void parametersPassedOn_data() {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("sent");
        QTest::newRow("all three")
            << QJsonObject{{"temperature", 0.3}, {"top_p", 0.9}, {"max_tokens", 64}} << 200
            << QJsonObject{{"temperature", 0.3}, {"top_p", 0.9}, {"max_tokens", 64}};
        QTest::newRow("temperature too high")
            << QJsonObject{{"temperature", 2.5}} << 400 << QJsonObject{};
        QTest::newRow("max_tokens not an integer")
            << QJsonObject{{"max_tokens", 1.5}} << 400 << QJsonObject{};
        QTest::newRow("top_p a string") << QJsonObject{{"top_p", "0.5"}} << 400 << QJsonObject{};
    }
    void parametersPassedOn() {
        QFETCH(QJsonObject, extra);
        QFETCH(int, status);
        QFETCH(QJsonObject, sent);
        m_local->setMode(FakeVendor::Mode::Answer);
        const int before = m_local->requestCount();
        QJsonObject body = chat("llama3.2:3b");
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body.insert(it.key(), it.value());
        const QJsonObject r = post("/api/ai/chat", body);
        QCOMPARE(r.value("_status").toInt(), status);
        if (status != 200) {
            QCOMPARE(m_local->requestCount(), before);
            return;
        }
        const QJsonObject upstream = QJsonDocument::fromJson(m_local->lastBody()).object();
        for (auto it = sent.begin(); it != sent.end(); ++it)
            QCOMPARE(upstream.value(it.key()), it.value());
    }

    void images_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QJsonValue>("content");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("vision model") << "llava" << QJsonValue(imageContent()) << 200 << "";
        QTest::newRow("text-only model")
            << "llama3.2:3b" << QJsonValue(imageContent()) << 400
            << "model \"llama3.2:3b\" (Llama 3.2, 3B) does not take images";
        QTest::newRow("not an image")
            << "llava"
            << QJsonValue(QJsonArray{
                   QJsonObject{{"type", "image_url"},
                               {"image_url", QJsonObject{{"url", "data:text/html;base64,PGI+"}}}}})
            << 400 << "PNG, JPEG or WebP";
        QTest::newRow("unknown part")
            << "llava" << QJsonValue(QJsonArray{QJsonObject{{"type", "audio"}}}) << 400 << "part 0";
    }
    void images() {
        QFETCH(QString, model);
        QFETCH(QJsonValue, content);
        QFETCH(int, status);
        QFETCH(QString, error);
        m_local->setMode(FakeVendor::Mode::Answer);
        const QJsonObject r = post("/api/ai/chat", chat(model, content));
        QCOMPARE(r.value("_status").toInt(), status);
        QVERIFY2(r.value("error").toString().contains(error),
                 qPrintable(r.value("error").toString()));
        if (status != 200)
            return;
        const QJsonArray parts = QJsonDocument::fromJson(m_local->lastBody())
                                     .object()["messages"]
                                     .toArray()
                                     .last()["content"]
                                     .toArray();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(1)["image_url"]["url"].toString(), QString::fromLatin1(kPng));
    }

    // A model declared to take images, of a provider without a key: the offline model answers
    // and names the images it got, so that a deployment without keys sees them arrive.
    void offlineModelNamesTheImages() {
        QTemporaryDir dir;
        auto c = testConfig(dir.path());
        quillora::server::ModelSettings vision;
        vision.id = "qwen-vl";
        vision.provider = "qwen";
        vision.upstream = "qwen-vl-max";
        vision.label = "Qwen VL";
        vision.images = true;
        c.models.append(vision);
        TestServer server(c);
        QVERIFY2(server.ok(), qPrintable(server.error()));
        const Account bob = registerAndLogin(server.port(), "bob@example.com");
        Client client(server.port());
        const Reply r =
            client.raw(request("/api/ai/chat", chat("qwen-vl", imageContent()), bob.token));
        QCOMPARE(r.status, 200);
        const QString text = r.object().value("response").toString();
        QVERIFY2(text.contains("Offline model") &&
                     text.contains("> What is this?\n\n(1 image received: image/png, 1 KB)\n\n"),
                 qPrintable(text));
    }

    // A kept conversation may select the models the configuration adds; an unknown id is
    // still refused.
    void conversationsTakeAddedModels() {
        const QJsonObject created =
            post("/api/conversations", {{"mode", "new"}, {"models", QJsonArray{"llava", "glm-4"}}});
        QCOMPARE(created.value("_status").toInt(), 201);
        QCOMPARE(created.value("models").toArray(), (QJsonArray{"llava", "glm-4"}));
        const QJsonObject refused =
            post("/api/conversations", {{"mode", "new"}, {"models", QJsonArray{"no-such-model"}}});
        QCOMPARE(refused.value("_status").toInt(), 400);
        QVERIFY(refused.value("error").toString().contains("unknown model \"no-such-model\""));
    }

    void anthropicAnswers() {
        m_anthropic->setScript(Script::json(
            200,
            R"({"id":"m1","type":"message","role":"assistant","content":[{"type":"text","text":"Short answer."}],"stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":3}})"));
        QJsonObject body = chat("claude-sonnet", imageContent());
        body.insert("temperature", 0.5);
        const QJsonObject r = post("/api/ai/chat", body);
        QCOMPARE(r.value("response").toString(), QString("Short answer."));
        QCOMPARE(
            r.value("usage").toObject(),
            (QJsonObject{{"prompt_tokens", 10}, {"completion_tokens", 3}, {"total_tokens", 13}}));
        const Headers headers = m_anthropic->lastHeaders();
        QCOMPARE(header(headers, "x-api-key"), kAnthropicKey);
        QCOMPARE(header(headers, "anthropic-version"), QByteArray("2023-06-01"));
        QVERIFY(header(headers, "authorization").isEmpty());
        const QJsonObject sent = QJsonDocument::fromJson(m_anthropic->lastBody()).object();
        QCOMPARE(sent.value("model").toString(), QString("claude-sonnet-4-5"));
        QCOMPARE(sent.value("system").toString(), QString("Be brief."));
        QCOMPARE(sent.value("max_tokens").toInt(), 4096);
        QCOMPARE(sent.value("temperature").toDouble(), 0.5);
        const QJsonArray messages = sent.value("messages").toArray();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0)["role"].toString(), QString("user"));
        const QJsonObject image = messages.at(0)["content"].toArray().at(0).toObject();
        QCOMPARE(image["source"]["media_type"].toString(), QString("image/png"));
        QCOMPARE(image["source"]["data"].toString(), QString("iVBORw0KGgo="));
    }

    void anthropicStreams() {
        m_anthropic->setScript(anthropicStream());
        Client c(m_server->port());
        c.sendOnly(request("/api/ai/chat", chat("claude-sonnet"), m_alice.token, true));
        const StreamReply r = c.readStream();
        QCOMPARE(r.status, 200);
        QStringList pieces;
        for (const QJsonObject& d : r.data("delta"))
            pieces << d.value("text").toString();
        QCOMPARE(pieces, (QStringList{"Hello ", "there"}));
        QCOMPARE(r.data("done").size(), 1);
        QCOMPARE(r.data("done").first().value("response").toString(), QString("Hello there"));
        QCOMPARE(
            r.data("done").first().value("usage").toObject(),
            (QJsonObject{{"prompt_tokens", 12}, {"completion_tokens", 9}, {"total_tokens", 21}}));
    }

    void anthropicErrors_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("bad key")
            << Script::json(
                   401,
                   R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})")
            << 502 << "rejected the API key";
        QTest::newRow("unknown model")
            << Script::json(
                   404,
                   R"({"type":"error","error":{"type":"not_found_error","message":"model: claude-sonnet-4-5"}})")
            << 502 << "model does not exist";
        QTest::newRow("overloaded")
            << Script::json(
                   529,
                   R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")
            << 502 << "HTTP 529: Overloaded";
        Script midStream;
        midStream.steps = {
            {0, anthropicStream().steps.at(0).bytes},
            {0,
             sseEvent(
                 "error",
                 R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")}};
        QTest::newRow("error event") << midStream << 502 << "Overloaded";
    }
    void anthropicErrors() {
        QFETCH(Script, script);
        QFETCH(int, status);
        QFETCH(QString, error);
        m_anthropic->setScript(script);
        const QJsonObject r = post("/api/ai/chat", chat("claude-sonnet"));
        QCOMPARE(r.value("_status").toInt(), status);
        QCOMPARE(r.value("success"), QJsonValue(false));
        QVERIFY2(r.value("error").toString().contains(error),
                 qPrintable(r.value("error").toString()));
        QVERIFY(!r.value("error").toString().contains(QString::fromLatin1(kAnthropicKey)));
    }

    void everyProviderInStatus() {
        Client c(m_server->port());
        QStringList names;
        for (const QJsonValue& v :
             c.get("/api/vendors/status", m_alice.token).object().value("vendors").toArray())
            names << v["vendor"].toString();
        QCOMPARE(names, (QStringList{"deepseek", "qwen", "doubao", "glm", "local", "claude"}));
    }

    void checkVendorsCoversEveryModel() {
        m_local->setMode(FakeVendor::Mode::Answer);
        m_anthropic->setScript(Script::json(
            200,
            R"({"content":[{"type":"text","text":"H"}],"usage":{"input_tokens":1,"output_tokens":1}})"));
        QString out;
        QTextStream stream(&out);
        auto config = m_server->config();
        QCOMPARE(quillora::server::checkVendors(config, stream), 0);
        for (const char* line :
             {"llama3\\.2:3b +llama3\\.2:3b-instruct +local +ok",
              "claude-sonnet +claude-sonnet-4-5 +claude +ok", "llava +llava +local +ok"})
            QVERIFY2(out.contains(QRegularExpression(QLatin1String(line))), qPrintable(out));
        QVERIFY2(!out.contains("qwen-long"), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(ServerProvidersTest)
#include "tst_server_providers.moc"
