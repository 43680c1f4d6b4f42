// Writes the documentation's screenshots of the real client into a folder.
// Run by scripts/screenshots under Xvfb.
#include "app_fixture.h"
#include "conversation_backend.h"
#include "export/pdf_export.h"
#include "journey.h"
#include "screens/chat_screen.h"
#include "scripted_server.h"
#include "server_test_support.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {
// The theme of every picture: "" for the saved one (light), "dark" for docs/screenshots/dark.
QString g_theme;

AppFixture::Adjust themed() {
    return [](AppServices::Options& options) { options.themeForThisRun = g_theme; };
}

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
// Registers and logs in a user on the server, starts the client with that session
// and opens the chat screen at the pictures' window size. Returns the session's
// token, or an empty one when the client could not start.
QByteArray startOnChat(qtest::TestServer& server, AppFixture& fixture) {
    const QJsonObject account{
        {"username", "me@example.com"}, {"email", "me@example.com"}, {"password", "correct horse"}};
    qtest::Client(server.port()).post("/api/auth/register", account);
    const QByteArray token = qtest::Client(server.port())
                                 .post("/api/auth/login", account)
                                 .object()
                                 .value("token")
                                 .toString()
                                 .toUtf8();
    if (!fixture.saveSession(QString::fromUtf8(token), "me@example.com") || !fixture.start())
        return {};
    fixture.window()->resize(1280, 860);
    fixture.app().navigator().replaceNamed(QStringLiteral("/chat"));
    return token;
}

