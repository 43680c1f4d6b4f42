// The endpoints over real HTTP against the server on a free loopback port,
// on SQLite or on PostgreSQL (QUILLORA_TEST_DB=postgres).
#include "auth.h"
#include "server_test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace qtest;

class ServerApiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PostgresDatabase> m_pg;
    std::unique_ptr<TestServer> m_server;
    int m_serial = 0;

    quint16 port() const { return m_server->port(); }
    QString newEmail() { return QStringLiteral("user%1@example.com").arg(++m_serial); }
    Account newAccount() { return registerAndLogin(port(), newEmail()); }

    qint64 createNotebook(const Account& a, const QString& name) {
        Client c(port());
        const Reply r =
            c.post("/api/notebooks/create", {{"user_id", a.id}, {"name", name}}, a.token);
        return r.status == 201 ? r.object().value("id").toInteger() : 0;
    }
    Reply addEntry(const Account& a, qint64 notebook, const QString& prompt, const QString& answer,
                   const QString& api = "deepseek-chat") {
        Client c(port());
        return c.post("/api/notebooks/entry/add",
                      {{"notebook_id", notebook},
                       {"api_name", api},
                       {"prompt", prompt},
                       {"answer", answer},
                       {"timestampmillisasid", qint64(1745204760000)}},
                      a.token);
    }
    Reply search(const Account& a, const QByteArray& encodedKeyword, int page = 1,
                 int pageSize = 6) {
        Client c(port());
        return c.get("/api/notebooks/users/" + QByteArray::number(a.id) + "/search/" +
                         encodedKeyword + "?page=" + QByteArray::number(page) +
                         "&pageSize=" + QByteArray::number(pageSize),
                     a.token);
    }
    int entriesOf(const Account& a, qint64 notebook) {
        Client c(port());
        return c.get("/api/notebooks/entries/" + QByteArray::number(notebook), a.token)
            .object()
            .value("pagination")
            .toObject()
            .value("total")
            .toInt(-1);
    }
    static QStringList prompts(const Reply& r) {
        QStringList out;
        for (const QJsonValue& v : r.object().value("results").toArray())
            out << v.toObject().value("prompt").toString();
        return out;
    }

