// Real vendors, as a deployment configures them: the model map, the limits
// and their fair queue, a vendor's 429, the reasons in vendors' error
// answers, the vendors' status for operators and check-vendors.
#include "server_test_support.h"

#include "vendor_check.h"

#include <QJsonArray>
#include <QTest>

using namespace qtest;
using Script = VendorScript;

namespace {

const QString kKey = QStringLiteral("sk-vendors-91ab-secret");

QByteArray chatRequest(const QByteArray& vendor, const QString& model, const QByteArray& token,
                       const QString& prompt = QStringLiteral("hello")) {
    const QByteArray body =
        QJsonDocument(QJsonObject{{"messages",
                                   QJsonArray{QJsonObject{{"role", "user"}, {"content", prompt}}}},
                                  {"model", model},
                                  {"save_to_notebook", false}})
            .toJson(QJsonDocument::Compact);
    return "POST /api/ai/" + vendor + "/chat HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           "Content-Type: application/json\r\nx-auth-token: " + token +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QString upstreamModel(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object().value("model").toString();
}

QString prompt(const QByteArray& body) {
    return QJsonDocument::fromJson(body)
        .object()
        .value("messages")
        .toArray()
        .last()
        .toObject()
        .value("content")
        .toString();
}

// An answer that takes a little while, so that requests overlap.
Script slowAnswer() {
    Script s;
    s.steps = {{15, Script::delta("ok")}, {15, Script::finish() + Script::done()}};
    return s;
}

} // namespace

class ServerVendorsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<FakeVendor> m_vendor;
    std::unique_ptr<TestServer> m_server;
    Account m_alice;
    Account m_bob;

    quillora::server::Config config() const {
        auto c = testConfig(m_dir.path());
        c.vendorTimeoutMs = 5'000;
        c.retryAfterUnitMs = 5; // "Retry-After: 1" waits 5 ms here
        for (const char* v : {"deepseek", "qwen", "doubao", "glm"}) {
            c.vendors[v].baseUrl = m_vendor->url();
            c.vendors[v].apiKey = kKey;
        }
        c.vendors["qwen"].maxConcurrent = 3;
        c.vendors["glm"].maxConcurrent = 1;
        c.findModel("qwen-max")->upstream = "qwen-max-2025-01-25";
        c.findModel("ep-20250421110600-d9fwl")->upstream = "doubao-1-5-pro-32k-250115";
        return c;
    }
    QJsonObject vendorStatus(const QString& vendor) {
        Client c(m_server->port());
        for (const QJsonValue& v :
             c.get("/api/vendors/status", m_alice.token).object().value("vendors").toArray())
            if (v["vendor"].toString() == vendor)
                return v.toObject();
        return {};
    }