// The chat screen against the real server in this process (offline model).
bool shootChat(const QDir& dir) {
    QTemporaryDir data;
    qtest::TestServer server(qtest::testConfig(data.path()));
    if (!server.ok())
        return false;
    AppFixture fixture(QStringLiteral("http://127.0.0.1:%1").arg(server.port()),
                       AppFixture::CaptchaKind::Scripted, themed());
    const QByteArray token = startOnChat(server, fixture);
    if (token.isEmpty())
        return false;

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
    fixture.click("userInfoOk");
    QTest::qWait(300);

    // Two notebooks, one of them with a page of entries with formulas.
    qtest::Client api(server.port());
    const QByteArray payload = QByteArray::fromBase64(
        token.split('.').value(1), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const int id = QJsonDocument::fromJson(payload).object().value("id").toInt();
    api.post("/api/notebooks/create", {{"user_id", id}, {"name", "Physics 物理"}}, token);
    const int notebook =
        api.post("/api/notebooks/create", {{"user_id", id}, {"name", "Calculus 微积分"}}, token)
            .object()
            .value("id")
            .toInt();
    const QStringList answers = {
        "The Gaussian integral: $$\\int_{-\\infty}^{\\infty} e^{-x^2}\\,dx = \\sqrt{\\pi}$$",
        "Euler: \\(e^{i\\pi} + 1 = 0\\), the most beautiful formula.",
        "A matrix: $$\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}$$",
        "Sum of squares: \\[\\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}\\]",
        "Water: \\(\\ce{2H2 + O2 -> 2H2O}\\)",
        "Cases: $$f(x) = \\begin{cases} x & x \\ge 0 \\\\ -x & x < 0 \\end{cases}$$"};
    for (int i = 0; i < answers.size(); ++i) {
        api.post("/api/notebooks/entry/add",
                 {{"notebook_id", notebook},
                  {"api_name", i % 2 ? "glm-4" : "deepseek-chat"},
                  {"prompt", QStringLiteral("Question %1").arg(i + 1)},
                  {"answer", answers.at(i)},
                  {"timestampmillisasid", qint64(1765800000000) + i}},
                 token);
    }

    fixture.click("chatCardSaveButton");
    QTest::qWait(600);
    ok = save(fixture, dir, "save-dialog.png") && ok;
    fixture.click("saveDialogCancel");
    QTest::qWait(300);

    fixture.app().navigator().pushNamed(QStringLiteral("/notebooks"));
    QTest::qWait(600);
    ok = save(fixture, dir, "notebooks.png") && ok;

    fixture.app().navigator().pushPage(QStringLiteral("NotebookEntriesScreen"),
                                       {{QStringLiteral("notebookId"), notebook}});
    QTest::qWait(800);
    ok = save(fixture, dir, "entries.png") && ok;

    fixture.click("entryCardViewButton");
    QTest::qWait(500);
    ok = save(fixture, dir, "record.png") && ok;
    fixture.click("recordToggleEdit");
    QTest::qWait(300);
    ok = save(fixture, dir, "record-edit.png") && ok;
    return ok;
}
// The export dialog with its progress: a notebook of 1,000 entries whose second page the
// scripted backend holds back.
// Thirteen models writing at once (the offline model, slowed down so that the answers are
// caught half written), the strip of chips, and the live view open on the first model.
bool shootLive(const QDir& dir) {
    QTemporaryDir data;
    quillora::server::Config config = qtest::testConfig(data.path());
    config.offlineStreamDelayMs = 120;
    qtest::TestServer server(config);
    if (!server.ok())
        return false;
    AppFixture fixture(QStringLiteral("http://127.0.0.1:%1").arg(server.port()),
                       AppFixture::CaptchaKind::Scripted, themed());
    if (startOnChat(server, fixture).isEmpty())
        return false;
    QTest::qWait(300);
    auto* state = fixture.currentScreen()->findChild<ChatScreenState*>();
    if (!state)
        return false;
    state->selectAllModels();
    fixture.type("promptField", "Explain the Gaussian integral");
    fixture.click("sendButton");
    if (!QTest::qWaitFor([state] { return state->liveStrip()->count() == 13; }, 10000))
        return false;
    QTest::qWait(1500);
    fixture.click(QStringLiteral("liveChipOpen-%1").arg(state->liveStrip()->entries().first().key));
    QTest::qWait(1500);
    return save(fixture, dir, "live.png");
}

// Thirteen models writing at once in the compare view (the offline model, slowed down),
// in columns and then in a grid of four a row.
bool shootCompare(const QDir& dir) {
    QTemporaryDir data;
    quillora::server::Config config = qtest::testConfig(data.path());
    config.offlineStreamDelayMs = 120;
    qtest::TestServer server(config);
    if (!server.ok())
        return false;
    AppFixture fixture(QStringLiteral("http://127.0.0.1:%1").arg(server.port()),
                       AppFixture::CaptchaKind::Scripted, themed());
    if (startOnChat(server, fixture).isEmpty())
        return false;
    fixture.window()->resize(1600, 1000);
    QTest::qWait(300);
    auto* state = fixture.currentScreen()->findChild<ChatScreenState*>();
    if (!state)
        return false;
    state->selectAllModels();
    state->compare()->setLayout(QStringLiteral("columns"));
    fixture.type("promptField", "Explain the Gaussian integral");
    fixture.click("sendButton");
    if (!QTest::qWaitFor([state] { return state->liveStrip()->count() == 13; }, 10000))
        return false;
    QTest::qWait(300);
    fixture.click(QStringLiteral("liveCompareButton"));
    QTest::qWait(2000);
    bool ok = save(fixture, dir, "compare.png");
    state->compare()->setPerRow(4);
    state->compare()->setLayout(QStringLiteral("grid"));
    QTest::qWait(1500);
    return save(fixture, dir, "compare-grid.png") && ok;
}

bool shootExport(const QDir& dir) {
    ScriptedServer server;
    server.on("GET", "/api/notebooks/42")
        .reply(200,
               R"([{"id":7,"name":"Physics 物理","created_at":"2025-12-15T09:30:00.000Z"},)"
               R"({"id":9,"name":"Calculus 微积分","created_at":"2025-12-15T10:12:00.000Z"}])");
    server.on("GET", "/api/notebooks/entries/7").respond([](const RecordedRequest& r) {
        const int page = QUrlQuery(QString::fromUtf8(r.query)).queryItemValue("page").toInt();
        QJsonArray results;
        for (int i = 0; i < 100; ++i)
            results.append(QJsonObject{{"id", 1000 - (page - 1) * 100 - i},
                                       {"api_name", "deepseek-chat"},
                                       {"prompt", "Question"},
                                       {"answer", "Answer"},
                                       {"created_at", "2025-12-15T09:30:00.000Z"}});
        ScriptedAnswer a;
        if (page > 1)
            a.action = ScriptedAnswer::Action::Hold;
        a.body =
            QJsonDocument(
                QJsonObject{{"results", results},
                            {"pagination",
                             QJsonObject{{"page", page}, {"totalPages", 10}, {"total", 1000}}}})
                .toJson(QJsonDocument::Compact);
        return a;
    });
    AppFixture fixture(server.baseUrl(), AppFixture::CaptchaKind::Scripted, themed());
    // A token whose payload is {"id":42}.
    if (!fixture.saveSession("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl", "me@example.com") ||
        !fixture.start())
        return false;
    fixture.window()->resize(1280, 860);
    fixture.app().navigator().replaceNamed(QStringLiteral("/notebooks"));
    QTest::qWait(600);
    fixture.click("exportNotebook0");
    QTest::qWait(400);
    fixture.click("exportFormatPdf");
    QObject* dialog = fixture.window()->findChild<QObject*>("exportDialog");
    QTemporaryDir out;
    if (!dialog)
        return false;
    QMetaObject::invokeMethod(dialog, "exportTo",
                              Q_ARG(QVariant, QUrl::fromLocalFile(out.filePath("Physics.pdf"))));
    server.waitForRequests(3);
    QTest::qWait(400);
    const bool ok = save(fixture, dir, "export.png");
    fixture.click("exportCancel");
    QTest::qWait(200);
    return ok;
}

// The chat screen beside the conversations a server keeps, one of them open: its cards, a
// stopped answer among them, and the search field.
bool shootConversations(const QDir& dir) {
    ScriptedServer server;
    ConversationBackend backend(server);
    const auto ago = [](qint64 seconds) {
        return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODateWithMs);
    };
    const QString system = QStringLiteral("You are a helpful assistant.");
    backend.addConversation("Organic chemistry: naming rules", "new", {"qwen-max"}, ago(9 * 86400));
    backend.addConversation("Trip to Hangzhou 杭州旅行", "new", {"glm-4"}, ago(3 * 86400));
    backend.addConversation("Fourier series of a square wave", "continue", {"deepseek-chat"},
                            ago(86400 + 3600));
    backend.addConversation("Rust lifetimes", "new", {"deepseek-coder"}, ago(5 * 3600));
    const qint64 open =
        backend.addConversation("", "continue", {"deepseek-chat", "glm-4", "qwen-max"});
    const qint64 first = backend.addTurn(
        open, "Why is the sky blue?",
        ConversationBackend::messages({{"system", system}, {"user", "Why is the sky blue?"}}));
    backend.addAnswer(first, "deepseek-chat",
                      "**Rayleigh scattering**: air molecules scatter short wavelengths far more "
                      "than long ones, with intensity $I \\propto \\lambda^{-4}$, so blue light "
                      "reaches us from every direction of the sky.",
                      "complete", {}, true);
    backend.addAnswer(first, "glm-4",
                      "Sunlight is scattered by the molecules of the air. The amount goes as\n\n"
                      "$$I(\\lambda) \\propto \\frac{1}{\\lambda^4}$$\n\nso blue (≈450 nm) "
                      "is scattered about five times more than red (≈700 nm).");
    backend.addAnswer(first, "qwen-max", "Because of Rayleigh scattering: the shorter the",
                      "stopped");
    const qint64 second =
        backend.addTurn(open, "And why are sunsets red?",
                        ConversationBackend::messages({{"system", system},
                                                       {"user", "Why is the sky blue?"},
                                                       {"system", "Rayleigh scattering…"},
                                                       {"user", "And why are sunsets red?"}}));
    backend.addAnswer(second, "deepseek-chat",
                      "At sunset the light crosses **much more air**; most of the blue is "
                      "scattered out of the beam on the way, and what is left is red and orange.",
                      "complete", {}, true);
    backend.addAnswer(second, "glm-4",
                      "The path through the atmosphere is up to ~40× longer near the horizon, so "
                      "the short wavelengths are removed and the long ones remain.");
    backend.addAnswer(second, "qwen-max", "", "failed", "vendor timed out");
    AppFixture fixture(server.baseUrl(), AppFixture::CaptchaKind::Scripted,
                       [](AppServices::Options& options) {
                           options.themeForThisRun = g_theme;
                           options.config.offerConversations = true;
                       });
    if (!fixture.saveSession("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl", "me@example.com") ||
        !fixture.start())
        return false;
    fixture.window()->resize(1280, 860);
    fixture.app().navigator().replaceNamed(QStringLiteral("/chat"));
    QTest::qWait(600);
    fixture.click("conversationRow-0");
    QTest::qWait(1200);
    return save(fixture, dir, "conversations.png");
}

