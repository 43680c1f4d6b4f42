// The server address as a user setting: its checks, the dialog of the landing
// page and the login screen, its effect on the session and on open screens,
// and --server for one run.
#include "command_line.h"
#include "services/secret_store.h"
#include "ui_test.h"

#include <QSettings>
#include <QTest>

namespace {
const QString kReachable = QStringLiteral("Reachable (可以连接)");
const QString kDefault = QStringLiteral("http://127.0.0.1:9");

QString storedServer() {
    return QSettings(QSettings::UserScope, "Quillora", "Quillora").value("server").toString();
}

// What the keyring holds under "token", "<none>" for nothing.
QString keyringToken(SessionStore& session) {
    std::optional<QString> value;
    session.secretStore()->read("token", [&value](SecretStore::ReadResult r) {
        value = r.found ? r.value : QStringLiteral("<none>");
    });
    if (!QTest::qWaitFor([&value] { return value.has_value(); }, 5000))
        return QStringLiteral("<no answer>");
    return *value;
}
} // namespace

class ServerSettingTest : public UiTest {
    Q_OBJECT

    // The client on the compiled-in address, where nothing answers.
    void start(const AppFixture::Adjust& adjust = {}) {
        startApp(AppFixture::CaptchaKind::Scripted, adjust, kDefault);
    }

    // Replaces the text of the dialog's address field by typing.
    // A run on the test server given for this run only (--server), with a token of the saved
    // server in the keyring.
    void startOnTheTestServerForThisRunWithASavedToken() {
        start([this](AppServices::Options& options) {
            options.serverForThisRun = server->baseUrl();
        });
        bool written = false;
        fixture->session().secretStore()->write("token", "saved.server.token",
                                                [&written] { written = true; });
        QTRY_VERIFY(written);
    }

    void typeAddress(const QString& address) {
        QQuickItem* input = fixture->find("serverAddressFieldInput");
        QVERIFY(input);
        input->setProperty("text", QString());
        QVERIFY(fixture->type("serverAddressField", address));
    }

