// The server as its own process: entries answered with 201 survive a
// SIGKILL in the middle of a stream of additions; the log holds one line per
// request and never a password, a token or an API key; SIGTERM ends it
// cleanly.
#include "server_test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <csignal>
#include <set>
#include <sys/stat.h>

using namespace qtest;

namespace {

const QString kPassword = QStringLiteral("pw-Very-Secret-123");
const QString kApiKey = QStringLiteral("sk-live-do-not-log-77aa");

class ServerProcess {
public:
    explicit ServerProcess(const QString& dataDir, const QStringList& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLORA_PASSWORD_MEM_KIB", "64");
        env.insert("QUILLORA_PASSWORD_OPS_LIMIT", "1");
        env.insert("QUILLORA_DEEPSEEK_API_KEY", kApiKey);
        env.insert("QUILLORA_DEEPSEEK_BASE_URL", "http://127.0.0.1:9/chat/completions");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardError);
        m_process.start(QStringLiteral(QUILLORA_SERVER_BIN),
                        QStringList{"--port", "0", "--data-dir", dataDir, "--threads", "2",
                                    "--shutdown-grace-ms", "5000"} +
                            extra);
        static const QRegularExpression listening(
            QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        while (m_process.waitForReadyRead(10'000) || m_process.state() == QProcess::Running) {
            m_log += m_process.readAllStandardError();
            const auto match = listening.match(QString::fromUtf8(m_log));
            if (match.hasMatch()) {
                m_port = quint16(match.captured(1).toUInt());
                return;
            }
            if (m_process.state() != QProcess::Running)
                return;
        }
    }
    ~ServerProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    quint16 port() const { return m_port; }
    QProcess& process() { return m_process; }
    QByteArray log() {
        m_log += m_process.readAllStandardError();
        return m_log;
    }

private:
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};

// Adds entries one after the other until the connection fails; remembers
// every stamp that was answered with 201.
class Adder : public QThread {
public:
    Adder(quint16 port, QByteArray token, qint64 notebook, int stream, QSemaphore* acks)
        : m_port(port)
        , m_token(std::move(token))
        , m_notebook(notebook)
        , m_stream(stream)
        , m_acks(acks) {}
    std::vector<qint64> acknowledged;

protected:
    void run() override {
        Client c(m_port);
        for (qint64 i = 0;; ++i) {
            const qint64 stamp = m_stream * 1'000'000 + i;
            const Reply r = c.post("/api/notebooks/entry/add",
                                   {{"notebook_id", m_notebook},
                                    {"api_name", "glm-4"},
                                    {"prompt", QStringLiteral("durable %1").arg(stamp)},
                                    {"answer", QString(500, QLatin1Char('x'))},
                                    {"timestampmillisasid", stamp}},
                                   m_token);
            if (r.status != 201)
                return;
            acknowledged.push_back(stamp);
            m_acks->release();
        }
    }

private:
    quint16 m_port;
    QByteArray m_token;
    qint64 m_notebook;
    int m_stream;
    QSemaphore* m_acks;
};

} // namespace

class ServerProcessTest : public QObject {
    Q_OBJECT

private slots:
    void acknowledgedEntriesSurviveSigkill() {
        QTemporaryDir dir;
        Account account;
        qint64 notebook = 0;
        std::vector<qint64> acknowledged;
        {
            ServerProcess server(dir.path());
            QVERIFY2(server.port() != 0, server.log().constData());
            account = registerAndLogin(server.port(), "durable@example.com", kPassword);
            QVERIFY(!account.token.isEmpty());
            Client c(server.port());
            notebook = c.post("/api/notebooks/create",
                              {{"user_id", account.id}, {"name", "durable"}}, account.token)
                           .object()
                           .value("id")
                           .toInteger();
            QVERIFY(notebook > 0);
            QSemaphore acks;
            Adder a1(server.port(), account.token, notebook, 1, &acks);
            Adder a2(server.port(), account.token, notebook, 2, &acks);
            a1.start();
            a2.start();
            QVERIFY(acks.tryAcquire(60, 30'000)); // the streams are running
            ::kill(pid_t(server.process().processId()), SIGKILL);
            QVERIFY(server.process().waitForFinished(10'000));
            a1.wait();
            a2.wait();
            acknowledged = a1.acknowledged;
            acknowledged.insert(acknowledged.end(), a2.acknowledged.begin(), a2.acknowledged.end());
        }
        QVERIFY(acknowledged.size() >= 60);

        ServerProcess again(dir.path());
        QVERIFY2(again.port() != 0, again.log().constData());
        Client c(again.port());
        std::set<qint64> stored;
        for (int page = 1;; ++page) {
            const QJsonObject r = c.get("/api/notebooks/entries/" + QByteArray::number(notebook) +
                                            "?page=" + QByteArray::number(page) + "&pageSize=100",
                                        account.token)
                                      .object();
            for (const QJsonValue& e : r.value("results").toArray())
                stored.insert(e.toObject().value("timestampmillisasid").toInteger());
            if (page >= r.value("pagination").toObject().value("totalPages").toInt())
                break;
        }
        for (qint64 stamp : acknowledged)
            QVERIFY2(stored.count(stamp), qPrintable(QString::number(stamp)));
        // The count kept beside the notebook agrees with the rows.
        const QJsonObject first =
            c.get("/api/notebooks/entries/" + QByteArray::number(notebook), account.token).object();
        QCOMPARE(first.value("pagination").toObject().value("total").toInteger(),
                 qint64(stored.size()));
    }

    void logsAndGracefulShutdown() {
        QTemporaryDir dir;
        ServerProcess server(dir.path());
        QVERIFY2(server.port() != 0, server.log().constData());
        const Account a = registerAndLogin(server.port(), "logs@example.com", kPassword);
        QVERIFY(!a.token.isEmpty());
        Client c(server.port());
        QCOMPARE(c.post("/api/auth/login",
                        {{"email", "logs@example.com"}, {"password", kPassword + "x"}})
                     .status,
                 401);
        QCOMPARE(c.get("/api/notebooks/" + QByteArray::number(a.id), a.token).status, 200);
        // What a user searches for stays out of the log.
        const QByteArray searches = "/api/notebooks/users/" + QByteArray::number(a.id) + "/search/";
        QCOMPARE(c.get(searches + "mysecretword?page=1", a.token).status, 200);
        QCOMPARE(c.get(searches + "%E7%A7%98%E5%AF%86", a.token).status, 200); // 秘密
        QCOMPARE(c.get(searches + QByteArray(201, 'k'), a.token).status, 400);
        const Reply chat =
            c.post("/api/ai/deepseek/chat",
                   {{"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "hi"}}}},
                    {"model", "deepseek-chat"},
                    {"save_to_notebook", false}},
                   a.token);
        QCOMPARE(chat.status, 502);
        QVERIFY(!chat.body.contains(kApiKey.toLatin1()));

        ::kill(pid_t(server.process().processId()), SIGTERM);
        QVERIFY(server.process().waitForFinished(10'000));
        QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.process().exitCode(), 0);
        const QByteArray log = server.log();
        QVERIFY2(log.contains("method=POST path=/api/auth/login status=401"), log.constData());
        QVERIFY2(log.contains("method=GET path=/api/notebooks/" + QByteArray::number(a.id) +
                              " status=200"),
                 log.constData());
        QVERIFY2(log.contains("method=POST path=/api/ai/deepseek/chat status=502"),
                 log.constData());
        QVERIFY(!log.contains(kPassword.toLatin1()));
        QVERIFY(!log.contains(a.token));
        QVERIFY(!log.contains(a.token.split('.').last()));
        QVERIFY(!log.contains(kApiKey.toLatin1()));
        QCOMPARE(log.count("method=GET path=" + searches + "{keyword} status=200"), 2);
        QVERIFY2(log.contains("method=GET path=" + searches + "{keyword} status=400"),
                 log.constData());
        QVERIFY(!log.contains("mysecretword"));
        QVERIFY(!log.contains("%E7%A7%98"));
        QVERIFY(!log.contains("kkkkk"));
    }

    // The database and its WAL and shared-memory files are the server's
    // alone even under umask 0, and are tightened when an earlier start
    // left them open; a signing secret that others may read is warned about.
    void filesKeptFromOtherUsers() {
        QTemporaryDir dir;
        const QString secretPath = dir.path() + "/jwt-secret";
        QFile secret(secretPath);
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write(QByteArray(32, 's').toBase64() + '\n');
        secret.close();
        QVERIFY(secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                      QFile::ReadOther));
        const QString database = dir.path() + "/quillora.sqlite3";
        const auto modeOf = [](const QString& path) {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777
                                                                         : 0xFFFFu;
        };
        for (int start = 0; start < 2; ++start) {
            const mode_t previous = ::umask(0);
            ServerProcess server(dir.path());
            ::umask(previous);
            QVERIFY2(server.port() != 0, server.log().constData());
            registerAndLogin(server.port(), QStringLiteral("files%1@example.com").arg(start));
            for (const char* suffix : {"", "-wal", "-shm"})
                QCOMPARE(modeOf(database + suffix), 0600u);
            const QByteArray log = server.log();
            QVERIFY2(log.contains("the token secret " + QFile::encodeName(secretPath) +
                                  " has mode 0644"),
                     log.constData());
            QCOMPARE(log.contains("was open to other users"), start == 1);
            server.process().kill();
            server.process().waitForFinished();
            // An earlier version's files, made under umask 022.
            for (const char* suffix : {"", "-wal", "-shm"})
                ::chmod(QFile::encodeName(database + suffix).constData(), 0644);
        }
    }

    // With PostgreSQL the vendors' limits hold for all servers together:
    // while a server holds the one slot, another's request waits; when the
    // first is killed without returning its lease, the lease lapses and the
    // waiting request goes ahead.
    void crashedServersVendorLeasesLapse() {
        PostgresDatabase pg;
        if (pg.url().isEmpty())
            QSKIP(qPrintable(QStringLiteral("PostgreSQL tests skipped: ") + pg.problem()));
        FakeVendor vendor;
        VendorScript hold;
        hold.steps = {{0, VendorScript::delta("held")}};
        hold.end = VendorScript::End::Stall;
        vendor.setScripts({hold, VendorScript::json(200, R"({"choices":[{"message":{"role":)"
                                                         R"("assistant","content":"freed"}}]})")});
        QTemporaryDir dir;
        const QStringList shared{
            "--database",        pg.url(), "--deepseek-max-concurrent", "1",
            "--vendor-lease-ms", "1000",   "--deepseek-base-url",       vendor.url()};
        ServerProcess first(dir.path() + "/a", shared);
        QVERIFY2(first.port() != 0, first.log().constData());
        const Account a = registerAndLogin(first.port(), "lease@example.com");
        const QByteArray body =
            QJsonDocument(QJsonObject{{"messages", QJsonArray{QJsonObject{{"role", "user"},
                                                                          {"content", "hi"}}}},
                                      {"model", "deepseek-chat"},
                                      {"save_to_notebook", false}})
                .toJson(QJsonDocument::Compact);
        const QByteArray request =
            "POST /api/ai/deepseek/chat HTTP/1.1\r\nContent-Type: "
            "application/json\r\nAccept: text/event-stream\r\n"
            "x-auth-token: " +
            a.token + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        Client holder(first.port());
        holder.sendOnly(request);
        QTRY_COMPARE_WITH_TIMEOUT(vendor.inFlight(), 1, 5000);

        auto config = testConfig(dir.path() + "/b", pg.url());
        config.jwtSecretFile = dir.path() + "/a/jwt-secret"; // one secret for both
        config.vendorLeaseMs = 1000;
        config.vendorTimeoutMs = 10'000;
        config.vendors["deepseek"].baseUrl = vendor.url();
        config.vendors["deepseek"].apiKey = kApiKey;
        config.vendors["deepseek"].maxConcurrent = 1;
        TestServer second(config);
        QVERIFY2(second.ok(), qPrintable(second.error()));
        Client waiting(second.port());
        waiting.sendOnly(QByteArray(request).replace("Accept: text/event-stream\r\n", ""));
        // The slot is the first server's: the second one's request waits.
        QTRY_COMPARE_WITH_TIMEOUT(Client(second.port())
                                      .get("/api/vendors/status", a.token)
                                      .object()
                                      .value("vendors")
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value("queue_length")
                                      .toInt(),
                                  1, 5000);
        QCOMPARE(vendor.requestCount(), 1);
        ::kill(pid_t(first.process().processId()), SIGKILL);
        QVERIFY(first.process().waitForFinished(5000));
        const Reply freed = waiting.readReply();
        QCOMPARE(freed.status, 200);
        QCOMPARE(freed.object().value("response").toString(), QStringLiteral("freed"));
        QCOMPARE(vendor.requestCount(), 2);
    }

    void refusesBadSettings() {
        QTemporaryDir dir;
        QProcess p;
        p.start(QStringLiteral(QUILLORA_SERVER_BIN),
                {"--port", "not-a-port", "--data-dir", dir.path()});
        QVERIFY(p.waitForFinished(10'000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("--port"));
        p.start(QStringLiteral(QUILLORA_SERVER_BIN), {"--version"});
        QVERIFY(p.waitForFinished(10'000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().startsWith("quillora-server "));
    }
};

QTEST_GUILESS_MAIN(ServerProcessTest)
#include "tst_server_process.moc"
