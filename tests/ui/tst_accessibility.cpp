// What a screen reader finds of the real client on the desktop's accessibility
// bus (AT-SPI): the test starts the bus inside its own D-Bus session and reads
// the client's tree with pyatspi (tests/ui/atspi_tree.py) on the landing page,
// the login screen with its captcha, and the chat screen with one answer card.
#include "screens/chat_screen.h"
#include "ui_test.h"
#include "widgets/number_captcha.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {
struct Node {
    QString role;
    QString name;
};
} // namespace

class AccessibilityTest : public UiTest {
    Q_OBJECT

    QProcess m_bus;

    // The objects of this process that the bus shows as showing on screen.
    QList<Node> tree() {
        QList<Node> nodes;
        QProcess reader;
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(ATSPI_TREE_SCRIPT),
                      QString::number(QCoreApplication::applicationPid())});
        // The client answers the reader's questions from its event loop, so keep it running.
        if (!QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 120000)) {
            reader.kill();
            reader.waitForFinished();
            qWarning("atspi_tree.py did not finish");
            return nodes;
        }
        if (reader.exitCode() != 0) {
            qWarning().noquote() << "atspi_tree.py:" << reader.exitCode()
                                 << reader.readAllStandardError();
            return nodes;
        }
        const QJsonArray all = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
        for (const QJsonValue& v : all) {
            const QJsonObject o = v.toObject();
            if (o.value("showing").toBool())
                nodes.append({o.value("role").toString(), o.value("name").toString()});
        }
        return nodes;
    }

    // Whether a showing object has this name and one of these roles; says what it found
    // instead when not.
    static bool has(const QList<Node>& nodes, const QStringList& roles, const QString& name) {
        QStringList seen;
        for (const Node& n : nodes) {
            if (n.name != name)
                continue;
            if (roles.contains(n.role))
                return true;
            seen << n.role;
        }
        qWarning().noquote() << "no" << roles.join('/') << "named" << name
                             << "(roles with that name:" << seen.join(", ") << ")";
        return false;
    }

private slots:
    void initTestCase() {
        UiTest::initTestCase();
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        QVERIFY2(bus, "no D-Bus session");
        if (!bus->isServiceRegistered(QStringLiteral("org.a11y.Bus"))) {
            m_bus.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                        {QStringLiteral("--launch-immediately")});
            QVERIFY(m_bus.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(QStringLiteral("org.a11y.Bus")),
                                     20000);
        }
    }
    void cleanupTestCase() {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(5000);
        }
    }
    void landingPage() {
        startApp();
        QList<Node> nodes;
        QTRY_VERIFY_WITH_TIMEOUT(!(nodes = tree()).isEmpty(), 30000);
        const QStringList button{"push button"};
        QVERIFY(has(nodes, button, "quillora.app"));
        QVERIFY(has(nodes, button, "Login (登录)"));
        QVERIFY(has(nodes, button, "Register (注册)"));
        QVERIFY(has(nodes, button, "Document (使用说明)"));
        QVERIFY(has(nodes, {"label"}, "欢迎使用 Quillora"));
        QVERIFY(has(nodes, {"panel"}, "支持多种主流AI大模型调用"));
        QVERIFY(has(nodes, {"label"}, "支持多种主流AI大模型调用"));
        QVERIFY(has(nodes, {"label"}, "支持单轮对话和多轮对话，满足不同场景需求"));
        // Icons are not read out by their names.
        for (const Node& n : nodes)
            QVERIFY2(n.name != "hub" && n.name != "login", qPrintable(n.name));
    }

    void loginScreenAndCaptcha() {
        startApp(AppFixture::CaptchaKind::Real);
        QVERIFY(fixture->click("loginButton"));
        QList<Node> nodes = tree();
        QVERIFY(has(nodes, {"text", "entry"}, "Email (邮箱)"));
        // The password field is there, as a password field (Qt gives it no name on the bus).
        QVERIFY(std::any_of(nodes.begin(), nodes.end(),
                            [](const Node& n) { return n.role == "password text"; }));
        QVERIFY(has(nodes, {"push button"}, "Login (登录)"));
        QVERIFY(has(nodes, {"push button"}, "Register (注册)"));
        QVERIFY(has(nodes, {"push button"}, "Back (返回)"));

        QVERIFY(fixture->click("loginSubmit"));
        QTRY_VERIFY(fixture->find("captchaImage"));
        const auto* image = qobject_cast<CaptchaImage*>(fixture->find("captchaImage"));
        QVERIFY(image);
        nodes = tree();
        QVERIFY(has(nodes, {"image"}, "captcha image"));
        QVERIFY(has(nodes, {"text", "entry"}, "Enter Number (输入)"));
        QVERIFY(has(nodes, {"push button"}, "Check (校验)"));
        QVERIFY(has(nodes, {"push button"}, "Refresh (刷新)"));
        const QString digits = QString::number(image->currentNumber());
        for (const Node& n : nodes)
            QVERIFY2(!n.name.contains(digits), qPrintable(n.name));
    }

    void chatScreenWithACard() {
        server->on("POST", "/api/ai/deepseek/chat")
            .reply(200, R"({"success":true,"response":"**A1**","usage":{"total_tokens":3}})");
        startApp();
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        auto* state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(state);
        state->setModelSelected("deepseek-chat", true);
        state->setPrompt("hello");
        QSignalSpy finished(state, &ChatScreenState::dispatchFinished);
        state->sendPrompt();
        QVERIFY(finished.wait(10000));
        QTRY_VERIFY(fixture->find("chatCardModel"));
        const QList<Node> nodes = tree();
        const QStringList button{"push button"};
        QVERIFY(has(nodes, {"text", "entry"}, "Enter Prompt (输入提示语)"));
        QVERIFY(has(nodes, button, "Send (发送)"));
        QVERIFY(has(nodes, button, "Notebooks (笔记本)"));
        QVERIFY(has(nodes, button, "Search (搜索)"));
        QVERIFY(has(nodes, button, "Me (我的)"));
        QVERIFY(has(nodes, {"radio button"}, "Start New Conversation (单轮会话模式)"));
        QVERIFY(has(nodes, button, "Copy (复制)"));
        QVERIFY(has(nodes, button, "Save (保存)"));
        QVERIFY(has(nodes, button, "View (查看)"));
        QVERIFY(has(nodes, {"label"}, "Model (模型名称): deepseek-chat"));
        QVERIFY(has(nodes, {"label"}, "hello"));
    }
};

int main(int argc, char** argv) {
    // Qt puts its tree on the bus only when asked to (or when a screen reader runs).
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QGuiApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    AccessibilityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility.moc"
