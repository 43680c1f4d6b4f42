#include "journey.h"

#include "app_fixture.h"
#include "server_test_support.h"

#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kEmail = QStringLiteral("ada.lovelace@example.com");
const QString kPassword = QStringLiteral("analytical engine");
const QString kFirstPrompt = QStringLiteral("Explain the Gaussian integral");
const QString kSecondPrompt =
    QStringLiteral("Now derive the Gaussian integral in polar coordinates");
const QString kNotebook = QStringLiteral("Gaussian integrals 高斯积分");
const QString kEdit = QStringLiteral(" Checked by hand: zebra.");
constexpr int kModels = 13;
// Cards saved from the chat; with the record saved again that makes eight
// entries, more than one page of six.
constexpr int kSavedFromChat = 7;
} // namespace

// What every step needs: the server, the client, and checks that stop the
// journey with a message naming the line.
struct Journey::Context {
    QTemporaryDir data;
    std::unique_ptr<qtest::TestServer> server;
    std::unique_ptr<AppFixture> fixture;
    const StepHook& onStep;
    int steps = 0;
    qsizetype messagesSeen = 0;
    QString detail; // what a failed wait saw instead
    QString failure;

    explicit Context(const StepHook& hook)
        : onStep(hook) {}

    bool fail(const char* what, int line) {
        failure = QStringLiteral("journey.cpp:%1: %2").arg(line).arg(QString::fromUtf8(what));
        if (!detail.isEmpty())
            failure += QStringLiteral("\n  ") + detail;
        if (fixture) {
            failure += QStringLiteral("\n  routes: ") + fixture->routes().join(' ');
            const QStringList shown = fixture->app().snackBars().history();
            if (!shown.isEmpty())
                failure += QStringLiteral("\n  last message: ") + shown.last();
        }
        return false;
    }
    void step(const QString& name) {
        if (onStep) {
            QTest::qWait(150); // the last change drawn, transitions settled
            onStep(QStringLiteral("%1-%2").arg(++steps, 2, 10, QChar('0')).arg(name), *fixture);
        }
    }

