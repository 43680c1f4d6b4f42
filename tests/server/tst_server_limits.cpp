// The server facing hostile or careless peers and a database that goes
// away: requests refused on their head before any body is read, one answer
// queued per connection, the cap on connections, failed-login and
// registration limits per client address, the password pool's 503, tokens
// of another database, and PostgreSQL restarting under the server.
#include "server_test_support.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <functional>
#include <unistd.h>

using namespace qtest;
using quillora::server::Config;

namespace {

// The server's warnings, collected while a test watches the log.
QMutex g_logMutex;
// Guarded by g_logMutex, because the server's worker threads may log while the test thread clears
// or reads it. Messages are added only while collect is installed.
QStringList g_log;
// Holds what qInstallMessageHandler returned when a test installed collect. collect passes
// messages on through it, and the test puts it back at the end.
QtMessageHandler g_previousHandler = nullptr;

// Runs on whichever thread logs. The lock covers the append alone and is released before the
// message is passed on, so the earlier handler never runs under g_logMutex and the usual output
// still appears.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        QMutexLocker lock(&g_logMutex);
        g_log << message;
    }
    g_previousHandler(type, context, message);
}

} // namespace

// Qt Test runs all slots on one object, so m_dir and m_serial are shared by the tests, while each
// test starts servers of its own and leaves none running for the next.
class ServerLimitsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    int m_serial = 0;

    // Builds testConfig's settings, lets adjust change them, and only then starts the server, so
    // adjust can still reach every setting. The result is null when the server does not come up,
    // so a caller must QVERIFY it before use.
    std::unique_ptr<TestServer> serverWith(const std::function<void(Config&)>& adjust,
                                           const QString& database = {}) {
        auto config = testConfig(m_dir->path() + QStringLiteral("/s%1").arg(++m_serial), database);
        adjust(config);
        auto server = std::make_unique<TestServer>(config);
        // A server that failed to start is destroyed on return; the caller learns that it failed
        // but not why.
        return server->ok() ? std::move(server) : nullptr;
    }
    QString newEmail() { return QStringLiteral("limits%1@example.com").arg(++m_serial); }

    // Registration and login take the same two fields, so this one body serves both routes.
    static QByteArray loginBody(const QString& email, const QString& password) {
        return QJsonDocument(QJsonObject{{"email", email}, {"password", password}})
            .toJson(QJsonDocument::Compact);
    }
    // Opens a new connection for each request and names the client address in X-Forwarded-For,
    // which lets one machine play many clients. Callers set trustForwardedFor on their server so
    // that the header counts as the peer's address.
    static Reply postFrom(quint16 port, const QByteArray& address, const QByteArray& target,
                          const QByteArray& body) {
        Client c(port);
        return c.request("POST", target, body,
                         {{"Content-Type", "application/json"}, {"X-Forwarded-For", address}});
    }