private slots:
    void initTestCase() {
        m_dir = std::make_unique<QTemporaryDir>();
        QString database;
        if (qEnvironmentVariable("QUILLORA_TEST_DB") == QLatin1String("postgres")) {
            m_pg = std::make_unique<PostgresDatabase>();
            if (m_pg->url().isEmpty())
                QSKIP(qPrintable(QStringLiteral("PostgreSQL tests skipped: ") + m_pg->problem()));
            database = m_pg->url();
        }
        auto config = testConfig(m_dir->path(), database);
        config.loginMaxFailuresPerPair = 3;
        config.loginMaxFailuresPerAddress = 1000;
        config.maxBodyBytes = 1024 * 1024;
        m_server = std::make_unique<TestServer>(config);
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
    }
    void cleanupTestCase() {
        m_server.reset();
        m_pg.reset();
    }

    void healthAndUnknownRoutes() {
        Client c(port());
        QCOMPARE(c.get("/healthz").status, 200);
        const Reply missing = c.get("/api/nothing/here");
        QCOMPARE(missing.status, 404);
        QVERIFY(missing.object().value("error").isString());
        const Reply wrongMethod = c.request("PUT", "/api/auth/login", "{}");
        QCOMPARE(wrongMethod.status, 405);
        QCOMPARE(wrongMethod.header("allow"), QByteArray("POST"));
        // The same connection keeps serving after errors.
        QCOMPARE(c.get("/healthz").status, 200);
    }

    void registration_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("valid")
            << QByteArray(R"({"username":"r1@x.org","email":"r1@x.org","password":"secret"})")
            << 201;
        QTest::newRow("taken")
            << QByteArray(R"({"username":"r1@x.org","email":"r1@x.org","password":"other"})")
            << 409;
        QTest::newRow("taken, other case")
            << QByteArray(R"({"username":"R1@X.org","email":"R1@X.org","password":"x"})") << 409;
        QTest::newRow("domain without dot")
            << QByteArray(R"({"username":"r2@localhost","email":"r2@localhost","password":"x"})")
            << 201;
        QTest::newRow("missing password")
            << QByteArray(R"({"username":"r3@x.org","email":"r3@x.org"})") << 400;
        QTest::newRow("empty password")
            << QByteArray(R"({"username":"r3@x.org","email":"r3@x.org","password":""})") << 400;
        QTest::newRow("password not a string")
            << QByteArray(R"({"username":"r3@x.org","email":"r3@x.org","password":123})") << 400;
        QTest::newRow("email missing") << QByteArray(R"({"password":"x"})") << 400;
        QTest::newRow("email not an address")
            << QByteArray(R"({"email":"no at sign","password":"x"})") << 400;
        QTest::newRow("email too long")
            << QByteArray("{\"email\":\"" + QByteArray(300, 'a') + "@x.org\",\"password\":\"x\"}")
            << 400;
        QTest::newRow("password too long")
            << QByteArray("{\"email\":\"r4@x.org\",\"password\":\"" + QByteArray(2000, 'p') + "\"}")
            << 400;
        QTest::newRow("malformed JSON") << QByteArray(R"({"email":"r5@x.org",)") << 400;
        QTest::newRow("array body") << QByteArray(R"(["r5@x.org"])") << 400;
        QTest::newRow("empty body") << QByteArray("") << 400;
    }
    void registration() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        Client c(port());
        const Reply r =
            c.request("POST", "/api/auth/register", body, {{"Content-Type", "application/json"}});
        QCOMPARE(r.status, status);
        if (status >= 400)
            QVERIFY(!r.object().value("error").toString().isEmpty());
    }

    void loginAndToken() {
        const QString email = newEmail();
        Client c(port());
        QCOMPARE(c.post("/api/auth/register",
                        {{"username", email}, {"email", email}, {"password", "right"}})
                     .status,
                 201);
        const Reply ok = c.post("/api/auth/login", {{"email", email}, {"password", "right"}});
        QCOMPARE(ok.status, 200);
        const QByteArray token = ok.object().value("token").toString().toLatin1();
        const QList<QByteArray> parts = token.split('.');
        QCOMPARE(parts.size(), 3);
        const QJsonObject header =
            QJsonDocument::fromJson(QByteArray::fromBase64(parts[0], QByteArray::Base64UrlEncoding))
                .object();
        const QJsonObject payload =
            QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding))
                .object();
        QCOMPARE(header.value("alg").toString(), QString("HS256"));
        QVERIFY(payload.value("id").toInteger() > 0);
        QCOMPARE(payload.value("exp").toInteger() - payload.value("iat").toInteger(),
                 qint64(7) * 86400);

        const Reply wrong = c.post("/api/auth/login", {{"email", email}, {"password", "wrong"}});
        const Reply unknown =
            c.post("/api/auth/login", {{"email", "nobody@example.com"}, {"password", "right"}});
        QCOMPARE(wrong.status, 401);
        QCOMPARE(unknown.status, 401);
        QCOMPARE(wrong.object().value("error"), unknown.object().value("error"));
        QCOMPARE(c.post("/api/auth/login", {{"email", email}}).status, 400);
        QCOMPARE(c.post("/api/auth/login", {{"email", email}, {"password", false}}).status, 400);
    }

    void loginRateLimit() {
        const QString email = newEmail();
        Client c(port());
        QCOMPARE(c.post("/api/auth/register", {{"email", email}, {"password", "right"}}).status,
                 201);
        // Successful logins do not count towards the limit.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(c.post("/api/auth/login", {{"email", email}, {"password", "right"}}).status,
                     200);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(c.post("/api/auth/login", {{"email", email}, {"password", "wrong"}}).status,
                     401);
        const Reply blocked = c.post("/api/auth/login", {{"email", email}, {"password", "right"}});
        QCOMPARE(blocked.status, 429);
        QVERIFY(!blocked.header("retry-after").isEmpty());
        QVERIFY(blocked.object().value("error").isString());
        // Another address is not affected.
        const Account other = newAccount();
        QVERIFY(!other.token.isEmpty());
    }

    void tokenChecks() {
        const Account a = newAccount();
        const QByteArray path = "/api/notebooks/" + QByteArray::number(a.id);
        QFile secretFile(m_server->config().jwtSecretFile);
        QVERIFY(secretFile.open(QIODevice::ReadOnly));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(secretFile.fileName()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        const quillora::server::TokenSigner signer(
            QByteArray::fromBase64(secretFile.readAll().trimmed()), tokenDatabaseId(a.token));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QList<QByteArray> parts = a.token.split('.');
        auto b64 = [](const QByteArray& s) {
            return s.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };

        Client c(port());
        QCOMPARE(c.get(path, a.token).status, 200);
        const QList<QPair<const char*, QByteArray>> bad{
            {"missing", QByteArray()},
            {"garbage", "not-a-token"},
            {"expired", signer.sign(a.id, now - 100, now - 1)},
            {"alg none", b64(R"({"alg":"none","typ":"JWT"})") + '.' + parts[1] + '.'},
            {"alg HS512", b64(R"({"alg":"HS512","typ":"JWT"})") + '.' + parts[1] + '.' + parts[2]},
            {"payload changed", parts[0] + '.' +
                                    b64("{\"id\":" + QByteArray::number(a.id + 1) +
                                        ",\"iat\":1,\"exp\":99999999999}") +
                                    '.' + parts[2]},
            {"other secret",
             quillora::server::TokenSigner(QByteArray(32, 'k'), tokenDatabaseId(a.token))
                 .sign(a.id, now, now + 100)},
        };
        for (const auto& [name, token] : bad) {
            const Reply r = c.request(
                "GET", path, {}, token.isNull() ? Headers{} : Headers{{"x-auth-token", token}});
            QVERIFY2(r.status == 401, name);
            QVERIFY2(r.object().value("error").isString(), name);
        }
        QCOMPARE(c.get(path, signer.sign(a.id, now, now + 60)).status, 200);
    }

    // A correctly signed token of a user that does not exist (an account
    // removed from the database) is refused on every endpoint.
    void tokensOfUnknownUsersRefused() {
        const Account a = newAccount();
        QFile secretFile(m_server->config().jwtSecretFile);
        QVERIFY(secretFile.open(QIODevice::ReadOnly));
        const quillora::server::TokenSigner signer(
            QByteArray::fromBase64(secretFile.readAll().trimmed()), tokenDatabaseId(a.token));
        const qint64 ghost = a.id + 100'000;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QByteArray token = signer.sign(ghost, now, now + 600);
        const QByteArray id = QByteArray::number(ghost);
        const QByteArray body = R"({"user_id":)" + id +
                                R"(,"name":"n","notebook_id":1,"api_name":"a","prompt":"p",)"
                                R"("answer":"x","model":"qwen-plus","messages":[{"role":"user",)"
                                R"("content":"hi"}]})";
        const QList<QPair<QByteArray, QByteArray>> requests{
            {"GET", "/api/notebooks/" + id},
            {"POST", "/api/notebooks/create"},
            {"DELETE", "/api/notebooks/1"},
            {"POST", "/api/notebooks/entry/add"},
            {"DELETE", "/api/notebooks/entry/1"},
            {"GET", "/api/notebooks/entries/1"},
            {"GET", "/api/notebooks/users/" + id + "/search/x"},
            {"POST", "/api/ai/qwen/chat"},
        };
        for (const auto& [method, target] : requests) {
            Client c(port());
            const Reply r = c.request(method, target, method == "POST" ? body : QByteArray(),
                                      {{"x-auth-token", token}});
            QVERIFY2(r.status == 401, qPrintable(method + ' ' + target));
        }
        // The same signer's token for the real user works.
        QCOMPARE(Client(port())
                     .get("/api/notebooks/" + QByteArray::number(a.id),
                          signer.sign(a.id, now, now + 600))
                     .status,
                 200);
    }

    // NUL characters (escaped or raw) and unpaired surrogates are refused
    // with 400 naming the member, the same on every database; a proper
    // surrogate pair is stored and read back as sent.
    void textThatCannotBeStoredRefused() {
        const Account a = newAccount();
        const qint64 nb = createNotebook(a, "texts");
        const QList<QByteArray> bad{"a\\u0000b", "a\\ud800b", "\\udc00", "x\\ud83d",
                                    QByteArray("a\0b", 3)};
        struct Target {
            const char* path;
            const char* member;
            QByteArray body; // %1 stands for the text
        };
        const QList<Target> targets{
            {"/api/notebooks/create", "name",
             R"({"user_id":)" + QByteArray::number(a.id) + R"(,"name":"%1"})"},
            {"/api/notebooks/entry/add", "prompt",
             R"({"notebook_id":)" + QByteArray::number(nb) +
                 R"(,"api_name":"a","prompt":"%1","answer":"x"})"},
            {"/api/notebooks/entry/add", "answer",
             R"({"notebook_id":)" + QByteArray::number(nb) +
                 R"(,"api_name":"a","prompt":"p","answer":"%1"})"},
            {"/api/notebooks/entry/add", "api_name",
             R"({"notebook_id":)" + QByteArray::number(nb) +
                 R"(,"api_name":"%1","prompt":"p","answer":"x"})"},
            {"/api/ai/qwen/chat", "content",
             R"({"model":"qwen-plus","messages":[{"role":"user","content":"%1"}]})"},
            {"/api/auth/register", "email", R"({"email":"%1@x.org","password":"pw"})"},
        };
        for (const Target& t : targets) {
            for (const QByteArray& text : bad) {
                QByteArray body = t.body;
                body.replace("%1", text);
                Client c(port());
                const Reply r =
                    c.request("POST", t.path, body,
                              {{"Content-Type", "application/json"}, {"x-auth-token", a.token}});
                const QString what = QString::fromLatin1(t.path) + QLatin1Char(' ') +
                                     QString::fromLatin1(text.toHex());
                QVERIFY2(r.status == 400, qPrintable(what));
                QVERIFY2(r.object().value("error").toString().contains(
                             QStringLiteral("\"%1\"").arg(QLatin1String(t.member))),
                         qPrintable(what + QLatin1Char(' ') + QString::fromUtf8(r.body)));
            }
        }
        QCOMPARE(entriesOf(a, nb), 0);
        const QString pair = QStringLiteral("a\U0001F600b");
        QCOMPARE(addEntry(a, nb, pair, pair).status, 201);
        Client c(port());
        const Reply page = c.get("/api/notebooks/entries/" + QByteArray::number(nb), a.token);
        const QJsonObject entry = page.object().value("results").toArray().first().toObject();
        QCOMPARE(entry.value("prompt").toString(), pair);
        QCOMPARE(entry.value("answer").toString(), pair);
    }

    void notebooks() {
        const Account a = newAccount();
        Client c(port());
        const QByteArray list = "/api/notebooks/" + QByteArray::number(a.id);
        QCOMPARE(c.get(list, a.token).array().size(), 0);
        const Reply created = c.post("/api/notebooks/create",
                                     {{"user_id", a.id}, {"name", " Physics 物理 "}}, a.token);
        QCOMPARE(created.status, 201);
        const QJsonObject nb = created.object();
        QCOMPARE(nb.value("name").toString(), QString(" Physics 物理 "));
        static const QRegularExpression iso(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
        QVERIFY2(iso.match(nb.value("created_at").toString()).hasMatch(),
                 qPrintable(nb.value("created_at").toString()));
        const qint64 second = createNotebook(a, "Second");
        const QJsonArray all = c.get(list, a.token).array();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.at(0).toObject().value("id").toInteger(), second); // newest first
        QCOMPARE(all.at(1).toObject().value("id").toInteger(), nb.value("id").toInteger());

        const QList<QPair<const char*, QJsonObject>> invalid{
            {"empty name", {{"user_id", a.id}, {"name", "  "}}},
            {"name missing", {{"user_id", a.id}}},
            {"name not a string", {{"user_id", a.id}, {"name", 5}}},
            {"user_id a string", {{"user_id", QString::number(a.id)}, {"name", "x"}}},
            {"user_id fractional", {{"user_id", 1.5}, {"name", "x"}}},
            {"name too long", {{"user_id", a.id}, {"name", QString(201, 'n')}}},
        };
        for (const auto& [name, body] : invalid)
            QVERIFY2(c.post("/api/notebooks/create", body, a.token).status == 400, name);

        QCOMPARE(c.del("/api/notebooks/" + QByteArray::number(second), a.token).status, 200);
        QCOMPARE(c.del("/api/notebooks/" + QByteArray::number(second), a.token).status, 404);
        QCOMPARE(c.del("/api/notebooks/abc", a.token).status, 400);
        QCOMPARE(c.get("/api/notebooks/-1", a.token).status, 400);
        QCOMPARE(c.get(list, a.token).array().size(), 1);
    }

    void entriesAndPages() {
        const Account a = newAccount();
        const qint64 nb = createNotebook(a, "Paged");
        Client c(port());
        const QByteArray base = "/api/notebooks/entries/" + QByteArray::number(nb);
        const Reply empty = c.get(base + "?page=1&pageSize=6", a.token);
        QCOMPARE(empty.status, 200);
        QCOMPARE(empty.object().value("results").toArray().size(), 0);
        QCOMPARE(empty.object().value("pagination").toObject().value("totalPages").toInt(), 1);
        QCOMPARE(empty.object().value("pagination").toObject().value("total").toInt(), 0);

        const Reply first = addEntry(a, nb, "p0", "a0");
        QCOMPARE(first.status, 201);
        const QJsonObject e = first.object();
        QCOMPARE(e.value("notebook_id").toInteger(), nb);
        QCOMPARE(e.value("api_name").toString(), QString("deepseek-chat"));
        QCOMPARE(e.value("timestampmillisasid").toInteger(), qint64(1745204760000));
        QVERIFY(e.value("id").toInteger() > 0);
        for (int i = 1; i < 13; ++i)
            QCOMPARE(
                addEntry(a, nb, QStringLiteral("p%1").arg(i), QStringLiteral("a%1").arg(i)).status,
                201);
        // A record without a time stamp (sent as null) is stored too.
        QCOMPARE(c.post("/api/notebooks/entry/add",
                        {{"notebook_id", nb},
                         {"api_name", "glm-4"},
                         {"prompt", "p13"},
                         {"answer", "a13"},
                         {"timestampmillisasid", QJsonValue()}},
                        a.token)
                     .status,
                 201);

        const Reply page1 = c.get(base + "?page=1&pageSize=6", a.token);
        QCOMPARE(prompts(page1), QStringList({"p13", "p12", "p11", "p10", "p9", "p8"}));
        const QJsonObject pg = page1.object().value("pagination").toObject();
        QCOMPARE(pg.value("page").toInt(), 1);
        QCOMPARE(pg.value("pageSize").toInt(), 6);
        QCOMPARE(pg.value("total").toInt(), 14);
        QCOMPARE(pg.value("totalPages").toInt(), 3);
        QCOMPARE(prompts(c.get(base + "?page=3&pageSize=6", a.token)), QStringList({"p1", "p0"}));
        QCOMPARE(prompts(c.get(base + "?page=4&pageSize=6", a.token)), QStringList());
        QCOMPARE(prompts(c.get(base, a.token)).size(), 6); // defaults
        const Reply capped = c.get(base + "?page=1&pageSize=100000", a.token);
        QCOMPARE(capped.object().value("pagination").toObject().value("pageSize").toInt(), 100);
        QCOMPARE(prompts(capped).size(), 14);
        for (const char* q :
             {"?page=0", "?page=-1", "?page=x", "?pageSize=0", "?page=1.5", "?page="})
            QVERIFY2(c.get(base + q, a.token).status == 400, q);

        const QList<QPair<const char*, QJsonObject>> invalid{
            {"notebook_id missing", {{"api_name", "m"}, {"prompt", "p"}, {"answer", "a"}}},
            {"notebook_id string",
             {{"notebook_id", "1"}, {"api_name", "m"}, {"prompt", "p"}, {"answer", "a"}}},
            {"prompt missing", {{"notebook_id", nb}, {"api_name", "m"}, {"answer", "a"}}},
            {"answer number",
             {{"notebook_id", nb}, {"api_name", "m"}, {"prompt", "p"}, {"answer", 3}}},
            {"api_name null",
             {{"notebook_id", nb}, {"api_name", QJsonValue()}, {"prompt", "p"}, {"answer", "a"}}},
            {"stamp string",
             {{"notebook_id", nb},
              {"api_name", "m"},
              {"prompt", "p"},
              {"answer", "a"},
              {"timestampmillisasid", "x"}}},
            {"answer too long",
             {{"notebook_id", nb},
              {"api_name", "m"},
              {"prompt", "p"},
              {"answer", QString(200001, 'a')}}},
        };
        for (const auto& [name, body] : invalid)
            QVERIFY2(c.post("/api/notebooks/entry/add", body, a.token).status == 400, name);
        QCOMPARE(
            c.post("/api/notebooks/entry/add",
                   {{"notebook_id", 999999}, {"api_name", "m"}, {"prompt", "p"}, {"answer", "a"}},
                   a.token)
                .status,
            404);

        const qint64 id = e.value("id").toInteger();
        QCOMPARE(c.del("/api/notebooks/entry/" + QByteArray::number(id), a.token).status, 200);
        const Reply again = c.del("/api/notebooks/entry/" + QByteArray::number(id), a.token);
        QCOMPARE(again.status, 404);
        QVERIFY(again.object().value("error").isString());
        QCOMPARE(
            c.get(base, a.token).object().value("pagination").toObject().value("total").toInt(),
            13);
        QCOMPARE(c.get("/api/notebooks/entries/999999", a.token).status, 404);
    }

    void deletingNotebookDeletesEntries() {
        const Account a = newAccount();
        const qint64 keep = createNotebook(a, "keep");
        const qint64 drop = createNotebook(a, "drop");
        const qint64 doomed =
            addEntry(a, drop, "zebra doomed", "gone").object().value("id").toInteger();
        QCOMPARE(addEntry(a, keep, "zebra kept", "stays").status, 201);
        Client c(port());
        QCOMPARE(c.del("/api/notebooks/" + QByteArray::number(drop), a.token).status, 200);
        QCOMPARE(c.del("/api/notebooks/entry/" + QByteArray::number(doomed), a.token).status, 404);
        QCOMPARE(prompts(search(a, "zebra")), QStringList({"zebra kept"}));
        QCOMPARE(c.get("/api/notebooks/entries/" + QByteArray::number(drop), a.token).status, 404);
    }

    void searching_data() {
        QTest::addColumn<QByteArray>("keyword");   // as the client encodes it
        QTest::addColumn<QStringList>("expected"); // prompts, newest first
        QTest::newRow("one Latin letter, other case")
            << QByteArray("Q") << QStringList({"s5", "s4", "s1"});
        QTest::newRow("two letters") << QByteArray("qU") << QStringList({"s5", "s4", "s1"});
        QTest::newRow("word, mixed case") << QByteArray("QuAnTuM") << QStringList({"s1"});
        QTest::newRow("one Chinese character") << QByteArray("%E7%9F%A9") << QStringList({"s2"});
        QTest::newRow("two Chinese characters")
            << QByteArray("%E7%9F%A9%E9%98%B5") << QStringList({"s2"});
        QTest::newRow("three Chinese characters")
            << QByteArray("%E7%9A%84%E7%89%B9%E5%BE%81") << QStringList({"s2"});
        QTest::newRow("percent is literal") << QByteArray("50%25") << QStringList({"s3"});
        QTest::newRow("percent alone") << QByteArray("%25") << QStringList({"s3"});
        QTest::newRow("underscore is literal") << QByteArray("a_b") << QStringList({"s3"});
        QTest::newRow("underscore alone") << QByteArray("_") << QStringList({"s3"});
        QTest::newRow("slash inside the keyword") << QByteArray("x%2Fy") << QStringList({"s4"});
        QTest::newRow("blank and slash") << QByteArray("1%2F2%20cup") << QStringList({"s4"});
        QTest::newRow("double quote") << QByteArray("%22quoted%22") << QStringList({"s4"});
        QTest::newRow("single quote") << QByteArray("it's") << QStringList({"s4"});
        QTest::newRow("search syntax is literal")
            << QByteArray("NEAR(a%20b)") << QStringList({"s5"});
        QTest::newRow("star") << QByteArray("*") << QStringList({"s5"});
        QTest::newRow("found in the answer") << QByteArray("eigen") << QStringList({"s2"});
        QTest::newRow("not across prompt and answer") << QByteArray("s1quantum") << QStringList();
        QTest::newRow("no match") << QByteArray("zzzz") << QStringList();
        QTest::newRow("no match, one letter") << QByteArray("%C3%B8") << QStringList();
    }
    void searching() {
        QFETCH(QByteArray, keyword);
        QFETCH(QStringList, expected);
        static Account a;
        if (a.token.isEmpty()) {
            a = newAccount();
            const qint64 n1 = createNotebook(a, "one");
            const qint64 n2 = createNotebook(a, "two");
            addEntry(a, n1, "s1", "Quantum mechanics \\(\\hbar\\)");
            addEntry(a, n2, "s2", "矩阵的特征值 (eigenvalues)");
            addEntry(a, n1, "s3", "50% of a_b");
            addEntry(a, n2, "s4", "x/y, 1/2 cup, \"quoted\", it's");
            addEntry(a, n1, "s5", "NEAR(a b) * query");
            // Another user's matching entry is never found.
            const Account other = newAccount();
            addEntry(other, createNotebook(other, "theirs"), "other",
                     "quantum 矩阵 50% a_b x/y NEAR(a b) *");
        }
        const Reply r = search(a, keyword);
        QCOMPARE(r.status, 200);
        QCOMPARE(prompts(r), expected);
        QCOMPARE(r.object().value("pagination").toObject().value("total").toInt(), expected.size());
        QCOMPARE(r.object().value("pagination").toObject().value("totalPages").toInt(), 1);
    }

    // Search results are remembered per keyword until the user's entries
    // change; every kind of write must make the next search see it, for
    // both search indexes (short and long keywords).
    void searchFollowsWrites() {
        const Account a = newAccount();
        const Account b = newAccount();
        const qint64 n1 = createNotebook(a, "one");
        const qint64 n2 = createNotebook(a, "two");
        const QList<QByteArray> keywords{"zebra", "ZE", "z", "%E6%96%91%E9%A9%AC"}; // 斑马
        auto expectEverywhere = [&](const QStringList& expected, const char* step) {
            for (const QByteArray& k : keywords) {
                const Reply r = search(a, k);
                QVERIFY2(r.status == 200, step);
                QVERIFY2(prompts(r) == expected,
                         qPrintable(QStringLiteral("%1, %2: got %3")
                                        .arg(step, k, prompts(r).join(QLatin1Char(',')))));
                QCOMPARE(r.object().value("pagination").toObject().value("total").toInt(),
                         expected.size());
            }
        };
        expectEverywhere({}, "nothing yet");
        const qint64 w1 = addEntry(a, n1, "w1 zebra 斑马", "x").object().value("id").toInteger();
        expectEverywhere({"w1 zebra 斑马"}, "first entry");
        addEntry(a, n2, "w2", "a Zebra, 斑马").object().value("id").toInteger();
        expectEverywhere({"w2", "w1 zebra 斑马"}, "second entry");
        // Another user's writes neither show up nor disturb.
        addEntry(b, createNotebook(b, "b"), "theirs zebra 斑马", "x");
        expectEverywhere({"w2", "w1 zebra 斑马"}, "another user's entry");
        Client c(port());
        QCOMPARE(c.del("/api/notebooks/entry/" + QByteArray::number(w1), a.token).status, 200);
        expectEverywhere({"w2"}, "entry deleted");
        addEntry(a, n1, "w3 zebra 斑马", "x");
        expectEverywhere({"w3 zebra 斑马", "w2"}, "third entry");
        QCOMPARE(c.del("/api/notebooks/" + QByteArray::number(n2), a.token).status, 200);
        expectEverywhere({"w3 zebra 斑马"}, "notebook deleted");
        // Pages of a remembered list, and the total after one more write.
        for (int i = 0; i < 5; ++i)
            addEntry(a, n1, QStringLiteral("p%1 zebra 斑马").arg(i), "x");
        QCOMPARE(prompts(search(a, "zebra", 2, 2)),
                 QStringList({"p2 zebra 斑马", "p1 zebra 斑马"}));
        QCOMPARE(prompts(search(a, "zebra", 3, 2)),
                 QStringList({"p0 zebra 斑马", "w3 zebra 斑马"}));
        addEntry(a, n1, "p5 zebra 斑马", "x");
        const Reply last = search(a, "zebra", 4, 2);
        QCOMPARE(prompts(last), QStringList({"w3 zebra 斑马"}));
        QCOMPARE(last.object().value("pagination").toObject().value("total").toInt(), 7);
        QCOMPARE(last.object().value("pagination").toObject().value("totalPages").toInt(), 4);
        QCOMPARE(prompts(search(b, "zebra")), QStringList({"theirs zebra 斑马"}));
    }

    // Several server instances share one database (the way PostgreSQL is
    // deployed behind a proxy): what one of them writes, the other's search
    // sees at once, although both remember earlier results.
    void searchSeesWritesOfAnotherInstance() {
        TestServer second(m_server->config());
        QVERIFY2(second.ok(), qPrintable(second.error()));
        const Account a = newAccount();
        const qint64 nb = createNotebook(a, "shared");
        auto found = [&](quint16 serverPort, const QByteArray& keyword) {
            Client c(serverPort);
            return prompts(c.get("/api/notebooks/users/" + QByteArray::number(a.id) + "/search/" +
                                     keyword + "?page=1&pageSize=6",
                                 a.token));
        };
        for (const QByteArray& k : {QByteArray("okapi"), QByteArray("ok")}) {
            QCOMPARE(found(port(), k), QStringList());
            QCOMPARE(found(second.port(), k), QStringList());
        }
        const qint64 id = addEntry(a, nb, "okapi one", "x").object().value("id").toInteger();
        for (const QByteArray& k : {QByteArray("okapi"), QByteArray("ok")}) {
            QCOMPARE(found(second.port(), k), QStringList({"okapi one"}));
            QCOMPARE(found(port(), k), QStringList({"okapi one"}));
        }
        Client c(second.port());
        QCOMPARE(c.del("/api/notebooks/entry/" + QByteArray::number(id), a.token).status, 200);
        for (const QByteArray& k : {QByteArray("okapi"), QByteArray("ok")})
            QCOMPARE(found(port(), k), QStringList());
        QCOMPARE(
            c.post(
                 "/api/notebooks/entry/add",
                 {{"notebook_id", nb}, {"api_name", "m"}, {"prompt", "okapi two"}, {"answer", "x"}},
                 a.token)
                .status,
            201);
        QCOMPARE(found(port(), "okapi"), QStringList({"okapi two"}));
        QCOMPARE(c.del("/api/notebooks/" + QByteArray::number(nb), a.token).status, 200);
        QCOMPARE(found(port(), "okapi"), QStringList());
    }

    // Searches running on two instances while entries are added: every
    // answer is one consistent state (the page holds the newest of exactly
    // `total` entries), totals never go back, and the last write is seen.
    void concurrentSearchesFollowWrites() {
        TestServer second(m_server->config());
        QVERIFY2(second.ok(), qPrintable(second.error()));
        const Account a = newAccount();
        const qint64 nb = createNotebook(a, "busy");
        constexpr int kWrites = 40;
        std::atomic<bool> done{false};
        QMutex mutex;
        QStringList problems;
        auto reader = [&](quint16 serverPort, QByteArray keyword) {
            Client c(serverPort);
            int last = 0;
            int answers = 0;
            while (!done.load() || answers < 2) {
                const Reply r = c.get("/api/notebooks/users/" + QByteArray::number(a.id) +
                                          "/search/" + keyword + "?page=1&pageSize=6",
                                      a.token);
                ++answers;
                const int total =
                    r.object().value("pagination").toObject().value("total").toInt(-1);
                QStringList want;
                for (int i = total - 1; i >= std::max(0, total - 6); --i)
                    want << QStringLiteral("mole %1").arg(i);
                QString problem;
                if (r.status != 200)
                    problem = QStringLiteral("status %1").arg(r.status);
                else if (total < last)
                    problem = QStringLiteral("total went back from %1 to %2").arg(last).arg(total);
                else if (prompts(r) != want)
                    problem = QStringLiteral("total %1 but page %2")
                                  .arg(total)
                                  .arg(prompts(r).join(QLatin1Char(',')));
                if (!problem.isEmpty()) {
                    QMutexLocker lock(&mutex);
                    problems << QString::fromLatin1(keyword) + QStringLiteral(": ") + problem;
                    return;
                }
                last = total;
            }
        };
        std::vector<std::thread> readers;
        readers.emplace_back(reader, port(), QByteArray("mole"));
        readers.emplace_back(reader, second.port(), QByteArray("mo"));
        readers.emplace_back(reader, second.port(), QByteArray("MOLE"));
        for (int i = 0; i < kWrites; ++i)
            QCOMPARE(addEntry(a, nb, QStringLiteral("mole %1").arg(i), "x").status, 201);
        done = true;
        for (std::thread& t : readers)
            t.join();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        for (quint16 p : {port(), second.port()}) {
            Client c(p);
            const Reply r = c.get("/api/notebooks/users/" + QByteArray::number(a.id) +
                                      "/search/mol?page=1&pageSize=6",
                                  a.token);
            QCOMPARE(r.object().value("pagination").toObject().value("total").toInt(), kWrites);
        }
    }

    void searchPagesAndErrors() {
        const Account a = newAccount();
        const qint64 nb = createNotebook(a, "many");
        for (int i = 0; i < 8; ++i)
            addEntry(a, nb, QStringLiteral("hit %1").arg(i), "text");
        const Reply p2 = search(a, "hit", 2, 3);
        QCOMPARE(prompts(p2), QStringList({"hit 4", "hit 3", "hit 2"}));
        const QJsonObject pg = p2.object().value("pagination").toObject();
        QCOMPARE(pg.value("page").toInt(), 2);
        QCOMPARE(pg.value("total").toInt(), 8);
        QCOMPARE(pg.value("totalPages").toInt(), 3);
        Client c(port());
        const QByteArray base = "/api/notebooks/users/" + QByteArray::number(a.id) + "/search/";
        QCOMPARE(c.get(base + "?page=1", a.token).status, 400); // empty keyword
        QCOMPARE(c.get(base + QByteArray(201, 'k'), a.token).status, 400);
        QCOMPARE(c.get(base + "hit?page=0", a.token).status, 400);
    }

    void injectionStringsStoredVerbatim() {
        const Account a = newAccount();
        const QStringList texts{
            "'; DROP TABLE entries; --",
            "\" OR 1=1 --",
            "Robert'); DELETE FROM users WHERE ('1'='1",
            "<script>alert('x')</script>",
            "%_\\%\\_ [a-z]* ?",
            "\"phrase\" AND NOT x* NEAR(y z) OR {col}:w",
            "$1 :name ? @p",
            "emoji 😀 and 中文 and \t tab\nnewline",
        };
        Client c(port());
        for (const QString& t : texts) {
            const Reply nbReply =
                c.post("/api/notebooks/create", {{"user_id", a.id}, {"name", t}}, a.token);
            QCOMPARE(nbReply.status, 201);
            QCOMPARE(nbReply.object().value("name").toString(), t);
            const qint64 nb = nbReply.object().value("id").toInteger();
            const Reply added = addEntry(a, nb, t, t, t);
            QCOMPARE(added.status, 201);
            const QJsonObject got =
                c.get("/api/notebooks/entries/" + QByteArray::number(nb), a.token)
                    .object()
                    .value("results")
                    .toArray()
                    .at(0)
                    .toObject();
            QCOMPARE(got.value("prompt").toString(), t);
            QCOMPARE(got.value("answer").toString(), t);
            QCOMPARE(got.value("api_name").toString(), t);
            const Reply found = search(a, QUrl::toPercentEncoding(t));
            QCOMPARE(found.status, 200);
            QVERIFY2(prompts(found).contains(t), qPrintable(t));
        }
        QCOMPARE(c.get("/api/notebooks/" + QByteArray::number(a.id), a.token).array().size(),
                 texts.size());
    }

    // PUT /api/notebooks/entry/{id} replaces the answer of the user's own entry; pages and
    // searches (remembered ones included) show the new answer at once.
    void updatingAnEntry() {
        const Account a = newAccount();
        const Account b = newAccount();
        const qint64 nb = createNotebook(a, "n");
        const qint64 id = addEntry(a, nb, "p", "old okapi text").object().value("id").toInteger();
        const QByteArray path = "/api/notebooks/entry/" + QByteArray::number(id);
        const Headers json{{"Content-Type", "application/json"}};
        auto put = [&](const QByteArray& target, const QByteArray& body, const Account& who) {
            Client c(port());
            Headers headers = json;
            headers.append({"x-auth-token", who.token});
            return c.request("PUT", target, body, headers);
        };
        QCOMPARE(prompts(search(a, "okapi")), QStringList{"p"});
        QCOMPARE(prompts(search(a, "ok")), QStringList{"p"});

        const Reply updated = put(path, R"({"answer":"new zebu text"})", a);
        QCOMPARE(updated.status, 200);
        QCOMPARE(updated.object().value("answer").toString(), "new zebu text");
        QCOMPARE(updated.object().value("id").toInteger(), id);
        QCOMPARE(updated.object().value("prompt").toString(), "p");

        Client c(port());
        const Reply page = c.get("/api/notebooks/entries/" + QByteArray::number(nb), a.token);
        const QJsonArray results = page.object().value("results").toArray();
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.at(0).toObject().value("answer").toString(), "new zebu text");
        QCOMPARE(prompts(search(a, "okapi")), QStringList());
        QCOMPARE(prompts(search(a, "ok")), QStringList());
        QCOMPARE(prompts(search(a, "zebu")), QStringList{"p"});
        QCOMPARE(prompts(search(a, "ze")), QStringList{"p"});

        // Someone else's entry, an unknown one, bad ids and bodies change nothing.
        struct Attempt {
            const char* name;
            Reply reply;
            int status;
        };
        const QList<Attempt> attempts{
            {"another user's entry", put(path, R"({"answer":"intruder"})", b), 404},
            {"unknown entry", put("/api/notebooks/entry/999999", R"({"answer":"x"})", a), 404},
            {"id not a number", put("/api/notebooks/entry/abc", R"({"answer":"x"})", a), 400},
            {"answer missing", put(path, R"({"text":"x"})", a), 400},
            {"answer not a string", put(path, R"({"answer":5})", a), 400},
            {"not JSON", put(path, "answer", a), 400},
        };
        for (const Attempt& t : attempts)
            QVERIFY2(t.reply.status == t.status,
                     qPrintable(QStringLiteral("%1: %2").arg(t.name).arg(t.reply.status)));
        QCOMPARE(prompts(search(a, "zebu")), QStringList{"p"});
        QCOMPARE(prompts(search(b, "intruder")), QStringList());
        Client noToken(port());
        QCOMPARE(noToken.request("PUT", path, R"({"answer":"x"})", json).status, 401);
    }

    void otherUsersObjectsAreInvisible() {
        const Account a = newAccount();
        const Account b = newAccount();
        const qint64 nb = createNotebook(a, "private");
        const qint64 entry =
            addEntry(a, nb, "secret prompt", "secret answer").object().value("id").toInteger();
        const QByteArray aId = QByteArray::number(a.id);
        Client c(port());
        struct Attempt {
            const char* name;
            Reply reply;
        };
        const QList<Attempt> attempts{
            {"list A's notebooks", c.get("/api/notebooks/" + aId, b.token)},
            {"create in A's name",
             c.post("/api/notebooks/create", {{"user_id", a.id}, {"name", "intruder"}}, b.token)},
            {"delete A's notebook", c.del("/api/notebooks/" + QByteArray::number(nb), b.token)},
            {"add to A's notebook", addEntry(b, nb, "intruder", "intruder")},
            {"delete A's entry",
             c.del("/api/notebooks/entry/" + QByteArray::number(entry), b.token)},
            {"read A's entries",
             c.get("/api/notebooks/entries/" + QByteArray::number(nb) + "?page=1&pageSize=6",
                   b.token)},
            {"search as A",
             c.get("/api/notebooks/users/" + aId + "/search/secret?page=1&pageSize=6", b.token)},
        };
        for (const Attempt& t : attempts) {
            QVERIFY2(t.reply.status == 404, t.name);
            QVERIFY2(!t.reply.body.contains("secret"), t.name);
        }
        // B's own search does not reach A's entries either.
        QCOMPARE(prompts(search(b, "secret")), QStringList());
        // Nothing of A's changed.
        const QJsonArray notebooks = c.get("/api/notebooks/" + aId, a.token).array();
        QCOMPARE(notebooks.size(), 1);
        QCOMPARE(notebooks.at(0).toObject().value("name").toString(), QString("private"));
        const Reply entries = c.get("/api/notebooks/entries/" + QByteArray::number(nb), a.token);
        QCOMPARE(prompts(entries), QStringList({"secret prompt"}));
        QCOMPARE(c.get("/api/notebooks/" + QByteArray::number(b.id), b.token).array().size(), 0);
    }

    void offlineChat() {
        const Account a = newAccount();
        Client c(port());
        const QJsonObject body{
            {"messages",
             QJsonArray{
                 QJsonObject{{"role", "system"}, {"content", "You are a helpful assistant."}},
                 QJsonObject{{"role", "user"}, {"content", "Explain | pipes and\nnew lines"}}}},
            {"model", "qwen-max"},
            {"save_to_notebook", false}};
        const Reply first = c.post("/api/ai/qwen/chat", body, a.token);
        QCOMPARE(first.status, 200);
        const QJsonObject o = first.object();
        QCOMPARE(o.value("success"), QJsonValue(true));
        const QString text = o.value("response").toString();
        for (const char* needle :
             {"Offline model", "`qwen-max`", "> Explain | pipes and\n> new lines", "\\(E = mc^2\\)",
              "\\[", "\\]", "\n- ", "|---|---|"})
            QVERIFY2(text.contains(QString::fromUtf8(needle)), needle);
        const QJsonObject usage = o.value("usage").toObject();
        QVERIFY(usage.value("prompt_tokens").toInt() > 0);
        QVERIFY(usage.value("completion_tokens").toInt() > 0);
        QCOMPARE(usage.value("total_tokens").toInt(),
                 usage.value("prompt_tokens").toInt() + usage.value("completion_tokens").toInt());
        QCOMPARE(c.post("/api/ai/qwen/chat", body, a.token).body, first.body); // deterministic

        struct Case {
            const char* name;
            QByteArray path;
            QByteArray body;
        };
        const QList<Case> invalid{
            {"unknown vendor", "/api/ai/openai/chat", QJsonDocument(body).toJson()},
            {"model of another vendor", "/api/ai/glm/chat", QJsonDocument(body).toJson()},
            {"unknown model", "/api/ai/qwen/chat",
             R"({"messages":[{"role":"user","content":"x"}],"model":"qwen-9"})"},
            {"messages missing", "/api/ai/qwen/chat", R"({"model":"qwen-max"})"},
            {"messages not an array", "/api/ai/qwen/chat",
             R"({"messages":"hi","model":"qwen-max"})"},
            {"message without content", "/api/ai/qwen/chat",
             R"({"messages":[{"role":"user"}],"model":"qwen-max"})"},
            {"unknown role", "/api/ai/qwen/chat",
             R"({"messages":[{"role":"tool","content":"x"}],"model":"qwen-max"})"},
            {"save flag not boolean", "/api/ai/qwen/chat",
             R"({"messages":[{"role":"user","content":"x"}],"model":"qwen-max","save_to_notebook":"no"})"},
            {"malformed JSON", "/api/ai/qwen/chat", R"({"messages":[)"},
        };
        for (const Case& k : invalid) {
            const Reply r =
                c.request("POST", k.path, k.body,
                          {{"Content-Type", "application/json"}, {"x-auth-token", a.token}});
            QVERIFY2(r.status == 400, k.name);
            QVERIFY2(r.object().value("success") == QJsonValue(false), k.name);
            QVERIFY2(r.object().value("error").isString(), k.name);
        }
        const Reply noToken = c.request("POST", "/api/ai/qwen/chat", QJsonDocument(body).toJson(),
                                        {{"Content-Type", "application/json"}});
        QCOMPARE(noToken.status, 401);
        QCOMPARE(noToken.object().value("success"), QJsonValue(false));
    }

    void protocolErrors() {
        struct Case {
            const char* name;
            QByteArray bytes;
            int status;
        };
        const QList<Case> cases{
            {"garbage request line", "HELLO\r\n\r\n", 400},
            {"bad version", "GET / HTTP/2.0\r\n\r\n", 505},
            {"absolute URL", "GET http://x/healthz HTTP/1.1\r\n\r\n", 400},
            {"header without colon", "GET /healthz HTTP/1.1\r\nBroken\r\n\r\n", 400},
            {"two lengths",
             "POST /api/auth/login HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
             400},
            {"negative length", "POST /api/auth/login HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
            {"chunked body",
             "POST /api/auth/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
            {"body over the limit",
             "POST /api/auth/login HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", 413},
            {"head too large",
             "GET /healthz HTTP/1.1\r\nX-Big: " + QByteArray(40000, 'x') + "\r\n\r\n", 431},
        };
        for (const Case& k : cases) {
            Client c(port());
            const Reply r = c.raw(k.bytes);
            QVERIFY2(r.status == k.status, k.name);
            QVERIFY2(r.object().value("error").isString(), k.name);
        }
        // The declared size is refused before the body is sent.
        Client big(port());
        const Reply refused = big.raw("POST /api/notebooks/entry/add HTTP/1.1\r\nContent-Length: "
                                      "50000000\r\nExpect: 100-continue\r\n\r\n");
        QCOMPARE(refused.status, 413);
        // Expect: 100-continue within the limit gets the go-ahead.
        Client cont(port());
        cont.sendOnly(
            "POST /api/auth/login HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
        QCOMPARE(cont.readReply().status, 100);
        cont.sendOnly("{}");
        QCOMPARE(cont.readReply().status, 400);
        // Pipelined requests are answered in order; the server still serves.
        Client pipe(port());
        pipe.sendOnly(
            "GET /healthz HTTP/1.1\r\n\r\nGET /nope HTTP/1.1\r\n\r\nGET /healthz HTTP/1.1\r\n\r\n");
        QCOMPARE(pipe.readReply().status, 200);
        QCOMPARE(pipe.readReply().status, 404);
        QCOMPARE(pipe.readReply().status, 200);
        Client after(port());
        QCOMPARE(after.get("/healthz").status, 200);
    }
};

QTEST_GUILESS_MAIN(ServerApiTest)
#include "tst_server_api.moc"
