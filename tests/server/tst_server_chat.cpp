// Chat through a fake vendor on loopback and through the offline model.
#include "server_test_support.h"

#include <catalogue/builtin_models.h>

#include <QJsonArray>
#include <QTest>

using namespace qtest;

namespace {
const QString kKey = QStringLiteral("sk-test-4f1d9c-secret");
}

class ServerChatTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<FakeVendor> m_vendor;
    std::unique_ptr<TestServer> m_server;
    Account m_account;

    static QJsonObject chatBody(const QString& model, const QJsonArray& messages) {
        return {{"messages", messages}, {"model", model}, {"save_to_notebook", false}};
    }
    static QJsonArray conversation() {
        return {QJsonObject{{"role", "system"}, {"content", "You are a helpful assistant."}},
                QJsonObject{{"role", "user"}, {"content", "first question"}},
                QJsonObject{{"role", "system"}, {"content", "first answer"}},
                QJsonObject{{"role", "user"}, {"content", "second question"}}};
    }
    Reply ask(const QString& vendor, const QString& model) {
        Client c(m_server->port());
        return c.post("/api/ai/" + vendor.toLatin1() + "/chat", chatBody(model, conversation()),
                      m_account.token);
    }

private slots:
    void initTestCase() {
        m_vendor = std::make_unique<FakeVendor>();
        m_vendor->echoKey = kKey;
        auto config = testConfig(m_dir.path());
        config.vendorTimeoutMs = 300; // the vendor's silence test waits this long, not 60 s
        config.vendors["deepseek"].baseUrl = m_vendor->url();
        config.vendors["deepseek"].apiKey = kKey;
        // A configured vendor that nobody listens for.
        config.vendors["glm"].baseUrl = QStringLiteral("http://127.0.0.1:9/chat/completions");
        config.vendors["glm"].apiKey = kKey;
        m_server = std::make_unique<TestServer>(config);
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
        m_account = registerAndLogin(m_server->port(), "chat@example.com");
        QVERIFY(!m_account.token.isEmpty());
    }
    void cleanupTestCase() {
        m_server.reset();
        m_vendor.reset();
    }

    void forwardsToTheVendor() {
        m_vendor->setMode(FakeVendor::Mode::Answer);
        const Reply r = ask("deepseek", "deepseek-coder");
        QCOMPARE(r.status, 200);
        const QJsonObject o = r.object();
        QCOMPARE(o.value("success"), QJsonValue(true));
        QCOMPARE(o.value("response").toString(), QString::fromUtf8(FakeVendor::kAnswer));
        QCOMPARE(
            o.value("usage").toObject(),
            QJsonObject({{"prompt_tokens", 11}, {"completion_tokens", 7}, {"total_tokens", 18}}));

        QByteArray authorization;
        for (const auto& [name, value] : m_vendor->lastHeaders())
            if (name == "authorization")
                authorization = value;
        QCOMPARE(authorization, "Bearer " + kKey.toLatin1());
        const QJsonObject upstream = QJsonDocument::fromJson(m_vendor->lastBody()).object();
        QCOMPARE(upstream.value("model").toString(), QString("deepseek-coder"));
        QStringList roles;
        for (const QJsonValue& m : upstream.value("messages").toArray())
            roles << m.toObject().value("role").toString();
        // Earlier answers arrive as "system" and go upstream as "assistant".
        QCOMPARE(roles, QStringList({"system", "user", "assistant", "user"}));
        QCOMPARE(upstream.value("messages").toArray().at(2).toObject().value("content").toString(),
                 QString("first answer"));
    }

    void upstreamFailures_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("vendor answers 500")
            << int(FakeVendor::Mode::Status500) << "deepseek" << 502 << "500";
        QTest::newRow("vendor slower than the time-out")
            << int(FakeVendor::Mode::Silent) << "deepseek" << 504 << "did not answer";
        QTest::newRow("malformed reply")
            << int(FakeVendor::Mode::Malformed) << "deepseek" << 502 << "malformed";
        QTest::newRow("vendor unreachable")
            << int(FakeVendor::Mode::Answer) << "glm" << 502 << "cannot reach";
    }
    void upstreamFailures() {
        QFETCH(int, mode);
        QFETCH(QString, vendor);
        QFETCH(int, status);
        QFETCH(QString, mentions);
        m_vendor->setMode(FakeVendor::Mode(mode));
        Client c(m_server->port());
        const QByteArray path = "/api/ai/" + vendor.toLatin1() + "/chat";
        const Reply r =
            c.post(path, chatBody(vendor == "glm" ? "glm-4" : "deepseek-chat", conversation()),
                   m_account.token);
        QCOMPARE(r.status, status);
        QCOMPARE(r.object().value("success"), QJsonValue(false));
        const QString error = r.object().value("error").toString();
        QVERIFY2(error.contains(mentions), qPrintable(error));
        QVERIFY2(!r.body.contains(kKey.toLatin1()), r.body.constData());
        // The connection that waited for the late answer stays usable.
        m_vendor->setMode(FakeVendor::Mode::Answer);
        QCOMPARE(c.post("/api/ai/deepseek/chat", chatBody("deepseek-chat", conversation()),
                        m_account.token)
                     .status,
                 200);
        QVERIFY(c.isConnected());
    }

    void thirteenAtOnce() {
        m_vendor->setMode(FakeVendor::Mode::Answer);
        const auto& models = quillora::catalogue::builtinModels();
        std::vector<std::unique_ptr<Client>> clients;
        // All thirteen requests are on the wire before any answer is read.
        for (const auto& m : models) {
            clients.push_back(std::make_unique<Client>(m_server->port()));
            const QByteArray body =
                QJsonDocument(chatBody(m.id, conversation())).toJson(QJsonDocument::Compact);
            clients.back()->sendOnly(
                "POST /api/ai/" + QByteArray(m.vendor) +
                "/chat HTTP/1.1\r\nContent-Type: application/json\r\nx-auth-token: " +
                m_account.token + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\n\r\n" + body);
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            const Reply r = clients[i]->readReply();
            const bool expectOk =
                QByteArray(models[int(i)].vendor) != "glm"; // glm points at a closed port
            QVERIFY2(r.status == (expectOk ? 200 : 502), models[int(i)].id);
            if (expectOk)
                QVERIFY2(r.object()
                             .value("response")
                             .toString()
                             .contains(QString::fromLatin1(models[int(i)].vendor) == "deepseek"
                                           ? QString("Vendor answer")
                                           : QString(models[int(i)].id)),
                         models[int(i)].id);
        }
    }
};

QTEST_GUILESS_MAIN(ServerChatTest)
#include "tst_server_chat.moc"