private slots:
    void initTestCase() {
        m_vendor = std::make_unique<FakeVendor>();
        m_server = std::make_unique<TestServer>(config());
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
        m_alice = registerAndLogin(m_server->port(), "alice@example.com");
        m_bob = registerAndLogin(m_server->port(), "bob@example.com");
        QVERIFY(!m_alice.token.isEmpty() && !m_bob.token.isEmpty());
    }
    void cleanupTestCase() {
        m_server.reset();
        m_vendor.reset();
    }

    void modelMap_data() {
        QTest::addColumn<QByteArray>("vendor");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("upstream");
        QTest::newRow("mapped") << QByteArray("qwen") << "qwen-max"
                                << "qwen-max-2025-01-25";
        QTest::newRow("endpoint id") << QByteArray("doubao") << "ep-20250421110600-d9fwl"
                                     << "doubao-1-5-pro-32k-250115";
        QTest::newRow("not mapped: the id itself") << QByteArray("qwen") << "qwen-plus"
                                                   << "qwen-plus";
    }
    void modelMap() {
        QFETCH(QByteArray, vendor);
        QFETCH(QString, model);
        QFETCH(QString, upstream);
        m_vendor->setMode(FakeVendor::Mode::Answer);
        Client c(m_server->port());
        const Reply r = c.raw(chatRequest(vendor, model, m_alice.token));
        QCOMPARE(r.status, 200);
        QCOMPARE(upstreamModel(m_vendor->lastBody()), upstream);
        QCOMPARE(r.object().value("success"), QJsonValue(true));
    }

    void concurrencyLimitHolds() {
        m_vendor->setScript(slowAnswer());
        const int peakBefore = m_vendor->peakInFlight();
        QCOMPARE(m_vendor->inFlight(), 0);
        // Two users send thirteen requests each to a vendor that takes three at once.
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 26; ++i) {
            clients.push_back(std::make_unique<Client>(m_server->port()));
            clients.back()->sendOnly(chatRequest(
                "qwen", "qwen-turbo", (i % 2 ? m_bob : m_alice).token, QString::number(i)));
        }
        for (auto& c : clients) {
            const Reply r = c->readReply();
            QCOMPARE(r.status, 200);
            QCOMPARE(r.object().value("response").toString(), QString("ok"));
        }
        QVERIFY(peakBefore <= 3);
        QCOMPARE(m_vendor->peakInFlight(), 3);
        QCOMPARE(vendorStatus("qwen").value("running").toInt(), 0);
        QCOMPARE(vendorStatus("qwen").value("queue_length").toInt(), 0);
    }

    void usersTakeTurns() {
        // One at a time: Alice's six requests are queued when Bob's one comes.
        Script held = slowAnswer();
        held.steps.first().pauseMs = 200; // Alice's first keeps the slot a while
        m_vendor->setScripts({held, slowAnswer()});
        const int before = m_vendor->bodies().size();
        std::vector<std::unique_ptr<Client>> clients;
        auto send = [&](const Account& who, const QString& tag) {
            clients.push_back(std::make_unique<Client>(m_server->port()));
            clients.back()->sendOnly(chatRequest("glm", "glm-4", who.token, tag));
        };
        for (int i = 0; i < 6; ++i)
            send(m_alice, QStringLiteral("alice-%1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(vendorStatus("glm").value("queue_length").toInt(), 5, 5000);
        send(m_bob, QStringLiteral("bob"));
        for (auto& c : clients)
            QCOMPARE(c->readReply().status, 200);
        QStringList order;
        for (const QByteArray& body : m_vendor->bodies().mid(before))
            order << prompt(body);
        QCOMPARE(order.size(), 7);
        // Bob's turn comes right after Alice's next, not after all of hers.
        QCOMPARE(order.indexOf("bob"), 2);
        QCOMPARE(m_vendor->peakInFlight(), 3); // unchanged: never more than the limit
    }

    void rateLimitedByTheVendor_data() {
        QTest::addColumn<QList<int>>("statuses");   // the vendor's answers in turn
        QTest::addColumn<QByteArray>("retryAfter"); // the vendor's Retry-After
        QTest::addColumn<int>("status");            // the client's answer
        QTest::addColumn<int>("requests");          // that reached the vendor
        QTest::addColumn<QByteArray>("clientRetryAfter");
        QTest::newRow("retried once, then answered")
            << QList<int>{429, 200} << QByteArray("1") << 200 << 2 << QByteArray();
        QTest::newRow("retried once, then relayed")
            << QList<int>{429, 429} << QByteArray("2") << 429 << 2 << QByteArray("2");
        QTest::newRow("too long a wait: relayed at once")
            << QList<int>{429, 200} << QByteArray("30") << 429 << 1 << QByteArray("30");
    }
    void rateLimitedByTheVendor() {
        QFETCH(QList<int>, statuses);
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, status);
        QFETCH(int, requests);
        QFETCH(QByteArray, clientRetryAfter);
        QList<Script> scripts;
        for (int s : statuses)
            scripts << (s == 429 ? Script::json(429,
                                                "{\"error\":{\"message\":\"Rate limit reached\","
                                                "\"type\":\"rate_limit_error\"}}",
                                                {{"Retry-After", retryAfter}})
                                 : slowAnswer());
        m_vendor->setScripts(scripts);
        const int before = m_vendor->requestCount();
        Client c(m_server->port());
        const Reply r = c.raw(chatRequest("deepseek", "deepseek-chat", m_alice.token));
        QCOMPARE(r.status, status);
        QCOMPARE(m_vendor->requestCount() - before, requests);
        QCOMPARE(r.header("retry-after"), clientRetryAfter);
        if (status == 429)
            QCOMPARE(r.object().value("error").toString(),
                     QString("deepseek-chat: the vendor is rate-limiting this key; try again in "
                             "%1 s")
                         .arg(QString::fromLatin1(retryAfter)));
    }

    void vendorErrorReasons_data() {
        QTest::addColumn<QByteArray>("vendor");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        const QString key = QStringLiteral("the vendor rejected the API key (check the key)");
        const QString model =
            QStringLiteral("the vendor says the model does not exist (check the model map)");
        const QString balance = QStringLiteral("the vendor says the account's balance is used up");
        const QString content =
            QStringLiteral("the vendor refused the content of this conversation");
        QTest::newRow("DeepSeek: bad key")
            << QByteArray("deepseek") << "deepseek-chat" << 401
            << QByteArray("{\"error\":{\"message\":\"Authentication Fails (no such user)\","
                          "\"type\":\"authentication_error\",\"param\":null,\"code\":\"invalid_"
                          "request_error\"}}")
            << "deepseek-chat: " + key;
        QTest::newRow("DeepSeek: balance")
            << QByteArray("deepseek") << "deepseek-coder" << 402
            << QByteArray(
                   "{\"error\":{\"message\":\"Insufficient Balance\",\"type\":\"unknown_error\"}}")
            << "deepseek-coder: " + balance;
        QTest::newRow("DeepSeek: unknown model")
            << QByteArray("deepseek") << "deepseek-chat" << 400
            << QByteArray("{\"error\":{\"message\":\"Model Not "
                          "Exist\",\"type\":\"invalid_request_error\"}}")
            << "deepseek-chat: " + model;
        QTest::newRow("Qwen: unknown model")
            << QByteArray("qwen") << "qwen-max" << 404
            << QByteArray(
                   "{\"error\":{\"message\":\"The model `qwen-max-2025-01-25` does not exist "
                   "or you do not have access to it.\",\"type\":\"invalid_request_error\","
                   "\"code\":\"model_not_found\"}}")
            << "qwen-max: " + model;
        QTest::newRow("Qwen: arrears")
            << QByteArray("qwen") << "qwen-plus" << 400
            << QByteArray("{\"error\":{\"message\":\"Access denied, please make sure your account "
                          "is in good standing.\",\"type\":\"Arrearage\",\"code\":\"Arrearage\"}}")
            << "qwen-plus: " + balance;
        QTest::newRow("Qwen: content")
            << QByteArray("qwen") << "qwen-turbo" << 400
            << QByteArray(
                   "{\"error\":{\"message\":\"Input data may contain inappropriate content.\","
                   "\"type\":\"data_inspection_failed\",\"code\":\"data_inspection_failed\"}}")
            << "qwen-turbo: " + content;
        QTest::newRow("Doubao: bad key")
            << QByteArray("doubao") << "ep-20250421114411-t27l8" << 401
            << QByteArray(
                   "{\"error\":{\"code\":\"AuthenticationError\",\"message\":\"The API key in "
                   "the request is missing or invalid.\",\"type\":\"Unauthorized\"}}")
            << "ep-20250421114411-t27l8: " + key;
        QTest::newRow("Doubao: unknown endpoint")
            << QByteArray("doubao") << "ep-20250421110600-d9fwl" << 404
            << QByteArray(
                   "{\"error\":{\"code\":\"InvalidEndpointOrModel.NotFound\",\"message\":\"The "
                   "model or endpoint does not exist or you do not have access to it.\","
                   "\"type\":\"NotFound\"}}")
            << "ep-20250421110600-d9fwl: " + model;
        QTest::newRow("Doubao: overdue")
            << QByteArray("doubao") << "ep-20250421113722-99mnm" << 403
            << QByteArray(
                   "{\"error\":{\"code\":\"AccountOverdueError\",\"message\":\"The request "
                   "failed because your account has an overdue balance.\",\"type\":\"Forbidden\"}}")
            << "ep-20250421113722-99mnm: " + balance;
        QTest::newRow("Doubao: content")
            << QByteArray("doubao") << "ep-20250421114646-l2p49" << 400
            << QByteArray(
                   "{\"error\":{\"code\":\"SensitiveContentDetected\",\"message\":\"The request "
                   "failed because the input text may contain sensitive information.\","
                   "\"type\":\"BadRequest\"}}")
            << "ep-20250421114646-l2p49: " + content;
        QTest::newRow("GLM: bad key")
            << QByteArray("glm") << "glm-4" << 401
            << QByteArray("{\"error\":{\"code\":\"1002\",\"message\":\"Authorization Token非法\"}}")
            << "glm-4: " + key;
        QTest::newRow("GLM: arrears answered as 429, not retried")
            << QByteArray("glm") << "glm-4-plus" << 429
            << QByteArray(
                   "{\"error\":{\"code\":\"1113\",\"message\":\"您的账户已欠费，请充值后重试\"}}")
            << "glm-4-plus: " + balance;
        QTest::newRow("GLM: unknown model")
            << QByteArray("glm") << "glm-4" << 400
            << QByteArray(
                   "{\"error\":{\"code\":\"1211\",\"message\":\"模型不存在，请检查模型代码。\"}}")
            << "glm-4: " + model;
        QTest::newRow("GLM: content")
            << QByteArray("glm") << "glm-4" << 400
            << QByteArray("{\"error\":{\"code\":\"1301\",\"message\":"
                          "\"系统检测到输入或生成内容可能包含不安全或敏感内容\"}}")
            << "glm-4: " + content;
        QTest::newRow("anything else: the vendor's own words")
            << QByteArray("deepseek") << "deepseek-chat" << 500
            << QByteArray("{\"error\":{\"message\":\"overloaded; key " + kKey.toLatin1() + "\"}}")
            << "deepseek answered HTTP 500: overloaded; key [redacted]";
    }
    void vendorErrorReasons() {
        QFETCH(QByteArray, vendor);
        QFETCH(QString, model);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        m_vendor->setScript(Script::json(status, body));
        const int before = m_vendor->requestCount();
        Client c(m_server->port());
        const Reply r = c.raw(chatRequest(vendor, model, m_alice.token));
        QCOMPARE(r.status, 502);
        QCOMPARE(r.object().value("error").toString(), error);
        QCOMPARE(m_vendor->requestCount() - before, 1);
        // The operator's view names the last failure and when it happened.
        const QJsonObject last =
            vendorStatus(QString::fromLatin1(vendor)).value("last_error").toObject();
        QCOMPARE(last.value("message").toString(), error);
        QVERIFY(last.value("at").toString().endsWith('Z'));
    }

    void reasonInsideAStream() {
        Script s;
        s.steps = {
            {0, Script::delta("Part")},
            {0, "data: {\"error\":{\"code\":\"data_inspection_failed\",\"message\":\"Output data "
                "may contain inappropriate content.\"}}"
                "\n\n"}};
        m_vendor->setScript(s);
        Client c(m_server->port());
        QByteArray request = chatRequest("qwen", "qwen-long", m_alice.token);
        request.replace("\r\nContent-Type", "\r\nAccept: text/event-stream\r\nContent-Type");
        c.sendOnly(request);
        const StreamReply r = c.readStream();
        QCOMPARE(r.data("error").value(0).value("error").toString(),
                 QString("qwen-long: the vendor refused the content of this conversation"));
    }

    void vendorsStatus() {
        Client c(m_server->port());
        QCOMPARE(c.get("/api/vendors/status").status, 401);
        const Reply r = c.get("/api/vendors/status", m_bob.token);
        QCOMPARE(r.status, 200);
        const QJsonArray vendors = r.object().value("vendors").toArray();
        QCOMPARE(vendors.size(), 4);
        for (const QJsonValue& v : vendors) {
            QVERIFY(v["key_set"].toBool());
            QCOMPARE(v["queue_length"].toInt(), 0);
            QVERIFY(v.toObject().contains("last_error"));
        }
        QCOMPARE(vendors.at(1)["vendor"].toString(), QString("qwen"));
        QCOMPARE(vendors.at(1)["max_concurrent"].toInt(), 3);
        QVERIFY(!r.body.contains(kKey.toLatin1()));
    }

    void queueTimeOut() {
        // Another server: one request per minute to DeepSeek, a short wait allowed.
        QTemporaryDir dir;
        auto c = testConfig(dir.path());
        c.vendorTimeoutMs = 150;
        c.vendors["deepseek"].baseUrl = m_vendor->url();
        c.vendors["deepseek"].apiKey = kKey;
        c.vendors["deepseek"].maxPerMinute = 1;
        TestServer server(c);
        QVERIFY(server.ok());
        const Account a = registerAndLogin(server.port(), "carol@example.com");
        m_vendor->setMode(FakeVendor::Mode::Answer);
        Client client(server.port());
        QCOMPARE(client.raw(chatRequest("deepseek", "deepseek-chat", a.token)).status, 200);
        const int before = m_vendor->requestCount();
        const Reply r = client.raw(chatRequest("deepseek", "deepseek-coder", a.token));
        QCOMPARE(r.status, 503);
        QCOMPARE(m_vendor->requestCount(), before); // it never left the queue
        const int retryAfter = r.header("retry-after").toInt();
        QVERIFY2(retryAfter > 50 && retryAfter <= 60, r.header("retry-after").constData());
        QVERIFY2(r.object().value("error").toString().startsWith(
                     "deepseek-coder: too many requests are waiting for DeepSeek"),
                 r.body.constData());
    }

    void checkVendors() {
        FakeVendor broken;
        broken.setScript(Script::json(
            404,
            "{\"error\":{\"message\":\"The model does not exist\",\"code\":\"model_not_found\"}}"));
        m_vendor->setMode(FakeVendor::Mode::Answer);
        QTemporaryDir dir;
        auto c = testConfig(dir.path());
        for (const char* v : {"deepseek", "glm"}) {
            c.vendors[v].baseUrl = m_vendor->url();
            c.vendors[v].apiKey = kKey;
        }
        c.vendors["qwen"].baseUrl = broken.url();
        c.vendors["qwen"].apiKey = kKey;
        c.findModel("qwen-max")->upstream = "qwen-max-2025-01-25";
        QString text;
        QTextStream out(&text);
        QCOMPARE(quillora::server::checkVendors(c, out), 1);
        const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 14);
        QVERIFY(lines[0].startsWith("model"));
        auto row = [&](const QString& id) {
            for (const QString& l : lines)
                if (l.startsWith(id + ' '))
                    return l.simplified();
            return QString();
        };
        QVERIFY2(row("deepseek-chat").startsWith("deepseek-chat deepseek-chat deepseek ok ("),
                 qPrintable(row("deepseek-chat")));
        QCOMPARE(row("qwen-max"), QString("qwen-max qwen-max-2025-01-25 qwen qwen-max: the "
                                          "vendor says the model does not exist (check the "
                                          "model map)"));
        QCOMPARE(row("ep-20250421110600-d9fwl"),
                 QString("ep-20250421110600-d9fwl ep-20250421110600-d9fwl doubao offline model"));
        // One token is all a check asks for.
        QCOMPARE(QJsonDocument::fromJson(m_vendor->lastBody()).object().value("max_tokens"),
                 QJsonValue(1));
        QVERIFY(!text.contains(kKey));

        c.vendors["qwen"].apiKey.clear();
        QString fine;
        QTextStream fineOut(&fine);
        QCOMPARE(quillora::server::checkVendors(c, fineOut), 0);
    }
};

QTEST_GUILESS_MAIN(ServerVendorsTest)
#include "tst_server_vendors.moc"
