// Logging in and registering on the real screens against a scripted backend,
// and the number captcha itself.
#include "screens/register_screen.h"
#include "ui_test.h"

#include <QJsonDocument>
#include <QTest>

namespace {
const QString kLoginFailed = QStringLiteral("Login Failed (登录失败): ");
const QString kRegisterFailed = QStringLiteral("Register Failed (注册失败): ");
} // namespace

class AccountsTest : public UiTest {
    Q_OBJECT

    // The landing page with the given screen pushed over it.
    void openFromLanding(const QString& button) {
        startApp();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(fixture->click(button));
    }

private slots:
    void loginWithEmptyFieldsStillAsksAndSendsEmptyStrings() {
        server->on("POST", "/api/auth/login").reply(401, R"({"error":"Invalid credentials"})");
        openFromLanding("loginButton");
        QVERIFY(fixture->click("loginSubmit"));
        QCOMPARE(fixture->captcha().asked, 1);
        QVERIFY(server->waitForRequests(1));
        QCOMPARE(server->requests().at(0).body, R"({"email":"","password":""})");
        QTRY_VERIFY(lastSnackBar().startsWith(kLoginFailed));
        QVERIFY(lastSnackBar().contains("401"));
        QVERIFY(fixture->find("loginSubmit"));
        QCOMPARE(fixture->routes(), (QStringList{"/landingpage", "/login"}));
    }

    void dismissedCaptchaSendsAndShowsNothing() {
        openFromLanding("loginButton");
        fixture->captcha().passes = false;
        QVERIFY(fixture->click("loginSubmit"));
        QTest::qWait(20);
        QCOMPARE(server->requestCount(), 0);
        QVERIFY(fixture->app().snackBars().history().isEmpty());
        QVERIFY(fixture->find("loginSubmit"));
    }