    AppFixture& f() { return *fixture; }
    double messageScale() const { return onStep ? 0.1 : 0.02; }
    QString textOf(const QString& name) const {
        QQuickItem* item = fixture->find(name);
        return item ? item->property("text").toString() : QString();
    }
    bool waitFor(const std::function<bool()>& condition, int ms = 15000) {
        return QTest::qWaitFor(condition, ms);
    }
    bool waitForItem(const QString& name) {
        return waitFor([&] { return fixture->find(name) != nullptr; });
    }
    bool waitForText(const QString& name, const QString& text) {
        if (waitFor([&] { return textOf(name) == text; }))
            return true;
        detail = QStringLiteral("%1 shows \"%2\"").arg(name, textOf(name));
        return false;
    }
    bool waitForRoute(const QString& route) {
        return waitFor(
            [&] { return fixture->routes().value(fixture->routes().size() - 1) == route; });
    }
    bool isScreen(const QString& name) const {
        return fixture->currentScreen() && fixture->currentScreen()->objectName() == name;
    }
    // A message shown since the last one waited for (messages queue, so an
    // earlier one may still be on screen when this one is asked for).
    bool waitForMessage(const QString& text) {
        const bool shown = waitFor(
            [&] { return fixture->app().snackBars().history().mid(messagesSeen).contains(text); });
        if (shown)
            messagesSeen = fixture->app().snackBars().history().lastIndexOf(text) + 1;
        return shown;
    }
    // Selects what the field holds and types over it, as a user would.
    bool retype(const QString& field, const QString& text) {
        QQuickItem* input = fixture->find(field + "Input");
        if (!input)
            return false;
        input->forceActiveFocus();
        QTest::keyClick(fixture->window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(fixture->window(), Qt::Key_Backspace);
        return fixture->type(field, text);
    }
};

#define REQUIRE(expr)                                                                              \
    do {                                                                                           \
        if (!(expr))                                                                               \
            return c.fail(#expr, __LINE__);                                                        \
    } while (false)

Journey::Journey(StepHook onStep, Target target)
    : m_onStep(std::move(onStep))
    , m_target(std::move(target)) {}

QString Journey::email() {
    return kEmail;
}

QString Journey::password() {
    return kPassword;
}

bool Journey::run() {
    Context c(m_onStep);
    const bool done = start(c) && landAndRegister(c) && logIn(c) && chatWithThirteenModels(c) &&
                      saveIntoNewNotebook(c) && editAndSaveRecordAgain(c) && search(c) &&
                      deleteEntry(c) && logOut(c);
    m_failure = c.failure;
    return done;
}

bool Journey::start(Context& c) {
    QString backendUrl = m_target.backendUrl;
    if (backendUrl.isEmpty()) {
        c.server = std::make_unique<qtest::TestServer>(qtest::testConfig(c.data.path()));
        if (!c.server->ok())
            return c.fail(qPrintable("the server did not start: " + c.server->error()), __LINE__);
        backendUrl = QStringLiteral("http://127.0.0.1:%1").arg(c.server->port());
    }
    c.fixture = std::make_unique<AppFixture>(backendUrl, AppFixture::CaptchaKind::Scripted,
                                             m_target.adjust);
    REQUIRE(c.f().start());
    c.f().window()->resize(1280, 860);
    // Messages stay long enough to be seen in the pictures, not long enough to slow the test.
    c.f().app().snackBars().setDurationScale(c.messageScale());
    return true;
}

bool Journey::landAndRegister(Context& c) {
    REQUIRE(c.f().routes() == QStringList{"/landingpage"});
    c.step("landing");

    REQUIRE(c.f().click("registerButton"));
    REQUIRE(c.waitForRoute("/register"));
    REQUIRE(c.f().type("emailField", "ada.lovelace@@example.com"));
    REQUIRE(c.f().type("passwordField", kPassword));
    REQUIRE(c.f().click("registerSubmit"));
    REQUIRE(c.waitForText("errorDialogText",
                          "Please enter a valid email address (请输入有效的邮箱地址)"));
    REQUIRE(c.textOf("emailFieldError") ==
            "Please enter a valid email address (请输入有效的邮箱地址)");
    c.step("register-email-error");
    REQUIRE(c.f().click("errorDialogOk"));
    REQUIRE(c.waitFor([&] { return !c.f().find("errorDialog"); }));

    REQUIRE(c.retype("emailField", kEmail));
    REQUIRE(c.waitFor([&] { return !c.f().find("emailFieldError"); }));
    c.step("register");
    REQUIRE(c.f().click("registerSubmit"));
    REQUIRE(c.waitForRoute("/login"));
    REQUIRE(c.f().captcha().asked == 1);
    REQUIRE(c.f().routes() == (QStringList{"/landingpage", "/login"}));
    return true;
}

bool Journey::logIn(Context& c) {
    REQUIRE(c.retype("emailField", kEmail));
    REQUIRE(c.retype("passwordField", kPassword));
    c.step("login");
    REQUIRE(c.f().click("loginSubmit"));
    REQUIRE(c.waitForRoute("/chat"));
    REQUIRE(c.f().routes() == (QStringList{"/landingpage", "/chat"}));
    REQUIRE(c.f().captcha().asked == 2);
    REQUIRE(c.f().hasToken());
    REQUIRE(c.waitForItem("emptyHistory"));
    c.step("chat-empty");
    return true;
}

bool Journey::chatWithThirteenModels(Context& c) {
    REQUIRE(c.f().click("selectModelsButton"));
    REQUIRE(c.waitForItem("select-all-button"));
    REQUIRE(c.f().click("select-all-button"));
    REQUIRE(c.waitForItem("modelCheckMark-deepseek-chat"));
    c.step("select-models");
    REQUIRE(c.f().click("modelSelectionOk"));
    REQUIRE(c.waitFor([&] { return !c.f().find("modelSelectionDialog"); }));
    REQUIRE(c.textOf("selectionLine") == "Selected: 13 model(s) 已选择模型数量");

    REQUIRE(c.f().click("newModeRadio"));
    REQUIRE(c.f().type("promptField", kFirstPrompt));
    REQUIRE(c.f().click("sendButton"));
    REQUIRE(c.waitForText("historyCount", "13 conversations (13条对话)"));
    REQUIRE(c.waitFor([&] { return c.textOf("promptFieldInput").isEmpty(); }));
    REQUIRE(c.waitFor([&] { return !c.f().find("sendProgress"); }));
    REQUIRE(c.waitForText("chatCardPrompt", kFirstPrompt));
    c.step("thirteen-answers");

    REQUIRE(c.f().click("continueModeRadio"));
    REQUIRE(c.f().type("promptField", kSecondPrompt));
    REQUIRE(c.f().click("sendButton"));
    REQUIRE(c.waitForText("historyCount", QString("%1 conversations (%1条对话)").arg(2 * kModels)));
    REQUIRE(c.waitFor([&] { return !c.f().find("sendProgress"); }));
    REQUIRE(c.waitForText("chatCardPrompt", kSecondPrompt)); // newest first
    c.step("continue-conversation");
    return true;
}

bool Journey::saveIntoNewNotebook(Context& c) {
    // No notebook yet: the message's action leads to the notebooks screen.
    // It stays on screen long enough to be pressed.
    c.f().app().snackBars().setDurationScale(1.0);
    // Cards that arrive together are made over the next frames: wait for all of them, then
    // press the top card's button inside the window (the grid also holds cards below it).
    REQUIRE(c.waitFor([&] {
        const QQuickItem* grid = c.f().find("historyGrid");
        return grid && grid->property("waitingCount").toInt() == 0;
    }));
    QQuickItem* topSave = nullptr;
    for (QQuickItem* button : c.f().findAll("chatCardSaveButton")) {
        const QPointF centre = button->mapToScene({button->width() / 2, button->height() / 2});
        if (c.f().window()->contentItem()->contains(centre)) {
            topSave = button;
            break;
        }
    }
    REQUIRE(c.f().clickItem(topSave));
    REQUIRE(
        c.waitForMessage("No notebooks found. Create one first. (未找到笔记本。请先创建一个。)"));
    REQUIRE(c.waitForItem("snackBarAction"));
    c.step("no-notebook-yet");
    REQUIRE(c.f().click("snackBarAction"));
    REQUIRE(c.waitForRoute("/notebooks"));
    c.f().app().snackBars().setDurationScale(c.messageScale());

    REQUIRE(c.waitForItem("noNotebooksText"));
    REQUIRE(c.f().type("notebookNameField", kNotebook));
    REQUIRE(c.f().click("createNotebookButton"));
    REQUIRE(c.waitForText("notebookTitle0", kNotebook));
    c.step("notebook-created");
    REQUIRE(c.f().click("backButton"));
    REQUIRE(c.waitForRoute("/chat"));
    // The chat is as it was left.
    REQUIRE(c.textOf("historyCount") == QString("%1 conversations (%1条对话)").arg(2 * kModels));

    const QString saved = QStringLiteral("Saved to %1 (已保存到 %1)").arg(kNotebook);
    for (int i = 0; i < kSavedFromChat; ++i) {
        const QList<QQuickItem*> buttons = c.f().findAll("chatCardSaveButton");
        REQUIRE(!buttons.isEmpty());
        REQUIRE(c.f().clickItem(buttons.at(i % buttons.size())));
        REQUIRE(c.waitForItem("saveDialogRow0"));
        if (i == 0)
            c.step("save-dialog");
        REQUIRE(c.f().click("saveDialogRow0"));
        REQUIRE(c.waitForMessage(saved));
        REQUIRE(c.waitFor([&] { return !c.f().find("saveToNotebookDialog"); }));
    }
    c.step("saved");
    return true;
}

bool Journey::editAndSaveRecordAgain(Context& c) {
    REQUIRE(c.f().click("notebooksAction"));
    REQUIRE(c.waitForText("notebookTitle0", kNotebook));
    REQUIRE(c.textOf("notebookSubtitle0").startsWith("Created: "));
    c.step("notebooks");

    REQUIRE(c.f().click("notebookRow0"));
    REQUIRE(c.waitForRoute("NotebookEntriesScreen"));
    REQUIRE(c.waitForText("entriesPageText", "Page 1 of 2"));
    REQUIRE(c.waitFor([&] { return c.f().findAll("entryCardViewButton").size() == 6; }));
    c.step("entries");

    REQUIRE(c.f().click("entryCardViewButton"));
    REQUIRE(c.waitForRoute("ChatRecordCardScreen"));
    REQUIRE(c.waitForItem("recordAnswerView"));
    c.step("record");
    REQUIRE(c.f().click("recordToggleEdit"));
    REQUIRE(c.waitForItem("recordAnswerEditor"));
    QQuickItem* editor = c.f().find("recordAnswerEditor");
    const QString original = editor->property("text").toString();
    REQUIRE(!original.isEmpty());
    editor->forceActiveFocus();
    QTest::keyClick(c.f().window(), Qt::Key_End, Qt::ControlModifier);
    REQUIRE(c.f().type("recordAnswerEditor", kEdit));
    REQUIRE(editor->property("text").toString() == original + kEdit);
    c.step("record-edit");
    REQUIRE(c.f().click("recordToggleEdit"));
    REQUIRE(c.waitForItem("recordAnswerView"));

    REQUIRE(c.f().click("recordCopy"));
    REQUIRE(c.waitForMessage("Response copied (回答已复制)"));
    REQUIRE(c.f().clipboard().texts == QStringList{original + kEdit});

    REQUIRE(c.f().click("recordSave"));
    REQUIRE(c.waitForItem("saveDialogRow0"));
    REQUIRE(c.f().click("saveDialogRow0"));
    REQUIRE(c.waitForMessage(QStringLiteral("Saved to %1 (已保存到 %1)").arg(kNotebook)));
    REQUIRE(c.waitFor([&] { return !c.f().find("saveToNotebookDialog"); }));
    c.step("record-saved-again");
    return true;
}

bool Journey::search(Context& c) {
    // Back to the chat, then to the search screen from its app bar.
    for (const char* back : {"NotebookEntriesScreen", "/notebooks", "/chat"}) {
        REQUIRE(c.f().click("backButton"));
        REQUIRE(c.waitForRoute(back));
    }
    REQUIRE(c.f().click("searchAction"));
    REQUIRE(c.waitForRoute("/search"));

    // The edited answer is found by its new word, and only it.
    REQUIRE(c.f().type("keywordField", "ZEBRA"));
    QTest::keyClick(c.f().window(), Qt::Key_Return);
    REQUIRE(c.waitForText("resultCount", "1 result (1条结果)"));
    REQUIRE(c.textOf("pageLine") == "Page 1 of 1");
    REQUIRE(!c.f().find("nextPage")->isEnabled());
    c.step("search-one-hit");

    // Both prompts, the saved cards and the copy: eight entries on two pages
    // (the count line counts the page shown).
    REQUIRE(c.retype("keywordField", "gaussian integral"));
    REQUIRE(c.f().click("searchButton"));
    REQUIRE(c.waitForText("pageLine", "Page 1 of 2"));
    REQUIRE(c.textOf("resultCount") == "6 results (6条结果)");
    REQUIRE(c.waitFor([&] { return c.f().findAll("entryCardViewButton").size() == 6; }));
    c.step("search-page-1");
    REQUIRE(c.f().click("nextPage"));
    REQUIRE(c.waitForText("pageLine", "Page 2 of 2"));
    REQUIRE(c.textOf("resultCount") == "2 results (2条结果)");
    REQUIRE(c.waitFor([&] { return c.f().findAll("entryCardViewButton").size() == 2; }));
    REQUIRE(!c.f().find("nextPage")->isEnabled());
    c.step("search-page-2");
    return true;
}

bool Journey::deleteEntry(Context& c) {
    // The edited copy, opened from the search results, is deleted; the
    // entries page of its notebook is shown in place of the record.
    REQUIRE(c.retype("keywordField", "zebra"));
    QTest::keyClick(c.f().window(), Qt::Key_Return);
    REQUIRE(c.waitForText("resultCount", "1 result (1条结果)"));
    REQUIRE(c.f().click("entryCardViewButton"));
    REQUIRE(c.waitForRoute("ChatRecordCardScreen"));
    REQUIRE(!c.f().find("recordSave"));
    REQUIRE(c.f().click("recordDelete"));
    REQUIRE(c.waitForItem("confirmDeleteButton"));
    c.step("delete-entry");
    REQUIRE(c.f().click("confirmDeleteButton"));
    REQUIRE(c.waitForMessage("Entry deleted successfully (条目删除成功)"));
    REQUIRE(c.waitForRoute("NotebookEntriesScreen"));
    REQUIRE(c.waitForText("entriesPageText", "Page 1 of 2"));
    REQUIRE(c.f().routes() ==
            (QStringList{"/landingpage", "/chat", "/search", "NotebookEntriesScreen"}));

    REQUIRE(c.f().click("backButton"));
    REQUIRE(c.waitForRoute("/search"));
    REQUIRE(c.retype("keywordField", "zebra"));
    QTest::keyClick(c.f().window(), Qt::Key_Return);
    REQUIRE(c.waitForText("searchPlaceholder", "No results found (没有找到相关结果)"));
    REQUIRE(c.textOf("resultCount") == "0 results (0条结果)");
    c.step("search-after-delete");
    return true;
}

bool Journey::logOut(Context& c) {
    REQUIRE(c.f().click("backButton"));
    REQUIRE(c.waitForRoute("/chat"));
    REQUIRE(c.f().click("meAction"));
    REQUIRE(c.waitForText("userInfoEmail", "Email (注册邮箱): " + kEmail));
    c.step("user-info");
    REQUIRE(c.f().click("logoutButton"));
    REQUIRE(c.waitForRoute("/login"));
    REQUIRE(c.f().routes() == QStringList{"/login"});
    REQUIRE(!c.f().hasToken());
    c.step("logged-out");

    // Without a token the logo leads to the login screen.
    REQUIRE(c.f().click("logo"));
    REQUIRE(c.waitFor([&] { return c.isScreen("LoginScreen"); }));
    REQUIRE(c.f().routes() == QStringList{"/login"});
    return true;
}