private slots:
    // Qt Test calls this once before the first test. The directory goes with the test object,
    // after the servers, which are locals of their tests.
    void initTestCase() { m_dir = std::make_unique<QTemporaryDir>(); }

    // A body the server would refuse is never waited for: the head alone
    // gets the answer (the test's client would see no answer otherwise,
    // as the body never comes).
    void refusedOnTheHead_data() {
        // Each row is a complete head, closed by its blank line, with a Content-Length that is
        // announced and never honoured.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        QTest::newRow("no token")
            << QByteArray(
                   "POST /api/notebooks/entry/add HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n")
            << 401;
        // Three parts joined by dots have the outer shape of a token, so this row gets past a
        // check for mere presence and must fail on the contents.
        QTest::newRow("forged token")
            << QByteArray("POST /api/notebooks/create HTTP/1.1\r\nx-auth-token: a.b.c\r\n"
                          "Content-Length: 1000000\r\n\r\n")
            << 401;
        QTest::newRow("chat without token")
            << QByteArray("POST /api/ai/qwen/chat HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n")
            << 401;
        // No token is needed on this route, so the announced 100,000 bytes alone must bring the
        // refusal, and 413 instead of 401 shows it.
        QTest::newRow("registration larger than any valid one")
            << QByteArray("POST /api/auth/register HTTP/1.1\r\nContent-Length: 100000\r\n\r\n")
            << 413;
        QTest::newRow("login larger than any valid one")
            << QByteArray("POST /api/auth/login HTTP/1.1\r\nContent-Length: 100000\r\n\r\n") << 413;
        // This request has no token either, yet expects 404 and not 401: the route is looked up
        // before the token is asked for.
        QTest::newRow("unknown route")
            << QByteArray("POST /api/upload HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n") << 404;
    }
    void refusedOnTheHead() {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        // Ten minutes, so that an answer cannot come from the request timeout while the server
        // waits for the body. It has to come from the head.
        const auto server = serverWith([](Config& c) { c.requestTimeoutMs = 600'000; });
        QVERIFY(server);
        Client c(server->port());
        const Reply r = c.raw(head);
        QCOMPARE(r.status, status);
        // Refusals made this early still carry the JSON error object that clients read.
        QVERIFY(r.object().value("error").isString());
    }

    // Unlike in refusedOnTheHead, the body does arrive here, after or together with the refusal.
    // The server has to read past exactly those bytes to find the next request on the same
    // connection.
    void connectionGoesOnAfterAHeadRefusal() {
        const auto server = serverWith([](Config&) {});
        QVERIFY(server);
        Client c(server->port());
        // 300 letters without a line break: if they were read as the start of a request, the GET
        // that follows would be swallowed or refused and not answered with 200.
        const QByteArray body(300, 'x');
        QCOMPARE(c.request("POST", "/api/notebooks/create", body).status, 401);
        // The refused body was dropped, not taken for the next request.
        QCOMPARE(c.get("/healthz").status, 200);
        // A second round on the same connection shows that dropping one body leaves nothing behind
        // that upsets the next.
        QCOMPARE(c.request("POST", "/api/notebooks/create", body).status, 401);
        QCOMPARE(c.get("/healthz").status, 200);
    }

    // Bodies being received are bounded over all connections: while one
    // upload takes the whole allowance, the next gets 503 on its head.
    void bodiesInMemoryAreBoundedOverAllConnections() {
        // One body may be as large as the whole allowance, 1 MiB or 1,048,576 bytes. A single
        // upload of 700,000 bytes fits; two would need 1,400,000 and do not, though each is
        // allowed by itself.
        const auto server = serverWith([](Config& c) {
            c.maxBodyBytes = 1024 * 1024;
            c.bodiesInMemoryMiB = 1;
        });
        QVERIFY(server);
        const Account a = registerAndLogin(server->port(), newEmail());
        // The token is valid, so the head is not turned away with 401 and gets as far as the
        // allowance.
        const QByteArray head =
            "POST /api/notebooks/entry/add HTTP/1.1\r\nx-auth-token: " + a.token +
            "\r\nContent-Length: 700000\r\n\r\n";
        Client first(server->port());
        // "100 Continue" comes once the head has passed and the body's
        // share is taken.
        first.sendOnly(head.chopped(2) + "Expect: 100-continue\r\n\r\n");
        // chopped(2) took off the final line break so that one more header could follow before the
        // head ends. Waiting for the 100 here fixes the order: the first upload holds its share
        // before the second head is sent.
        QCOMPARE(first.readReply().status, 100);
        Client second(server->port());
        // Only the head is sent, so the 503 cannot depend on any body bytes of this second upload.
        const Reply busy = second.raw(head);
        QCOMPARE(busy.status, 503);
        QCOMPARE(busy.header("retry-after"), QByteArray("1"));
        // Exactly the announced 700,000 bytes, which completes the request. Its share must be
        // given back when it is answered, even though the answer is an error.
        first.sendOnly(QByteArray(700'000, ' '));
        QCOMPARE(first.readReply().status, 400); // blanks are no JSON object
        // The allowance is free again.
        Client third(server->port());
        // The same size that got 503 a moment ago now gets as far as the parser: 400 for the
        // blanks, not 503, shows that the share was returned.
        QCOMPARE(third.raw(head + QByteArray(700'000, ' ')).status, 400);
    }

    // A peer that sends requests but takes no answers: the server stops
    // reading its requests once one answer waits, instead of piling up
    // answers in memory, and goes on when the peer reads again.
    void unreadAnswersStopTheConnection() {
        const auto server = serverWith([](Config&) {});
        QVERIFY(server);
        const Account a = registerAndLogin(server->port(), newEmail());
        Client setup(server->port());
        const qint64 nb =
            setup.post("/api/notebooks/create", {{"user_id", a.id}, {"name", "big"}}, a.token)
                .object()
                .value("id")
                .toInteger();
        // A page of 20 such entries carries 20 × 100,000 = 2,000,000 characters of answers, and
        // six pages 12,000,000, which is meant to be far more than the socket buffers between
        // server and peer can hide.
        const QString answer(100'000, QLatin1Char('x'));
        for (int i = 0; i < 20; ++i)
            QCOMPARE(setup
                         .post("/api/notebooks/entry/add",
                               {{"notebook_id", nb},
                                {"api_name", "a"},
                                {"prompt", QString::number(i)},
                                {"answer", answer}},
                               a.token)
                         .status,
                     201);
        // Six pages of 2 MB, then a notebook made by the last request.
        constexpr int kPages = 6;
        // All seven requests are written at once without waiting for answers. The one that creates
        // a notebook comes last and serves as a marker: its effect can be seen from another
        // connection and tells whether the server has worked through the whole queue.
        QByteArray pipeline;
        for (int i = 0; i < kPages; ++i)
            pipeline += "GET /api/notebooks/entries/" + QByteArray::number(nb) +
                        "?page=1&pageSize=20 HTTP/1.1\r\nx-auth-token: " + a.token + "\r\n\r\n";
        const QByteArray create = QJsonDocument(QJsonObject{{"user_id", a.id}, {"name", "after"}})
                                      .toJson(QJsonDocument::Compact);
        pipeline += "POST /api/notebooks/create HTTP/1.1\r\nx-auth-token: " + a.token +
                    "\r\nContent-Length: " + QByteArray::number(create.size()) + "\r\n\r\n" +
                    create;
        // Nothing is read from this connection until the sleep below is over, so answers get only
        // as far as the buffers on the way can take them.
        Client greedy(server->port(), 64 * 1024);
        greedy.sendOnly(pipeline);
        // Asks over setup, a different connection, so that looking at the notebooks takes no bytes
        // from greedy. That setup is answered at all also shows that one stalled peer does not
        // hold up the others.
        auto names = [&] {
            QStringList out;
            for (const QJsonValue& v :
                 setup.get("/api/notebooks/" + QByteArray::number(a.id), a.token).array())
                out << v.toObject().value("name").toString();
            return out;
        };
        // Time enough for the server to answer everything if it did not
        // wait for the peer. (A sleep, not an event loop: the client's
        // socket must not read meanwhile.)
        QThread::msleep(1000);
        // Were the answers piled up in memory, all seven requests would have been carried out by
        // now and "after" would be listed.
        QVERIFY(!names().contains("after"));
        // Each answer read makes room for the next. They arrive in the order of the requests, six
        // pages and then the 201 of the creation.
        for (int i = 0; i < kPages; ++i) {
            const Reply r = greedy.readReply();
            QCOMPARE(r.status, 200);
            // All 20 entries must be there: an answer that had to wait is delivered whole, not
            // cut.
            QCOMPARE(r.object().value("results").toArray().size(), 20);
        }
        QCOMPARE(greedy.readReply().status, 201);
        // The check that had to fail before the peer read now holds, so the last request was
        // delayed and not lost.
        QVERIFY(names().contains("after"));
    }

    // Takes the same stalled peer one step further: if it goes on reading nothing, the wait is
    // limited by idleTimeoutMs and the connection is ended.
    void unreadAnswersEndTheConnectionAfterTheIdleTime() {
        const auto server = serverWith([](Config& c) { c.idleTimeoutMs = 200; });
        QVERIFY(server);
        const Account a = registerAndLogin(server->port(), newEmail());
        Client setup(server->port());
        const qint64 nb =
            setup.post("/api/notebooks/create", {{"user_id", a.id}, {"name", "big"}}, a.token)
                .object()
                .value("id")
                .toInteger();
        for (int i = 0; i < 20; ++i)
            setup.post("/api/notebooks/entry/add",
                       {{"notebook_id", nb},
                        {"api_name", "a"},
                        {"prompt", "p"},
                        {"answer", QString(100'000, QLatin1Char('y'))}},
                       a.token);
        // No creation follows the pages this time. How many whole pages still reach the peer is
        // the measure.
        constexpr int kPages = 6;
        QByteArray pipeline;
        for (int i = 0; i < kPages; ++i)
            pipeline += "GET /api/notebooks/entries/" + QByteArray::number(nb) +
                        "?page=1&pageSize=20 HTTP/1.1\r\nx-auth-token: " + a.token + "\r\n\r\n";
        Client stalled(server->port(), 64 * 1024);
        stalled.sendOnly(pipeline);
        // Four times the idle time of 200 ms, with nothing read in between, so the server has
        // given up before the first read below. As above, it must be a sleep and not an event
        // loop.
        QThread::msleep(800);
        int answers = 0;
        // Reads what was already on its way when the connection ended. The loop stops at the first
        // reply that is not a 200, such as one broken off in the middle.
        while (stalled.readReply().status == 200)
            ++answers;
        // How many pages got through depends on the socket buffers, so no exact number is
        // expected, only that fewer than all six did.
        QVERIFY2(answers < kPages, qPrintable(QString::number(answers)));
        // Rules out that the loop stopped merely because the server was slow with its next answer.
        QVERIFY(!stalled.isConnected());
    }

    void connectionsBeyondTheCapGet503() {
        const auto server = serverWith([](Config& c) { c.maxConnections = 3; });
        QVERIFY(server);
        // Held by pointer, because this connection has to be closed in the middle of the test
        // while the others stay open.
        auto first = std::make_unique<Client>(server->port());
        Client second(server->port());
        Client third(server->port());
        // An open socket alone does not show that the server has taken the connection. An answer
        // on each makes sure that all three slots are in use before the fourth peer comes.
        for (Client* c : {first.get(), &second, &third})
            QCOMPARE(c->get("/healthz").status, 200);
        Client fourth(server->port());
        // The refusal is a proper HTTP answer with Retry-After and a JSON error, so a client can
        // tell a full server from a dead one.
        const Reply refused = fourth.get("/healthz");
        QCOMPARE(refused.status, 503);
        QCOMPARE(refused.header("retry-after"), QByteArray("1"));
        QVERIFY(refused.object().value("error").isString());
        first.reset();
        // The server frees a slot when its worker thread sees the close, a
        // moment after it: until then a new connection is still refused.
        // Each refused probe is gone before the next one; the one that is
        // served keeps its slot, so the cap is full again afterwards.
        std::unique_ptr<Client> fifth;
        // Bounds the wait, so that a slot that is never freed fails the test with a message and
        // does not hang it.
        const QDeadlineTimer deadline(30'000);
        for (;;) {
            fifth = std::make_unique<Client>(server->port());
            const int status = fifth->get("/healthz").status;
            if (status == 200)
                break;
            // While the slot is still taken only 503 is acceptable; any other status fails at once
            // without further tries.
            QCOMPARE(status, 503);
            fifth.reset();
            QVERIFY2(!deadline.hasExpired(), "the closed connection's slot was never freed");
            QTest::qWait(10);
        }
        // second, third and fifth make three again. One more is refused, so closing one connection
        // freed one slot and not more.
        QCOMPARE(Client(server->port()).get("/healthz").status, 503);
        // The connections that were served keep working through all the refusals around them.
        for (Client* c : {&second, &third, fifth.get()})
            QCOMPARE(c->get("/healthz").status, 200);
    }

    // Failures for one e-mail from one address lock that pair only; the
    // owner elsewhere logs in; many failures from everywhere slow the
    // e-mail's logins down without refusing them.
    void failedLoginsCountPerAddressAndEmail() {
        // Three limits, kept apart by their numbers: 3 failures lock a pair, 6 slow an e-mail
        // down, and 1000 for an address is out of reach here, so it cannot be the cause of a 429.
        const auto server = serverWith([](Config& c) {
            c.trustForwardedFor = true;
            c.loginMaxFailuresPerPair = 3;
            c.loginMaxFailuresPerAddress = 1000;
            c.loginMaxFailuresPerEmail = 6;
            c.loginSlowDelayMs = 300;
        });
        QVERIFY(server);
        const quint16 port = server->port();
        const QString email = newEmail();
        QCOMPARE(postFrom(port, "10.0.0.1", "/api/auth/register", loginBody(email, "right")).status,
                 201);
        // The third failure still gets 401. The limit applies to the attempt after it.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(
                postFrom(port, "10.0.0.66", "/api/auth/login", loginBody(email, "wrong")).status,
                401);
        // The password is right this time, and 429 must come all the same: otherwise a locked peer
        // could go on guessing and learn from the answer when it had hit.
        const Reply locked =
            postFrom(port, "10.0.0.66", "/api/auth/login", loginBody(email, "right"));
        QCOMPARE(locked.status, 429);
        QVERIFY(!locked.header("retry-after").isEmpty());
        // The owner's pair has no failures, so it is not locked. This success must also leave the
        // e-mail's three failures standing, since the slowdown below needs 3 + 3 = 6.
        QCOMPARE(postFrom(port, "10.0.0.1", "/api/auth/login", loginBody(email, "right")).status,
                 200);
        // Three more failures from elsewhere: six for the e-mail in all.
        for (const char* address : {"10.0.0.67", "10.0.0.68", "10.0.0.69"})
            QCOMPARE(postFrom(port, address, "/api/auth/login", loginBody(email, "wrong")).status,
                     401);
        QElapsedTimer slow;
        slow.start();
        QCOMPARE(postFrom(port, "10.0.0.1", "/api/auth/login", loginBody(email, "right")).status,
                 200);
        // Only the lower bound is checked. The measured time includes hashing and the round trip
        // and may be longer on a busy machine, but never less than the 300 ms delay.
        QVERIFY(slow.elapsed() >= 300);
        // Another e-mail is not slowed down.
        const QString other = newEmail();
        QCOMPARE(postFrom(port, "10.0.0.2", "/api/auth/register", loginBody(other, "pw")).status,
                 201);
        QCOMPARE(postFrom(port, "10.0.0.2", "/api/auth/login", loginBody(other, "pw")).status, 200);
    }

    void registrationsArePerAddress() {
        const auto server = serverWith([](Config& c) {
            c.trustForwardedFor = true;
            c.registrationsPerAddress = 2;
        });
        QVERIFY(server);
        const quint16 port = server->port();
        // Each registration uses a new e-mail, so nothing but the address links them and the count
        // of 2 is reached by the address alone.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(postFrom(port, "10.1.0.1", "/api/auth/register", loginBody(newEmail(), "pw"))
                         .status,
                     201);
        const Reply refused =
            postFrom(port, "10.1.0.1", "/api/auth/register", loginBody(newEmail(), "pw"));
        QCOMPARE(refused.status, 429);
        // 3600 seconds is one hour.
        QCOMPARE(refused.header("retry-after"), QByteArray("3600"));
        // Another address still has its whole allowance, so the limit is not one for the server as
        // a whole.
        QCOMPARE(
            postFrom(port, "10.1.0.2", "/api/auth/register", loginBody(newEmail(), "pw")).status,
            201);
    }

    // Two servers on one PostgreSQL database count together: failed logins
    // spread over both reach the pair's limit, successful logins and
    // registrations from one address too; another address is not affected.
    void limitsSharedByServersOnOneDatabase() {
        // Declared before the servers and so destroyed after them: the database must not go while
        // they are still connected.
        PostgresDatabase pg;
        // An empty url means that no PostgreSQL could be had. The test is then skipped with the
        // reason, not failed.
        if (pg.url().isEmpty())
            QSKIP(qPrintable(QStringLiteral("PostgreSQL tests skipped: ") + pg.problem()));
        // One lambda for both servers, so that they apply the same limits to the counts they
        // share. The three numbers are small enough to be reached through alternating requests.
        const auto adjust = [](Config& c) {
            c.trustForwardedFor = true;
            c.loginMaxFailuresPerPair = 4;
            c.loginsPerAddress = 3;
            c.registrationsPerAddress = 3;
        };
        // Each server gets a directory of its own from serverWith. The database is what they have
        // in common.
        const auto a = serverWith(adjust, pg.url());
        const auto b = serverWith(adjust, pg.url());
        QVERIFY(a && b);
        const quint16 ports[2] = {a->port(), b->port()};
        const QString email = newEmail();
        QCOMPARE(
            postFrom(ports[0], "10.2.0.1", "/api/auth/register", loginBody(email, "right")).status,
            201);
        // i % 2 sends the four failures to a, b, a, b. Each server sees only two itself, so the
        // limit of 4 can be reached only by counting together.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(
                postFrom(ports[i % 2], "10.2.0.66", "/api/auth/login", loginBody(email, "wrong"))
                    .status,
                401);
        // Both must refuse, also the one that did not take the last failure.
        for (const quint16 port : ports) {
            const Reply locked =
                postFrom(port, "10.2.0.66", "/api/auth/login", loginBody(email, "right"));
            QCOMPARE(locked.status, 429);
            // Several limits answer with 429, and only the text tells which one spoke. Here it
            // must be the one for failures.
            QVERIFY(locked.object().value("error").toString().contains("failed login"));
        }
        // Successful logins go to a, b, a and use up the address's 3. The next goes to b, which
        // has seen just one of them itself and must refuse all the same.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(
                postFrom(ports[i % 2], "10.2.0.1", "/api/auth/login", loginBody(email, "right"))
                    .status,
                200);
        const Reply tooMany =
            postFrom(ports[1], "10.2.0.1", "/api/auth/login", loginBody(email, "right"));
        QCOMPARE(tooMany.status, 429);
        // The password was right and the pair has no failures, so this 429 has to come from the
        // count of logins.
        QVERIFY(tooMany.object().value("error").toString().contains("too many logins"));
        // Same e-mail, same server, another address: the count belongs to the address and not to
        // the account.
        QCOMPARE(
            postFrom(ports[1], "10.2.0.2", "/api/auth/login", loginBody(email, "right")).status,
            200);
        // Registrations: one made above, two more over both servers, then 429 on either.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(postFrom(ports[i % 2], "10.2.0.1", "/api/auth/register",
                              loginBody(newEmail(), "pw"))
                         .status,
                     201);
        for (const quint16 port : ports)
            QCOMPARE(postFrom(port, "10.2.0.1", "/api/auth/register", loginBody(newEmail(), "pw"))
                         .status,
                     429);
    }

    // One hashing thread and no queue: registrations sent at once find it
    // busy and get 503 with Retry-After rather than waiting behind it.
    void passwordPoolFullAnswers503() {
        // 64 * 1024 KiB is 64 MiB for each hash, which with four passes makes hashing slow enough
        // for the other requests to arrive while the single thread is still busy. With cheap
        // settings each could be done before the next came, and no 503 would be seen.
        const auto server = serverWith([](Config& c) {
            c.passwordThreads = 1;
            c.passwordQueue = 0;
            c.passwordMemKiB = 64 * 1024;
            c.passwordOpsLimit = 4;
        });
        QVERIFY(server);
        // Six connections, because requests on one connection would be answered one after the
        // other and never compete for the thread. All are sent before any answer is read.
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 6; ++i) {
            clients.push_back(std::make_unique<Client>(server->port()));
            const QByteArray body = loginBody(newEmail(), "pw");
            clients.back()->sendOnly("POST /api/auth/register HTTP/1.1\r\nContent-Length: " +
                                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        int created = 0;
        int busy = 0;
        for (const auto& c : clients) {
            const Reply r = c->readReply();
            if (r.status == 201)
                ++created;
            if (r.status == 503) {
                ++busy;
                QCOMPARE(r.header("retry-after"), QByteArray("1"));
            }
        }
        // Which request finds the thread idle is a matter of timing, so only one of each kind is
        // required.
        QVERIFY(created >= 1);
        QVERIFY(busy >= 1);
        // The sum rules out a third outcome, such as a request that was dropped or failed in
        // another way.
        QCOMPARE(created + busy, 6);
    }

    // The same signing secret on a second database, and on a database made
    // anew: the user ids there are other people, the tokens are refused.
    void tokensOfAnotherDatabaseRefused() {
        // Named here and not made by serverWith, because the test later starts another server in
        // the same directory.
        const QString firstDir = m_dir->path() + QStringLiteral("/first");
        auto first = std::make_unique<TestServer>(testConfig(firstDir));
        QVERIFY(first->ok());
        auto config = testConfig(m_dir->path() + QStringLiteral("/second"));
        // With the same secret, the signature of a token from first also verifies on second. A
        // refusal must therefore rest on something else that ties the token to its database.
        config.jwtSecretFile = first->config().jwtSecretFile;
        TestServer second(config);
        QVERIFY(second.ok());
        const Account a = registerAndLogin(first->port(), QStringLiteral("first@example.com"));
        const Account b = registerAndLogin(second.port(), QStringLiteral("second@example.com"));
        // The first account of each new database gets the same id. If the ids differed, a 401
        // below could simply mean that the path names another user.
        QCOMPARE(a.id, b.id);
        const QByteArray path = "/api/notebooks/" + QByteArray::number(a.id);
        // The same path with second's own token works, so the 401 on the next line is due to the
        // token and not to the path.
        QCOMPARE(Client(second.port()).get(path, b.token).status, 200);
        QCOMPARE(Client(second.port()).get(path, a.token).status, 401);

        // The server must have closed its database before the files are removed from under it.
        first.reset();
        // The write-ahead log and shared-memory file go too, as they belong to the database being
        // removed. Nothing else in the directory is touched.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(firstDir + QStringLiteral("/db.sqlite3") + QLatin1String(suffix));
        TestServer remade(testConfig(firstDir));
        QVERIFY(remade.ok());
        const Account c = registerAndLogin(remade.port(), QStringLiteral("new@example.com"));
        // The id is handed out again to a different person, which is the very case in which an old
        // token would open a stranger's notebooks.
        QCOMPARE(c.id, a.id);
        QCOMPARE(Client(remade.port()).get(path, a.token).status, 401);
        QCOMPARE(Client(remade.port()).get(path, c.token).status, 200);
    }

    // A SQLite database file the server may no longer write: /healthz says
    // so, writes are refused instead of filling the WAL, reads go on, the
    // log says it once however often the probe asks.
    void readOnlySqliteFile() {
        const auto server = serverWith([](Config&) {});
        QVERIFY(server);
        const quint16 port = server->port();
        const Account a = registerAndLogin(port, newEmail());
        // Asked of the running server, so that the file protected below is the one it has open.
        const QString file = server->config().sqlitePath();
        // Root writes whatever the mode bits say; an immutable file it cannot.
        const bool root = ::geteuid() == 0;
        // Returns whether the change took effect. chattr sets or clears the immutable attribute,
        // which binds root as well; for other users the permission bits are enough.
        auto protect = [&](bool on) {
            if (root)
                return QProcess::execute(
                           QStringLiteral("chattr"),
                           {on ? QStringLiteral("+i") : QStringLiteral("-i"), file}) == 0;
            return QFile::setPermissions(file, on ? QFile::ReadOwner
                                                  : QFile::ReadOwner | QFile::WriteOwner);
        };
        if (!protect(true))
            QSKIP("the file system cannot make the database file read-only here");
        // Runs on every way out, a failed check included. Left immutable, the file could not be
        // removed with the temporary directory. On the normal path this is the second call and
        // changes nothing.
        const auto unprotect = qScopeGuard([&] { protect(false); });
        {
            // In a block of its own, so that the mutex is free again before collect needs it.
            QMutexLocker lock(&g_logMutex);
            g_log.clear();
        }
        // Installed after the account was made, so that g_log covers the outage and not the
        // server's start.
        g_previousHandler = qInstallMessageHandler(collect);
        const QByteArray list = "/api/notebooks/" + QByteArray::number(a.id);
        // Four rounds make eight requests that end in 503, four probes and four writes, which
        // gives a server that logs each failure ample chance to show it.
        for (int i = 0; i < 4; ++i) {
            const Reply health = Client(port).get("/healthz");
            QCOMPARE(health.status, 503);
            QCOMPARE(health.object().value("error").toString(),
                     QStringLiteral("the database is read-only"));
            QCOMPARE(Client(port)
                         .post("/api/notebooks/create", {{"user_id", a.id}, {"name", "n"}}, a.token)
                         .status,
                     503);
            QCOMPARE(Client(port).get(list, a.token).status, 200);
        }
        // The server is not restarted: it has to notice by itself that the file can be written
        // again.
        QVERIFY(protect(false));
        QCOMPARE(Client(port).get("/healthz").status, 200);
        QCOMPARE(Client(port)
                     .post("/api/notebooks/create", {{"user_id", a.id}, {"name", "n"}}, a.token)
                     .status,
                 201);
        // Put back before the list is read, so that no later message reaches g_log.
        qInstallMessageHandler(g_previousHandler);
        QMutexLocker lock(&g_logMutex);
        const QStringList lines = g_log.filter(QStringLiteral("database:"));
        // One line for the beginning and one for the end of the outage, in that order. On failure
        // the lines themselves are printed.
        QVERIFY2(lines.size() == 2, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(lines[0].contains(QStringLiteral("read-only")));
        QVERIFY(lines[1].contains(QStringLiteral("available again")));
    }

    // The disk under a SQLite database fills up: writes are answered 503
    // "storage is full" (never "not available"), reads go on, and once
    // there is room again writes are taken.
    void fullDiskSqlite() {
        if (::geteuid() != 0)
            QSKIP("a full disk is a small file system mounted for the test, which needs root");
        QTemporaryDir mountPoint;
        // Lies inside the mount point, so the server may be made only after the mount; otherwise
        // its files would end up beneath the tmpfs.
        const QString folder = mountPoint.path() + QStringLiteral("/data");
        auto mountOptions = [&](const char* size) {
            return QProcess::execute(QStringLiteral("mount"),
                                     {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                      QStringLiteral("-o"), QString::fromLatin1(size),
                                      QStringLiteral("tmpfs"), mountPoint.path()}) == 0;
        };
        if (!mountOptions("size=3m"))
            QSKIP("this machine cannot mount a tmpfs for the test");
        // Declared before the guard, which has to be able to stop the server.
        std::unique_ptr<TestServer> server;
        // The server goes first, because open files would keep the file system busy and umount
        // would fail. The guard also runs before mountPoint removes its directory, since it is
        // declared after it.
        const auto unmount = qScopeGuard([&] {
            server.reset();
            QProcess::execute(QStringLiteral("umount"), {mountPoint.path()});
        });
        server = std::make_unique<TestServer>(testConfig(folder));
        QVERIFY(server->ok());
        const quint16 port = server->port();
        const Account a = registerAndLogin(port, newEmail());
        Client c(port);
        const qint64 nb =
            c.post("/api/notebooks/create", {{"user_id", a.id}, {"name", "full"}}, a.token)
                .object()
                .value("id")
                .toInteger();
        QVERIFY(nb > 0);
        Reply refused;
        // 100 entries of 60,000 characters make 6,000,000, about twice the 3 MiB of the file
        // system, so a write must fail before the loop runs out. A status of 0 in refused means
        // that none has failed yet.
        for (int i = 0; i < 100 && refused.status == 0; ++i) {
            const Reply r = c.post("/api/notebooks/entry/add",
                                   {{"notebook_id", nb},
                                    {"api_name", "a"},
                                    {"prompt", QString::number(i)},
                                    {"answer", QString(60'000, QChar(u'x' + i % 2))}},
                                   a.token);
            if (r.status != 201)
                refused = r;
        }
        // Also fails with status 0 if all 100 entries were taken, so a disk that never filled does
        // not pass unnoticed.
        QCOMPARE(refused.status, 503);
        QCOMPARE(refused.object().value("error").toString(), QStringLiteral("storage is full"));
        QCOMPARE(refused.header("retry-after"), QByteArray("1"));
        QCOMPARE(c.get("/healthz").object().value("error").toString(),
                 QStringLiteral("storage is full"));
        // Reading takes no new space and must go on working while writes are refused.
        QCOMPARE(c.get("/api/notebooks/entries/" + QByteArray::number(nb), a.token).status, 200);
        // Enlarges the mounted tmpfs from 3 to 64 MiB and keeps its contents, so the server goes
        // on with the same open files.
        QVERIFY(QProcess::execute(QStringLiteral("mount"),
                                  {QStringLiteral("-o"), QStringLiteral("remount,size=64m"),
                                   mountPoint.path()}) == 0);
        // Sent on the connection that was refused before: neither it nor the server has to be
        // started anew.
        QCOMPARE(c.post("/api/notebooks/entry/add",
                        {{"notebook_id", nb}, {"api_name", "a"}, {"prompt", "p"}, {"answer", "a"}},
                        a.token)
                     .status,
                 201);
    }

    // PostgreSQL stops and starts again under a running server: every kind
    // of request answers 503 meanwhile, /healthz too, the outage is logged
    // once, and all of them work again once it is back.
    void postgresRestart() {
        // A cluster and not a PostgresDatabase, because this test has to stop and start the
        // database server itself. It is declared before the server so as to outlive it.
        PostgresCluster cluster;
        if (cluster.url().isEmpty())
            QSKIP(qPrintable(QStringLiteral("PostgreSQL restart test skipped: ") +
                             cluster.problem()));
        QVERIFY2(cluster.start(), qPrintable(cluster.problem()));
        // A short databaseRetryMs lets the server find the database again well within the ten
        // seconds allowed below.
        const auto server = serverWith([](Config& c) { c.databaseRetryMs = 50; }, cluster.url());
        QVERIFY(server);
        const quint16 port = server->port();
        const Account a = registerAndLogin(port, newEmail());
        const qint64 nb =
            Client(port)
                .post("/api/notebooks/create", {{"user_id", a.id}, {"name", "n"}}, a.token)
                .object()
                .value("id")
                .toInteger();
        const QJsonObject entry{
            {"notebook_id", nb}, {"api_name", "a"}, {"prompt", "kiwi"}, {"answer", "x"}};
        const QByteArray search =
            "/api/notebooks/users/" + QByteArray::number(a.id) + "/search/kiwi";
        const QByteArray page = "/api/notebooks/entries/" + QByteArray::number(nb);
        // This entry stays until the end. Its deletion is refused during the outage and succeeds
        // afterwards, which also shows that the refused one had no effect.
        qint64 entryId = Client(port)
                             .post("/api/notebooks/entry/add", entry, a.token)
                             .object()
                             .value("id")
                             .toInteger();
        QVERIFY(entryId > 0);
        QCOMPARE(Client(port).get("/healthz").status, 200);

        {
            QMutexLocker lock(&g_logMutex);
            g_log.clear();
        }
        g_previousHandler = qInstallMessageHandler(collect);
        // collect is already installed, so the line that announces the outage cannot be missed.
        QVERIFY2(cluster.stop(), qPrintable(cluster.problem()));
        // Fresh connections reach both worker threads.
        for (int round = 0; round < 4; ++round) {
            const Reply health = Client(port).get("/healthz");
            QCOMPARE(health.status, 503);
            QVERIFY(health.object().value("error").isString());
            QCOMPARE(Client(port).post("/api/notebooks/entry/add", entry, a.token).status, 503);
            QCOMPARE(Client(port).get(search, a.token).status, 503);
            QCOMPARE(Client(port).get(page, a.token).status, 503);
            QCOMPARE(Client(port)
                         .del("/api/notebooks/entry/" + QByteArray::number(entryId), a.token)
                         .status,
                     503);
        }
        QVERIFY2(cluster.start(), qPrintable(cluster.problem()));
        // One 200 is not enough: one worker may have its connection back while the other has not.
        // Four fresh connections in a row must all be healthy.
        auto allHealthy = [&] {
            for (int i = 0; i < 4; ++i)
                if (Client(port).get("/healthz").status != 200)
                    return false;
            return true;
        };
        // Repeats the whole check until it holds or ten seconds have passed, as start() may return
        // before the server has reconnected.
        QTRY_VERIFY_WITH_TIMEOUT(allHealthy(), 10'000);
        for (int round = 0; round < 4; ++round) {
            QCOMPARE(Client(port).post("/api/notebooks/entry/add", entry, a.token).status, 201);
            QCOMPARE(Client(port).get(search, a.token).status, 200);
            QCOMPARE(Client(port).get(page, a.token).status, 200);
        }
        QCOMPARE(
            Client(port).del("/api/notebooks/entry/" + QByteArray::number(entryId), a.token).status,
            200);
        qInstallMessageHandler(g_previousHandler);
        QMutexLocker lock(&g_logMutex);
        const QStringList lines = g_log.filter(QStringLiteral("database:"));
        // Two lines although both workers lost the database and twenty requests were refused: the
        // outage is reported for the server, not for each thread or request.
        QVERIFY2(lines.size() == 2, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(lines[0].contains(QStringLiteral("not available")));
        QVERIFY(lines[1].contains(QStringLiteral("available again")));
    }
};

// Needs a QCoreApplication only, so the test runs without a display.
QTEST_GUILESS_MAIN(ServerLimitsTest)
#include "tst_server_limits.moc"