// A notebook exported to PDF (the export tests' fixture), for its first pages as pictures.
bool writeExamplePdf(const QDir& dir) {
    QFile fixture(QStringLiteral(EXPORT_FIXTURES "/notebook.json"));
    QFile out(dir.filePath("export-example.pdf"));
    if (!fixture.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    ExportDocument doc;
    doc.title = QStringLiteral("Physics 物理");
    doc.exportedAt = QDateTime(QDate(2025, 12, 16), QTime(9, 30), Qt::UTC);
    for (const QJsonValue& v : QJsonDocument::fromJson(fixture.readAll()).array())
        doc.entries.append(ExportDocument::entryFrom(v.toObject(), {}));
    PdfExportWriter writer(doc, PaperSize::A4, &out);
    while (writer.writeSome(std::chrono::milliseconds(50))) {
    }
    return writer.finish();
}
} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QByteArray mode = argc == 3 ? QByteArray(argv[2]) : QByteArray();
    if ((argc != 2 && argc != 3) || (argc == 3 && mode != "live" && mode != "compare" &&
                                     mode != "dark" && mode != "conversations")) {
        qWarning("usage: %s OUTPUT_DIR [live|compare|dark|conversations]", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    dir.mkpath(".");
    QuilloraApplication::prepareProcess();
    if (mode == "live") // one picture only
        return shootLive(dir) ? 0 : 1;
    if (mode == "compare") // the compare view's two pictures only
        return shootCompare(dir) ? 0 : 1;
    if (mode == "conversations")
        return shootConversations(dir) ? 0 : 1;
    // The dark theme's pictures: every screen, without the PDF (paper is white) and the journey.
    g_theme = mode == "dark" ? QStringLiteral("dark") : QString();

    AppFixture fixture(QStringLiteral("http://127.0.0.1:9"), AppFixture::CaptchaKind::Real,
                       themed());
    if (!fixture.start())
        return 1;
    fixture.window()->resize(1280, 860);
    bool ok = save(fixture, dir, "landing.png");
    // The landing page at the window's smallest size: icons only in the app bar, the card
    // box scrolling.
    fixture.window()->resize(fixture.window()->minimumSize());
    QTest::qWait(300);
    ok = save(fixture, dir, "landing-minimum.png") && ok;
    fixture.window()->resize(1280, 860);
    QTest::qWait(300);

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

    // The settings dialog over the landing page.
    fixture.app().navigator().pushNamedAndRemoveAll(QStringLiteral("/landingpage"));
    QTest::qWait(200);
    fixture.click("settingsButton");
    QTest::qWait(300);
    ok = save(fixture, dir, "settings.png") && ok;
    QTest::keyClick(fixture.window(), Qt::Key_Escape);
    QTest::qWait(300);

    ok = shootChat(dir) && ok;
    ok = shootLive(dir) && ok;
    ok = shootCompare(dir) && ok;
    ok = shootExport(dir) && ok;
    ok = shootConversations(dir) && ok;
    if (!g_theme.isEmpty())
        return ok ? 0 : 1;
    ok = writeExamplePdf(dir) && ok;

    // A new user's first session, one picture per step.
    QDir journeyDir(dir.filePath("journey"));
    journeyDir.mkpath(".");
    Journey journey([&journeyDir](const QString& step, AppFixture& journeyFixture) {
        save(journeyFixture, journeyDir, step + ".png");
    });
    if (!journey.run()) {
        qWarning("the journey stopped: %s", qPrintable(journey.failure()));
        ok = false;
    }
    return ok ? 0 : 1;
}