    // Only status 200 with a string token logs in.
    void loginAnswersThatDoNotLogIn_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("failureShown");
        QTest::newRow("201 with a token") << 201 << QByteArray(R"({"token":"x.y.z"})") << false;
        QTest::newRow("200 without token") << 200 << QByteArray(R"({"user":1})") << true;
        QTest::newRow("200 with a numeric token") << 200 << QByteArray(R"({"token":5})") << true;
    }
    void loginAnswersThatDoNotLogIn() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, failureShown);
        server->on("POST", "/api/auth/login").reply(status, body);
        openFromLanding("loginButton");
        QVERIFY(fixture->click("loginSubmit"));
        QVERIFY(server->waitForRequests(1));
        QTRY_VERIFY(fixture->find("loginSubmit")); // busy state ended
        QCOMPARE(lastSnackBar().startsWith(kLoginFailed), failureShown);
        QCOMPARE(fixture->routes(), (QStringList{"/landingpage", "/login"}));
        QVERIFY(!fixture->hasToken());
    }

    void successfulLoginStoresSessionAndReplacesWithChat() {
        server->on("POST", "/api/auth/login")
            .reply(200, ("{\"token\":\"" + kToken + "\"}").toUtf8());
        openFromLanding("loginButton");
        QVERIFY(fixture->type("emailField", " me@example.com"));
        QVERIFY(fixture->type("passwordField", "secret pw"));
        QVERIFY(fixture->click("loginSubmit"));
        QTRY_COMPARE(fixture->routes(), (QStringList{"/landingpage", "/chat"}));
        QCOMPARE(server->requests().at(0).body,
                 R"({"email":" me@example.com","password":"secret pw"})");

        QString token;
        QString email;
        fixture->session().getToken(nullptr, [&](QString t) { token = t; });
        fixture->session().loadUserEmail(nullptr, [&](QString e) { email = e; });
        QTRY_COMPARE(token, kToken);
        QTRY_COMPARE(email, " me@example.com");

        // The login screen was replaced: back leads to what lay below it.
        QVERIFY(fixture->click("backButton"));
        QCOMPARE(fixture->routes(), QStringList{"/landingpage"});
    }

    // A login that ends while another screen lies over the login screen replaces the login
    // screen where it stands; what lies over it stays as it was.
    void loginReplacesItsOwnScreenWhereverItStands() {
        server->on("POST", "/api/auth/login")
            .reply(200, ("{\"token\":\"" + kToken + "\"}").toUtf8())
            .hold();
        openFromLanding("loginButton");
        QVERIFY(fixture->type("emailField", "me@example.com"));
        QVERIFY(fixture->click("loginSubmit"));
        QVERIFY(server->waitForRequests(1));
        QVERIFY(fixture->click("toRegister"));
        QVERIFY(fixture->type("emailField", "typed@example.com"));
        QCOMPARE(fixture->routes(), (QStringList{"/landingpage", "/login", "/register"}));
        server->releaseHeld();
        QTRY_COMPARE(fixture->routes(), (QStringList{"/landingpage", "/chat", "/register"}));
        QCOMPARE(fixture->find("emailField")->property("text").toString(), "typed@example.com");
        QVERIFY(fixture->hasToken());
    }

    // A registration that ends after the user went on to a login screen replaces the
    // registration screen only: the login screen on top keeps what was typed into it.
    void registrationReplacesItsOwnScreenWhereverItStands() {
        server->on("POST", "/api/auth/register").reply(201, R"({"id":1})").hold();
        openFromLanding("registerButton");
        QVERIFY(fixture->type("emailField", "me@example.com"));
        QVERIFY(fixture->type("passwordField", "pw"));
        QVERIFY(fixture->click("registerSubmit"));
        QVERIFY(server->waitForRequests(1));
        QVERIFY(fixture->click("toLogin"));
        QVERIFY(fixture->type("emailField", "typed@example.com"));
        server->releaseHeld();
        QTRY_COMPARE(fixture->routes(), (QStringList{"/landingpage", "/login", "/login"}));
        QCOMPARE(fixture->find("emailField")->property("text").toString(), "typed@example.com");
        // Back shows the fresh login screen that took the registration's place.
        QVERIFY(fixture->click("backButton"));
        QCOMPARE(fixture->routes(), (QStringList{"/landingpage", "/login"}));
        QCOMPARE(fixture->find("emailField")->property("text").toString(), "");
    }

    // Once the requesting screen has left the stack, its answer changes no screen.
    void answerAfterTheScreenLeftChangesNothing() {
        server->on("POST", "/api/auth/register").reply(201, R"({"id":1})").hold();
        openFromLanding("registerButton");
        QVERIFY(fixture->type("emailField", "me@example.com"));
        QVERIFY(fixture->type("passwordField", "pw"));
        QVERIFY(fixture->click("registerSubmit"));
        QVERIFY(server->waitForRequests(1));
        QVERIFY(fixture->click("backButton"));
        server->releaseHeld();
        QTest::qWait(50);
        QCOMPARE(fixture->routes(), QStringList{"/landingpage"});
    }

    void passwordIsMasked() {
        openFromLanding("loginButton");
        QVERIFY(fixture->type("passwordField", "abc"));
        QQuickItem* input = fixture->find("passwordFieldInput");
        QVERIFY(input);
        QCOMPARE(input->property("displayText").toString(), "•••");
    }

    void emailPattern_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("error");
        const QString invalid = "Please enter a valid email address (请输入有效的邮箱地址)";
        QTest::newRow("empty") << ""
                               << "Please enter an email address (请输入邮箱地址)";
        QTest::newRow("single-word domain") << "me@localhost"
                                            << "";
        QTest::newRow("dots on both sides") << "first.last@mail.example.com"
                                            << "";
        QTest::newRow("right single quotation mark") << "o\u2019neil@example.com"
                                                     << "";
        QTest::newRow("ascii apostrophe") << "o'neil@example.com" << invalid;
        QTest::newRow("blank inside") << "me @example.com" << invalid;
        QTest::newRow("trailing blank") << "me@example.com " << invalid;
        QTest::newRow("two at signs") << "me@@example.com" << invalid;
        QTest::newRow("no at sign") << "example.com" << invalid;
        QTest::newRow("empty label") << "me@example..com" << invalid;
    }
    void emailPattern() {
        QFETCH(QString, email);
        QFETCH(QString, error);
        QCOMPARE(RegisterScreenState::_validateEmail(email).value_or(QString()), error);
    }

    void emailErrorAppearsOnPressAndFollowsTyping() {
        openFromLanding("registerButton");
        QVERIFY(fixture->type("emailField", "x"));
        QVERIFY(!fixture->find("emailFieldError")); // nothing before the first press
        QVERIFY(fixture->click("registerSubmit"));
        QTRY_VERIFY(fixture->find("errorDialog"));
        QCOMPARE(fixture->find("errorDialogText")->property("text").toString(),
                 "Please enter a valid email address (请输入有效的邮箱地址)");
        QCOMPARE(fixture->find("emailFieldError")->property("text").toString(),
                 "Please enter a valid email address (请输入有效的邮箱地址)");
        QVERIFY(fixture->click("errorDialogOk"));
        QTRY_VERIFY(!fixture->find("errorDialog"));

        QVERIFY(fixture->type("emailField", "@example.com"));
        QTRY_VERIFY(!fixture->find("emailFieldError"));
        QCOMPARE(fixture->captcha().asked, 0);
        QCOMPARE(server->requestCount(), 0);
    }

    void validEmailWithEmptyPasswordShowsOnlyThePasswordDialog() {
        openFromLanding("registerButton");
        QVERIFY(fixture->type("emailField", "me@example.com"));
        QVERIFY(fixture->click("registerSubmit"));
        QTRY_VERIFY(fixture->find("errorDialog"));
        QCOMPARE(fixture->find("errorDialogText")->property("text").toString(),
                 "Please enter a password (请输入密码)");
        QVERIFY(!fixture->find("emailFieldError"));
        QCOMPARE(fixture->captcha().asked, 0);
    }

    void registrationOutcomes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("routes");
        QTest::addColumn<bool>("failureShown");
        QTest::newRow("201 leads to login")
            << 201 << QStringList{"/landingpage", "/login"} << false;
        QTest::newRow("200 stays") << 200 << QStringList{"/landingpage", "/register"} << false;
        QTest::newRow("409 is a failure")
            << 409 << QStringList{"/landingpage", "/register"} << true;
    }
    void registrationOutcomes() {
        QFETCH(int, status);
        QFETCH(QStringList, routes);
        QFETCH(bool, failureShown);
        server->on("POST", "/api/auth/register").reply(status, R"({"error":"taken"})");
        openFromLanding("registerButton");
        QVERIFY(fixture->type("emailField", "me@example.com"));
        QVERIFY(fixture->type("passwordField", "pw"));
        QVERIFY(fixture->click("registerSubmit"));
        QVERIFY(server->waitForRequests(1));
        QCOMPARE(server->requests().at(0).body,
                 R"({"username":"me@example.com","email":"me@example.com","password":"pw"})");
        QTRY_COMPARE(fixture->routes(), routes);
        QTRY_VERIFY(fixture->find(status == 201 ? "loginSubmit" : "registerSubmit"));
        QCOMPARE(lastSnackBar().startsWith(kRegisterFailed), failureShown);
        QVERIFY(!fixture->hasToken());
    }

    void dismissedCaptchaOnRegistrationSendsNothing() {
        openFromLanding("registerButton");
        fixture->captcha().passes = false;
        QVERIFY(fixture->type("emailField", "me@example.com"));
        QVERIFY(fixture->type("passwordField", "pw"));
        QVERIFY(fixture->click("registerSubmit"));
        QCOMPARE(fixture->captcha().asked, 1);
        QTest::qWait(20);
        QCOMPARE(server->requestCount(), 0);
        QVERIFY(fixture->app().snackBars().history().isEmpty());
    }

    void numberCaptcha() {
        AppFixture real(server->baseUrl(), AppFixture::CaptchaKind::Real);
        QVERIFY(real.start());
        NumberCaptcha captcha;
        std::optional<bool> result;
        auto ask = [&] {
            result.reset();
            captcha.ask(real.currentScreen(), [&](bool passed) { result = passed; });
            QTRY_VERIFY(real.find("captchaImage"));
        };
        auto image = [&] { return qobject_cast<CaptchaImage*>(real.find("captchaImage")); };

        // A wrong number shows the message and draws a new number.
        ask();
        const int shown = image()->currentNumber();
        QVERIFY(shown >= 1000 && shown <= 9999);
        const QString wrong = QString::number(shown == 9999 ? 1000 : shown + 1);
        QVERIFY(real.type("captchaInput", wrong));
        QVERIFY(real.click("captchaCheck"));
        QTRY_VERIFY(real.find("captchaError"));
        QVERIFY(!result);
        QCOMPARE(image()->drawCount(), 2);
        const int next = image()->currentNumber();

        // Enter checks too but keeps the number on a mismatch.
        QVERIFY(real.type("captchaInput", QString::number(next == 9999 ? 1000 : next + 1)));
        QTest::keyClick(real.window(), Qt::Key_Return);
        QCOMPARE(image()->drawCount(), 2);
        QCOMPARE(image()->currentNumber(), next);
        QVERIFY(!result);

        // Letters are refused by the field; the right number passes.
        QVERIFY(real.type("captchaInput", "ab" + QString::number(next)));
        QCOMPARE(real.find("captchaInput")->property("text").toString(), QString::number(next));
        QVERIFY(real.click("captchaCheck"));
        QTRY_COMPARE(result, std::optional<bool>(true));
        QTRY_VERIFY(!real.find("captchaImage"));

        // Escape gives up.
        ask();
        QTest::keyClick(real.window(), Qt::Key_Escape);
        QTRY_COMPARE(result, std::optional<bool>(false));
    }
};

QTEST_MAIN(AccountsTest)
#include "tst_accounts.moc"
