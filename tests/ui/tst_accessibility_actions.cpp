// What assistive technology does with the real client through the accessibility bus (AT-SPI):
// "Press" performs a button's action (voice control and switch access work that way) for
// every kind of control; every field is known by a name, password fields included, with the
// labelled-by relation Orca reads; the model dialog's check boxes are named; no button is left
// without a name, shown or hidden; and the captcha's number is readable for a blind user.
#include "app_fixture.h"
#include "atspi_bus.h"
#include "conversation_backend.h"
#include "screens/chat_screen.h"
#include "scripted_server.h"
#include "widgets/number_captcha.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {
// A token whose payload is {"id":42}.
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");
const QStringList kButtonRoles{"push button", "check box", "radio button", "toggle button"};

QByteArray entriesPage() {
    const QJsonObject entry{{"id", 5},       {"notebook_id", 7},  {"api_name", "glm-4"},
                            {"prompt", "p"}, {"answer", "a $x$"}, {"created_at", "2025-04-21"}};
    return QJsonDocument(QJsonObject{{"results", QJsonArray{entry}},
                                     {"pagination", QJsonObject{{"page", 1}, {"totalPages", 1}}}})
        .toJson(QJsonDocument::Compact);
}
} // namespace

class AccessibilityActionsTest : public QObject {
    Q_OBJECT

    AtspiBus m_bus;
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<AppFixture> fixture;

    void start(AppFixture::CaptchaKind captcha = AppFixture::CaptchaKind::Scripted,
               const AppFixture::Adjust& adjust = {}) {
        fixture = std::make_unique<AppFixture>(server->baseUrl(), captcha, adjust);
        QVERIFY(fixture->start());
        fixture->app().snackBars().setDurationScale(0.001);
    }

    static AtspiBus::Answer ask(const QString& role, const QString& name, const QString& what) {
        return AtspiBus::run("atspi_do.py", {role, name, what});
    }

    // Waits until the bus shows the object, then performs its first action once.
    static bool press(const QString& role, const QString& name) {
        if (!QTest::qWaitFor([&] { return ask(role, name, "describe").exitCode == 0; }, 30000)) {
            qWarning().noquote() << "not on the bus:" << role << name;
            return false;
        }
        const AtspiBus::Answer answer = ask(role, name, "press");
        if (answer.exitCode != 0)
            qWarning().noquote() << "press" << role << name << ":" << answer.exitCode
                                 << answer.errors;
        return answer.exitCode == 0;
    }

    // Every button-like object of the whole tree (hidden ones too) that has no name.
    static QStringList unnamedButtons() {
        const AtspiBus::Answer answer = AtspiBus::run("atspi_tree.py", {});
        if (answer.exitCode != 0)
            return {"<no tree: " + answer.errors + ">"};
        QStringList unnamed;
        const QJsonArray nodes = QJsonDocument::fromJson(answer.output.toUtf8()).array();
        for (const QJsonValue& node : nodes) {
            const QString role = node["role"].toString();
            if (kButtonRoles.contains(role) && node["name"].toString().trimmed().isEmpty())
                unnamed << role + (node["showing"].toBool() ? " (shown)" : " (hidden)");
        }
        return unnamed;
    }

private slots:
    void initTestCase() {
        QuilloraApplication::prepareProcess();
        QVERIFY2(m_bus.start(), "no accessibility bus");
    }
    void init() { server = std::make_unique<ScriptedServer>(); }
    void cleanup() {
        fixture.reset();
        server.reset();
    }

    void pressOnLoginOpensTheLoginScreen() {
        start();
        QVERIFY(press("push button", "Login (登录)"));
        QTRY_COMPARE(fixture->routes(), (QStringList{"/landingpage", "/login"}));
    }