    QString fieldText() const {
        QQuickItem* input = fixture->find("serverAddressFieldInput");
        return input ? input->property("text").toString() : QStringLiteral("<no field>");
    }

private slots:
    void addressChecks_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("address"); // empty: refused
        QTest::addColumn<QString>("problemPart");
        QTest::newRow("https host") << "https://quillora.example.org"
                                    << "https://quillora.example.org"
                                    << "";
        QTest::newRow("https port, slash, blanks") << "  https://quillora.example.org:8443/ "
                                                   << "https://quillora.example.org:8443"
                                                   << "";
        QTest::newRow("http localhost") << "http://localhost:8787"
                                        << "http://localhost:8787"
                                        << "";
        QTest::newRow("http 127/8") << "http://127.0.0.2:1"
                                    << "http://127.0.0.2:1"
                                    << "";
        QTest::newRow("http ::1") << "http://[::1]:8787"
                                  << "http://[::1]:8787"
                                  << "";
        QTest::newRow("http remote") << "http://quillora.example.org"
                                     << ""
                                     << "https://";
        QTest::newRow("http private lan") << "http://192.168.1.2"
                                          << ""
                                          << "https://";
        QTest::newRow("user info") << "https://me:pw@example.org"
                                   << ""
                                   << "user name";
        QTest::newRow("fragment") << "https://example.org#x"
                                  << ""
                                  << "#";
        QTest::newRow("path") << "https://example.org/api"
                              << ""
                              << "no path";
        QTest::newRow("query") << "https://example.org?a=1"
                               << ""
                               << "no path";
        QTest::newRow("other scheme") << "ftp://example.org"
                                      << ""
                                      << "Not an address";
        QTest::newRow("no scheme") << "example.org"
                                   << ""
                                   << "Not an address";
        QTest::newRow("empty") << "  "
                               << ""
                               << "Enter";
    }
    void addressChecks() {
        QFETCH(QString, input);
        QFETCH(QString, address);
        QFETCH(QString, problemPart);
        const ServerAddressCheck check = checkServerAddress(input);
        QCOMPARE(check.address, address);
        QCOMPARE(check.ok(), problemPart.isEmpty());
        QVERIFY2(check.problem.contains(problemPart), qPrintable(check.problem));
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode"); // -1: the program runs
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("outputPart");
        QTest::newRow("none") << QStringList{"quillora"} << -1 << ""
                              << "";
        QTest::newRow("server") << QStringList{"quillora", "--server", "https://q.example.org/"}
                                << -1 << "https://q.example.org"
                                << "";
        QTest::newRow("server=") << QStringList{"quillora", "--server=http://127.0.0.1:9"} << -1
                                 << "http://127.0.0.1:9"
                                 << "";
        QTest::newRow("help") << QStringList{"quillora", "--help"} << 0 << ""
                              << "--server <URL>";
        QTest::newRow("unusable server")
            << QStringList{"quillora", "--server", "http://q.example.org"} << 2 << ""
            << "https://";
        QTest::newRow("server without value") << QStringList{"quillora", "--server"} << 2 << ""
                                              << "server";
        QTest::newRow("unknown option") << QStringList{"quillora", "--serve", "x"} << 2 << ""
                                        << "serve";
        QTest::newRow("stray argument") << QStringList{"quillora", "x"} << 2 << ""
                                        << "x";
    }
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, server);
        QFETCH(QString, outputPart);
        const CommandLine parsed = parseCommandLine(arguments);
        QCOMPARE(parsed.exitCode.value_or(-1), exitCode);
        QCOMPARE(parsed.server, server);
        QVERIFY2(parsed.output.contains(outputPart), qPrintable(parsed.output));
    }

    void serverForThisRunIsUsedAndNotStored() {
        server->on("POST", "/api/auth/login").reply(401, R"({"error":"no"})");
        start([this](AppServices::Options& options) {
            options.serverForThisRun = server->baseUrl();
        });
        QVERIFY(fixture->click("loginButton"));
        QCOMPARE(textOf("serverLine"), "Server (服务器): " + server->baseUrl());
        QVERIFY(fixture->click("loginSubmit"));
        QVERIFY(server->waitForRequestsTo("POST", "/api/auth/login"));
        QCOMPARE(storedServer(), QString());
    }

    void landingActionOpensDialogOnTheAddressInUse() {
        start();
        QVERIFY(!fixture->find("serverAddressField"));
        QVERIFY(fixture->click("serverButton"));
        QTRY_VERIFY(fixture->find("serverAddressField"));
        QCOMPARE(fieldText(), kDefault);
        QCOMPARE(textOf("serverCheckResult"), QString());
        typeAddress("https://elsewhere.example.org");
        QVERIFY(fixture->click("serverCancel"));
        QTRY_VERIFY(!fixture->find("serverAddressField"));
        QCOMPARE(storedServer(), QString());

        // Opened again, it shows the address in use, not what was typed and cancelled.
        QVERIFY(fixture->click("serverButton"));
        QTRY_VERIFY(fixture->find("serverAddressField"));
        QCOMPARE(fieldText(), kDefault);
    }

    void unusableAddressIsNotSaved() {
        start();
        QVERIFY(fixture->saveSession("a.b.c", "me@example.com"));
        QVERIFY(fixture->click("serverButton"));
        QTRY_VERIFY(fixture->find("serverAddressField"));
        typeAddress("http://quillora.example.org");
        QVERIFY(fixture->click("serverSave"));
        QVERIFY(textOf("serverAddressFieldError").contains("https://"));
        QVERIFY(fixture->find("serverAddressField")); // still open
        QCOMPARE(storedServer(), QString());
        QVERIFY(fixture->hasToken());

        // Check refuses it the same way, without a request.
        QVERIFY(fixture->click("serverCheck"));
        QVERIFY(textOf("serverAddressFieldError").contains("https://"));
        QCOMPARE(textOf("serverCheckResult"), QString());
    }

    void checkAsksHealthz_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("shown");
        QTest::newRow("200") << 200 << kReachable;
        QTest::newRow("404: a server without /healthz") << 404 << kReachable;
        QTest::newRow("503") << 503 << "Bad response";
    }
    void checkAsksHealthz() {
        QFETCH(int, status);
        QFETCH(QString, shown);
        server->on("GET", "/healthz").reply(status, R"({"status":"ok"})");
        start();
        QVERIFY(fixture->click("serverButton"));
        QTRY_VERIFY(fixture->find("serverAddressField"));
        typeAddress(server->baseUrl());
        QVERIFY(fixture->click("serverCheck"));
        QVERIFY(server->waitForRequestsTo("GET", "/healthz"));
        QTRY_VERIFY(textOf("serverCheckResult").startsWith(shown));
        QCOMPARE(server->requestCount(), 1);
        // A check changes nothing.
        QCOMPARE(storedServer(), QString());
        QCOMPARE(fixture->app().services().config().backendBaseUrl, kDefault);
    }

    void checkGivesUpAfterItsTimeOut() {
        server->on("GET", "/healthz").hold();
        start([](AppServices::Options& options) {
            options.config.serverCheckTimeout = std::chrono::milliseconds(50);
        });
        QVERIFY(fixture->click("serverButton"));
        QTRY_VERIFY(fixture->find("serverAddressField"));
        typeAddress(server->baseUrl());
        QVERIFY(fixture->click("serverCheck"));
        QTRY_COMPARE(textOf("serverCheckResult"), "No answer within 0.05 s (没有应答)");
        // The held answer arriving late is dropped.
        server->releaseHeld();
        QTest::qWait(20);
        QCOMPARE(textOf("serverCheckResult"), "No answer within 0.05 s (没有应答)");
    }

    void checkReportsAConnectionFailure() {
        start();
        QVERIFY(fixture->click("serverButton"));
        QTRY_VERIFY(fixture->find("serverAddressField"));
        QVERIFY(fixture->click("serverCheck")); // the default: nothing listens on port 9
        QTRY_VERIFY(textOf("serverCheckResult").startsWith("Connection error"));
    }

    // From the login screen: the new address is stored, the token goes, the e-mail address
    // stays, and the screen already open sends its next request to the new server.
    void savingANewAddressMovesTheSession() {
        server->on("POST", "/api/auth/login").reply(401, R"({"error":"no"})");
        start();
        QVERIFY(fixture->saveSession("a.b.c", "me@example.com"));
        QVERIFY(fixture->click("loginButton"));
        QCOMPARE(textOf("serverLine"), "Server (服务器): " + kDefault);
        QVERIFY(fixture->click("serverLine"));
        QTRY_VERIFY(fixture->find("serverAddressField"));
        typeAddress(server->baseUrl() + "/");
        QVERIFY(fixture->click("serverSave"));
        QTRY_VERIFY(!fixture->find("serverAddressField"));

        QCOMPARE(storedServer(), server->baseUrl());
        QCOMPARE(textOf("serverLine"), "Server (服务器): " + server->baseUrl());
        QVERIFY(!fixture->hasToken());
        QString email;
        fixture->session().loadUserEmail(nullptr, [&](QString e) { email = e; });
        QTRY_COMPARE(email, "me@example.com");

        QVERIFY(fixture->click("loginSubmit"));
        QVERIFY(server->waitForRequestsTo("POST", "/api/auth/login"));

        // The next run starts on the stored address.
        QCOMPARE(ServerSetting(kDefault, {}).address(), server->baseUrl());
        // An address given for one run still wins over it.
        QCOMPARE(ServerSetting(kDefault, "https://q.example.org").address(),
                 "https://q.example.org");
    }

    // The keyring holds a login to the saved server; a run on another server (--server) does not
    // count it, and a login there leaves it as it was.
    void savedServersTokenIsNotUsedOnAServerForThisRun() {
        startOnTheTestServerForThisRunWithASavedToken();
        QVERIFY(!QTest::currentTestFailed());
        QSettings(QSettings::UserScope, "Quillora", "Quillora").setValue("tokenserver", kDefault);

        QVERIFY(!fixture->hasToken());
        QVERIFY(fixture->click("logo"));
        QTRY_COMPARE(fixture->routes(), QStringList{"/login"});

        QVERIFY(fixture->saveSession("this.run.token", "me@example.com"));
        QVERIFY(fixture->hasToken());
        QCOMPARE(keyringToken(fixture->session()), "saved.server.token");

        // Back on the saved address through the dialog: its session is there again.
        QVERIFY(fixture->click("serverLine"));
        QTRY_VERIFY(fixture->find("serverAddressField"));
        typeAddress(kDefault);
        QVERIFY(fixture->click("serverSave"));
        QTRY_VERIFY(!fixture->find("serverAddressField"));
        QCOMPARE(fixture->app().services().config().backendBaseUrl, kDefault);
        QVERIFY(fixture->hasToken());
        QString token;
        fixture->session().getToken(nullptr, [&token](QString t) { token = t; });
        QTRY_COMPARE(token, "saved.server.token");
    }

    // Saving the address given for this run makes it the saved one; the saved server's token,
    // which belongs to the old address, goes.
    void savingTheAddressGivenForThisRunStoresIt() {
        startOnTheTestServerForThisRunWithASavedToken();
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(fixture->click("serverButton"));
        QTRY_VERIFY(fixture->find("serverAddressField"));
        QCOMPARE(fieldText(), server->baseUrl());
        QVERIFY(fixture->click("serverSave"));
        QTRY_VERIFY(!fixture->find("serverAddressField"));
        QCOMPARE(storedServer(), server->baseUrl());
        QTRY_COMPARE(keyringToken(fixture->session()), "<none>");
    }

    void savingTheSameAddressKeepsTheSession() {
        start();
        QVERIFY(fixture->saveSession("a.b.c", "me@example.com"));
        QVERIFY(fixture->click("serverButton"));
        QTRY_VERIFY(fixture->find("serverAddressField"));
        QVERIFY(fixture->click("serverSave"));
        QTRY_VERIFY(!fixture->find("serverAddressField"));
        QVERIFY(fixture->hasToken());
    }

    void aHandEditedUnusableAddressIsIgnored() {
        start();
        QSettings(QSettings::UserScope, "Quillora", "Quillora").setValue("server", "http://x.org");
        QCOMPARE(ServerSetting(kDefault, {}).address(), kDefault);
    }
};

QTEST_MAIN(ServerSettingTest)
#include "tst_server_setting.moc"
