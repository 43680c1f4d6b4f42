// Writes the documentation's screenshots of the real client into a folder.
// Run by scripts/screenshots under Xvfb.
#include "app_fixture.h"
#include "server_test_support.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {
bool save(AppFixture& fixture, const QDir& dir, const QString& name) {
    QTest::qWait(50); // let the scene graph draw the last change
    const QImage image = fixture.window()->grabWindow();
    const QString path = dir.filePath(name);
    if (image.isNull() || !image.save(path)) {
        qWarning("could not write %s", qPrintable(path));
        return false;
    }
    qInfo("wrote %s", qPrintable(path));
    return true;
}
// The chat screen against the real server in this process (offline model).
bool shootChat(const QDir& dir) {
    QTemporaryDir data;
    qtest::TestServer server(qtest::testConfig(data.path()));
    if (!server.ok())
        return false;
    const QJsonObject account{
        {"username", "me@example.com"}, {"email", "me@example.com"}, {"password", "correct horse"}};
    qtest::Client(server.port()).post("/api/auth/register", account);
    const QByteArray token = qtest::Client(server.port())
                                 .post("/api/auth/login", account)
                                 .object()
                                 .value("token")
                                 .toString()
                                 .toUtf8();
    AppFixture fixture(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    if (!fixture.saveSession(QString::fromUtf8(token), "me@example.com") || !fixture.start())
        return false;
    fixture.window()->resize(1280, 860);
    fixture.app().navigator().replaceNamed(QStringLiteral("/chat"));

    fixture.click("selectModelsButton");
    QTest::qWait(300);
    fixture.click("select-all-button");
    bool ok = save(fixture, dir, "select-models.png");
    fixture.click("modelSelectionOk");
    QTest::qWait(300);

    fixture.type("promptField", "Explain the Gaussian integral");
    fixture.click("sendButton");
    QTest::qWait(1500);
    ok = save(fixture, dir, "chat.png") && ok;

    fixture.click("meAction");
    QTest::qWait(300);
    ok = save(fixture, dir, "user-info.png") && ok;
    return ok;
}
} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        qWarning("usage: %s OUTPUT_DIR", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    dir.mkpath(".");
    QuilloraApplication::prepareProcess();

    AppFixture fixture(QStringLiteral("http://127.0.0.1:9"), AppFixture::CaptchaKind::Real);
    if (!fixture.start())
        return 1;
    fixture.window()->resize(1280, 860);
    bool ok = save(fixture, dir, "landing.png");

    fixture.app().navigator().pushNamed(QStringLiteral("/login"));
    fixture.type("emailField", "me@example.com");
    fixture.type("passwordField", "secret");
    ok = save(fixture, dir, "login.png") && ok;

    // The captcha over the login screen.
    fixture.click("loginSubmit");
    QTest::qWait(200);
    fixture.type("captchaInput", "12");
    ok = save(fixture, dir, "captcha.png") && ok;
    QTest::keyClick(fixture.window(), Qt::Key_Escape);
    QTest::qWait(400); // the dialog's closing transition

    // Registration with the e-mail error shown under the field.
    fixture.app().navigator().replaceNamed(QStringLiteral("/register"));
    fixture.type("emailField", "me@@example.com");
    fixture.type("passwordField", "secret");
    fixture.click("registerSubmit");
    QTest::qWait(100);
    QTest::keyClick(fixture.window(), Qt::Key_Escape); // the error dialog
    QTest::qWait(100);
    ok = save(fixture, dir, "register.png") && ok;
    return shootChat(dir) && ok ? 0 : 1;
}