    // A raised button, a check box, a dialog's text button, a radio button and an app-bar
    // button, each pressed through the bus, do what a click does.
    void pressWorksForEveryKindOfControl() {
        start();
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        auto* state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(state);

        QVERIFY(press("push button", "Select Models 模型选择"));
        QTRY_VERIFY(fixture->find("modelSelectionDialog"));
        const QString model = state->availableModels().value(1);
        QVERIFY(press("check box", ChatScreenState::dialogLabel(model)));
        QTRY_COMPARE(state->selectedModels(), QStringList{model});
        QVERIFY(press("check box", ChatScreenState::dialogLabel(model)));
        QTRY_VERIFY(state->selectedModels().isEmpty());
        QVERIFY(press("push button", "OK"));
        QTRY_VERIFY(!fixture->find("modelSelectionDialog"));

        QVERIFY(press("radio button", "Continue Current Conversation (多轮会话模式)"));
        QTRY_COMPARE(state->conversationMode(), "continue");
        QVERIFY(press("push button", "Search (搜索)"));
        QTRY_COMPARE(fixture->routes(), (QStringList{"/chat", "/search"}));
        QVERIFY(press("push button", "Back (返回)"));
        QTRY_COMPARE(fixture->routes(), QStringList{"/chat"});
    }

    // The model dialog's check boxes carry the models' names.
    void modelCheckBoxesAreNamed() {
        start();
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        auto* state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(fixture->click("selectModelsButton"));
        QTRY_VERIFY(fixture->find("modelSelectionDialog"));
        for (const QString& model : state->availableModels().mid(0, 3))
            QTRY_COMPARE_WITH_TIMEOUT(
                ask("check box", ChatScreenState::dialogLabel(model), "describe").exitCode, 0,
                30000);
    }

    // The password fields of the login and the registration screen are named by their
    // labels, on the field and through the labelled-by relation; the value a reader gets is
    // bullets, never the password.
    void passwordFieldsAreNamed_data() {
        QTest::addColumn<QString>("route");
        QTest::newRow("login") << "/login";
        QTest::newRow("registration") << "/register";
    }
    void passwordFieldsAreNamed() {
        QFETCH(QString, route);
        start();
        fixture->app().navigator().pushNamed(route);
        QVERIFY(fixture->type("passwordField", "secret1"));
        QTRY_COMPARE_WITH_TIMEOUT(ask("password text", "Password (密码)", "describe").exitCode, 0,
                                  30000);
        const AtspiBus::Answer labels = ask("password text", "Password (密码)", "relations");
        QCOMPARE(labels.exitCode, 0);
        QCOMPARE(labels.output, "Password (密码)");
        const AtspiBus::Answer value = ask("password text", "Password (密码)", "text");
        QCOMPARE(value.exitCode, 0);
        QCOMPARE(value.output, QString(7, QChar(0x2022)));
        QCOMPARE(ask("text", "Email (邮箱)", "describe").exitCode, 0);
    }

    // The captcha image keeps its name; its description spells the number out, and follows
    // a new number after Refresh.
    void captchaNumberIsReadable() {
        start(AppFixture::CaptchaKind::Real);
        fixture->app().navigator().pushNamed("/login");
        QVERIFY(fixture->click("loginSubmit"));
        QTRY_VERIFY(fixture->find("captchaImage"));
        const auto* image = qobject_cast<CaptchaImage*>(fixture->find("captchaImage"));
        QVERIFY(image);
        auto spoken = [](int number) {
            QStringList digits;
            for (const QChar digit : QString::number(number))
                digits << digit;
            return "Number (数字): " + digits.join(' ');
        };
        QTRY_COMPARE_WITH_TIMEOUT(ask("image", "captcha image", "describe").output,
                                  spoken(image->currentNumber()), 30000);
        const int first = image->currentNumber();
        QVERIFY(press("push button", "Refresh (刷新)"));
        QTRY_VERIFY(image->currentNumber() != first);
        QCOMPARE(ask("image", "captcha image", "describe").output, spoken(image->currentNumber()));
    }

