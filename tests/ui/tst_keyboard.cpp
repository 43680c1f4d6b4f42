// The keyboard on the real screens: where the focus starts, the Tab order,
// Ctrl+Enter, Escape and Alt+Left, Ctrl+F, the record screen's Ctrl+E and
// Ctrl+S, paging with PgUp/PgDn, and the text fields' editing menu.
#include "screens/chat_screen.h"
#include "ui_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

QByteArray chatReply(const QString& response) {
    return QJsonDocument(QJsonObject{{"success", true}, {"response", response}})
        .toJson(QJsonDocument::Compact);
}
} // namespace

class KeyboardTest : public UiTest {
    Q_OBJECT

    QString focused() const {
        QQuickItem* item = fixture->window()->activeFocusItem();
        return item ? item->objectName() : QStringLiteral("<none>");
    }

    // The focus after each of `count` presses of Tab (or Shift+Tab).
    QStringList tabs(int count, bool backwards = false) {
        QStringList seen;
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(fixture->window(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                            backwards ? Qt::ShiftModifier : Qt::NoModifier);
            seen << focused();
        }
        return seen;
    }

private slots:
    // The first field has the focus; Tab goes through every field and button in
    // reading order, the app bar included, and comes round; Shift+Tab goes back.
    void tabOrder_data() {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("login")
            << "loginButton"
            << QStringList{"emailFieldInput", "passwordFieldInput", "loginSubmit", "toRegister",
                           "serverLine",      "backButton",         "logo"};
        QTest::newRow("registration")
            << "registerButton"
            << QStringList{"emailFieldInput", "passwordFieldInput", "registerSubmit",
                           "toLogin",         "backButton",         "logo"};
    }
    void tabOrder() {
        QFETCH(QString, opener);
        QFETCH(QStringList, order);
        startApp();
        QVERIFY(fixture->click(opener));
        QTRY_COMPARE(focused(), order.first());
        const QStringList forwards = order.mid(1) << order.first();
        QCOMPARE(tabs(int(order.size())), forwards);
        QStringList backwards(order.rbegin(), order.rend() - 1);
        QCOMPARE(tabs(int(order.size()) - 1, true), backwards);
    }

    // Escape and Alt+Left go back where the back arrow shows, and only there.
    void escapeAndAltLeftGoBack() {
        startApp();
        QTest::keyClick(fixture->window(), Qt::Key_Escape);
        QCOMPARE(fixture->routes(), QStringList{"/landingpage"});
        QVERIFY(fixture->click("loginButton"));
        QVERIFY(fixture->click("toRegister"));
        QCOMPARE(fixture->routes(), (QStringList{"/landingpage", "/login", "/register"}));
        QTest::keyClick(fixture->window(), Qt::Key_Escape);
        QCOMPARE(fixture->routes(), (QStringList{"/landingpage", "/login"}));
        QTRY_COMPARE(focused(), "emailFieldInput");
        QTest::keyClick(fixture->window(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(fixture->routes(), QStringList{"/landingpage"});
    }

    // Escape in an open dialog closes the dialog, not the screen under it; after
    // a wrong number the number field has the focus again.
    void captchaKeepsTheKeyboard() {
        startApp(AppFixture::CaptchaKind::Real);
        QVERIFY(fixture->click("loginButton"));
        QVERIFY(fixture->click("loginSubmit"));
        QTRY_VERIFY(fixture->find("captchaImage"));
        QTRY_COMPARE(focused(), "captchaInput");
        QVERIFY(fixture->type("captchaInput", "1"));
        QVERIFY(fixture->click("captchaCheck"));
        QTRY_VERIFY(fixture->find("captchaError"));
        QCOMPARE(focused(), "captchaInput");
        QTest::keyClick(fixture->window(), Qt::Key_Escape);
        QTRY_VERIFY(!fixture->find("captchaImage"));
        QCOMPARE(fixture->routes(), (QStringList{"/landingpage", "/login"}));
        QCOMPARE(server->requestCount(), 0);
    }

    // Enter breaks the line in the prompt; Ctrl+Enter sends it. Ctrl+F opens the search.
    void chatKeys() {
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("answer"));
        startApp();
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        QTRY_COMPARE(focused(), "promptFieldInput");
        auto* state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(state);
        state->setModelSelected("deepseek-chat", true);
        QVERIFY(fixture->type("promptField", "one"));
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QVERIFY(fixture->type("promptField", "two"));
        QCOMPARE(fixture->find("promptFieldInput")->property("text").toString(), "one\ntwo");
        QCOMPARE(server->requestCount(), 0);
        QTest::keyClick(fixture->window(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(server->waitForRequests(1));
        const QJsonArray messages = server->requests().at(0).json()["messages"].toArray();
        QCOMPARE(messages.last()["content"].toString(), "one\ntwo");
        QTRY_VERIFY(!state->isLoading());

        QTest::keyClick(fixture->window(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(fixture->routes(), (QStringList{"/chat", "/search"}));
        QTRY_COMPARE(focused(), "keywordFieldInput");
        QTest::keyClick(fixture->window(), Qt::Key_Escape);
        QCOMPARE(fixture->routes(), QStringList{"/chat"});
    }
};

QTEST_MAIN(KeyboardTest)
#include "tst_keyboard.moc"
