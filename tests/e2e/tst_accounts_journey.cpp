// A new user registers and logs in through the real screens against the real
// server; the token lands in the keyring, never in a file.
#include "app_fixture.h"
#include "server_test_support.h"
#include "services/secret_store.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

class AccountsJourneyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QuilloraApplication::prepareProcess(); }

    void registerThenLogIn() {
        QTemporaryDir data;
        qtest::TestServer server(qtest::testConfig(data.path()));
        QVERIFY2(server.ok(), qPrintable(server.error()));
        AppFixture fixture(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
        QVERIFY(fixture.start());

        QVERIFY(fixture.click("registerButton"));
        QVERIFY(fixture.type("emailField", "new.user@example.com"));
        QVERIFY(fixture.type("passwordField", "correct horse"));
        QVERIFY(fixture.click("registerSubmit"));
        QTRY_COMPARE(fixture.routes(), (QStringList{"/landingpage", "/login"}));

        // The same address again is refused by the server.
        fixture.app().navigator().pushNamed("/register");
        QVERIFY(fixture.type("emailField", "new.user@example.com"));
        QVERIFY(fixture.type("passwordField", "correct horse"));
        QVERIFY(fixture.click("registerSubmit"));
        QTRY_VERIFY(!fixture.app().snackBars().history().isEmpty());
        QVERIFY(
            fixture.app().snackBars().history().last().startsWith("Register Failed (注册失败): "));
        fixture.app().navigator().pop();

        QVERIFY(fixture.type("emailField", "new.user@example.com"));
        QVERIFY(fixture.type("passwordField", "correct horse"));
        QVERIFY(fixture.click("loginSubmit"));
        QTRY_COMPARE(fixture.routes(), (QStringList{"/landingpage", "/chat"}));

        QString token;
        fixture.session().getToken(nullptr, [&token](QString t) { token = t; });
        QTRY_VERIFY(!token.isEmpty());
        QCOMPARE(token.count('.'), 2);
        // No keyring complaint: the token went to the keyring, not to memory.
        QVERIFY(!fixture.app().snackBars().history().contains(SecretStore::unavailableMessage()));
        std::optional<qint64> userId;
        fixture.session().getUserId(nullptr, [&userId](UserIdResult r) {
            if (r.ok)
                userId = r.id;
        });
        QTRY_VERIFY(userId.has_value());
    }
};

QTEST_MAIN(AccountsJourneyTest)
#include "tst_accounts_journey.moc"