    // No button, check box or radio button of any screen is without a name, whether shown or
    // not (screens under others and hidden controls included).
    void noButtonWithoutAName() {
        server->on("GET", "/api/notebooks/42").reply(200, R"([{"id":7,"name":"Physics"}])");
        server->on("GET", "/api/notebooks/entries/7").reply(200, entriesPage());
        server->on("GET", "/api/notebooks/users/42/search/*").reply(200, entriesPage());
        server->on("POST", "/api/ai/deepseek/chat")
            .reply(200, R"({"success":true,"response":"A1 `x`\n\n```\ncode\n```"})");
        start();
        fixture->app().navigator().pushNamed("/login");
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        auto* state = fixture->currentScreen()->findChild<ChatScreenState*>();
        state->setModelSelected("deepseek-chat", true);
        state->setPrompt("hello");
        QSignalSpy finished(state, &ChatScreenState::dispatchFinished);
        state->sendPrompt();
        QVERIFY(finished.wait(10000));
        QTRY_VERIFY(fixture->find("chatCardModel"));
        QVERIFY(fixture->click("selectModelsButton"));
        QTRY_VERIFY(fixture->find("modelSelectionDialog"));
        QTRY_COMPARE_WITH_TIMEOUT(unnamedButtons(), QStringList(), 30000);
        QTest::keyClick(fixture->window(), Qt::Key_Escape);
        QTRY_VERIFY(!fixture->find("modelSelectionDialog"));

        fixture->app().navigator().pushNamed("/notebooks");
        QTRY_VERIFY(fixture->find("notebookRow0"));
        fixture->app().navigator().pushPage("NotebookEntriesScreen", {{"notebookId", 7}});
        QTRY_VERIFY(fixture->find("entryCardViewButton"));
        QVERIFY(fixture->click("entryCardViewButton"));
        QTRY_COMPARE(fixture->routes().last(), QString("ChatRecordCardScreen"));
        fixture->app().navigator().pushNamed("/search");
        QVERIFY(fixture->type("keywordField", "a"));
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QTRY_VERIFY(fixture->find("entryCardViewButton"));
        QCOMPARE(unnamedButtons(), QStringList());
    }

    // The conversations panel: a named pane with named controls; a conversation of the list is
    // opened and the panel folded from the bus; nothing in it is left without a name.
    void conversationsPanelIsNamedAndPressable() {
        ConversationBackend backend(*server);
        const qint64 id = backend.addConversation("Physics", "new", {"glm-4"});
        const qint64 turn =
            backend.addTurn(id, "q", ConversationBackend::messages({{"user", "q"}}));
        backend.addAnswer(turn, "glm-4", "kept answer");
        start(AppFixture::CaptchaKind::Scripted,
              [](AppServices::Options& options) { options.config.offerConversations = true; });
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        auto* state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(state);
        QTRY_COMPARE(state->conversations()->list()->count(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(ask("panel", "Conversations (对话)", "describe").exitCode, 0,
                                  30000);
        QCOMPARE(ask("push button", "New conversation (新对话)", "describe").exitCode, 0);
        QCOMPARE(ask("text", "Search conversations (搜索对话)", "describe").exitCode, 0);
        QCOMPARE(ask("push button", "Rename (重命名)", "describe").exitCode, 0);
        QCOMPARE(ask("push button", "Delete (删除)", "describe").exitCode, 0);
        QCOMPARE(unnamedButtons(), QStringList());

        QVERIFY(press("list item", "Physics, just now (刚刚)"));
        QTRY_COMPARE(state->conversations()->openId(), id);
        QTRY_COMPARE(state->history()->rowCount(), 1);
        QVERIFY(press("push button", "Hide conversations (隐藏对话)"));
        QTRY_VERIFY(state->conversations()->folded());
        QVERIFY(press("push button", "Show conversations (显示对话)"));
        QTRY_VERIFY(!state->conversations()->folded());
    }
};

int main(int argc, char** argv) {
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QGuiApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    AccessibilityActionsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility_actions.moc"
