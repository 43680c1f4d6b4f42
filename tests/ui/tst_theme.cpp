// The theme: light by default, "Theme (主题)" System / Light / Dark in the settings dialog
// reached from the landing page and from "Me (我的)", saved at once; `--theme` for one run
// only; in the dark theme the screens and the answer views draw on dark ground, formulas in
// the text's light ink, while a colour an answer writes stays as written.
#include "app_fixture.h"
#include "command_line.h"
#include "screens/chat_record.h"
#include "widgets/answer_view.h"

#include <QSettings>
#include <QTest>

namespace {
// A token whose payload is {"id":42}.
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");

bool isDark(const QColor& c) {
    return c.lightness() < 80;
}
} // namespace

class ThemeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AppFixture> fixture;

    void start(const QString& forThisRun = {}) {
        fixture = std::make_unique<AppFixture>(
            QStringLiteral("http://127.0.0.1:9"), AppFixture::CaptchaKind::Scripted,
            [forThisRun](AppServices::Options& options) { options.themeForThisRun = forThisRun; });
        QVERIFY(fixture->start());
        fixture->app().snackBars().setDurationScale(0.001);
    }

    // The window's own colour at a point of empty background.
    QColor ground() const { return fixture->window()->grabWindow().pixelColor(5, 420); }

private slots:
    void initTestCase() { QuilloraApplication::prepareProcess(); }
    void cleanup() { fixture.reset(); }

    void lightByDefault() {
        start();
        QCOMPARE(fixture->app().theme().choice(), "light");
        QVERIFY(!fixture->app().theme().dark());
        QCOMPARE(ground(), QColor(Qt::white));
    }

    // Chosen in the dialog from the landing page: drawn at once and saved; System follows the
    // desktop (light under the test's display). From "Me (我的)" the same dialog opens.
    void settingsDialogChoosesAndSaves() {
        start();
        QVERIFY(fixture->click("settingsButton"));
        QTRY_VERIFY(fixture->find("theme-dark"));
        QCOMPARE(fixture->window()->findChild<QObject*>("settingsDialog")->property("title"),
                 QVariant("Settings (设置)"));
        QVERIFY(fixture->click("theme-dark"));
        QTRY_VERIFY(fixture->app().theme().dark());
        QCOMPARE(QSettings().value("theme").toString(), "dark");
        QTRY_VERIFY_WITH_TIMEOUT(isDark(ground()), 20000);
        QVERIFY(fixture->click("theme-system"));
        QTRY_COMPARE(QSettings().value("theme").toString(), "system");
        QCOMPARE(fixture->app().theme().dark(), ThemeSetting::systemIsDark());
        QVERIFY(fixture->click("settingsOk"));
        QTRY_VERIFY(!fixture->find("theme-dark"));

        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        QTRY_VERIFY(fixture->find("meAction"));
        QVERIFY(fixture->click("meAction"));
        QTRY_VERIFY(fixture->find("userInfoSettings"));
        QVERIFY(fixture->click("userInfoSettings"));
        QTRY_VERIFY(fixture->find("theme-light"));
        QVERIFY(fixture->find("theme-system")->property("checked").toBool());
    }

    // `--theme` picks the theme of one run and leaves the saved choice as it was; a wrong
    // name is refused with a clear message.
    void themeForOneRun_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("output");
        QTest::newRow("dark") << QStringList{"quillora", "--theme", "dark"} << -1 << "dark"
                              << "";
        QTest::newRow("system") << QStringList{"quillora", "--theme=system"} << -1 << "system"
                                << "";
        QTest::newRow("unknown") << QStringList{"quillora", "--theme", "blue"} << 2 << ""
                                 << "quillora: --theme blue: the theme is light, dark or system\n";
        QTest::newRow("none") << QStringList{"quillora"} << -1 << ""
                              << "";
    }
    void themeForOneRun() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, theme);
        QFETCH(QString, output);
        const CommandLine line = parseCommandLine(arguments);
        QCOMPARE(line.exitCode.value_or(-1), exitCode);
        QCOMPARE(line.theme, theme);
        QCOMPARE(line.output, output);
        QVERIFY(parseCommandLine({"quillora", "--help"}).output.contains("--theme <NAME>"));
    }
    void themeForOneRunLeavesTheSavedChoice() {
        start("dark");
        QVERIFY(fixture->app().theme().dark());
        QCOMPARE(fixture->app().theme().choice(), "dark");
        QVERIFY(!QSettings().contains("theme"));
        QTRY_VERIFY_WITH_TIMEOUT(isDark(ground()), 20000);
    }

    // In the dark theme an answer draws on dark ground: text and formulas in light ink, a
    // code block on a dark fill, and a colour the answer writes (\color{red}) as written.
    void answersInTheDarkTheme() {
        start("dark");
        const SharedRecord record = ChatRecord::create(
            {{"api_name", "glm-4"},
             {"prompt", "p"},
             {"answer", "Ink $$\\int_0^1 x^2\\,dx$$ and $\\color{red}{\\blacksquare\\blacksquare}$"
                        "\n\n```\ncode line\n```"}});
        fixture->app().navigator().pushPage(
            "ChatRecordCardScreen",
            {{"chat", QVariant::fromValue(record.data())}, {"showSaveButton", false}});
        QTRY_VERIFY(fixture->find("recordAnswerView"));
        auto* view = qobject_cast<AnswerView*>(fixture->find("recordAnswerView"));
        QVERIFY(view && view->dark());
        QTRY_VERIFY(view->height() > 40 && !view->liveTiles().isEmpty());
        QTest::qWait(50);
        const QImage shot = fixture->window()->grabWindow();
        const QRect area = view->mapRectToScene(view->boundingRect()).toRect();
        bool lightInk = false;
        bool red = false;
        for (int y = area.top(); y < area.bottom(); ++y)
            for (int x = area.left(); x < area.right(); x += 2) {
                const QColor c = shot.pixelColor(x, y);
                lightInk = lightInk || c.lightness() > 200;
                red = red || (c.red() > 200 && c.green() < 60 && c.blue() < 60);
            }
        QVERIFY(lightInk);
        QVERIFY(red);
        const QRectF code = view->answerLayout().codeBlocks().value(0).rect;
        QVERIFY(!code.isEmpty());
        QVERIFY(
            isDark(shot.pixelColor(view->mapToScene(code.topLeft() + QPointF(2, 2)).toPoint())));
        QVERIFY(isDark(shot.pixelColor(area.left() + 1, area.top() + 1)));

        // Back to light: the open view draws anew in dark ink.
        fixture->app().theme().choose("light");
        QTRY_VERIFY(!view->dark());
    }
};

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
