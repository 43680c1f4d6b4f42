// The application shell: start-up, the route table, the navigator, the
// snack-bar host, the landing page and the logo.
#include "app_fixture.h"
#include "log_capture.h"
#include "platform/scene_graph.h"

#include <QTest>

class AppShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QuilloraApplication::prepareProcess(); }

    void softwareRasterisersAreRecognised_data() {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("softpipe") << "softpipe" << true;
        QTest::newRow("swrast") << "Software Rasterizer" << true;
        QTest::newRow("Intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
        QTest::newRow("AMD") << "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)" << false;
        QTest::newRow("NVIDIA") << "NVIDIA GeForce RTX 3060/PCIe/SSE2" << false;
        QTest::newRow("virgl") << "virgl (Mesa Intel(R) Xe Graphics)" << false;
    }
    void softwareRasterisersAreRecognised() {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(SceneGraph::isSoftwareRasteriser(renderer), software);
    }

    void freshStartShowsLandingPageEvenWithStoredToken() {
        {
            AppFixture first;
            QVERIFY(first.saveSession("a.b.c", "me@example.com"));
        }
        AppFixture fixture;
        QVERIFY(fixture.saveSession("a.b.c", "me@example.com"));
        QVERIFY(fixture.start());
        QCOMPARE(fixture.routes(), QStringList{"/landingpage"});
        QCOMPARE(fixture.currentScreen()->objectName(), "LandingPageScreen");
        QVERIFY(!fixture.find("backButton"));
    }

    void everyRouteNameOpensItsScreen_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("screen");
        QTest::newRow("landing") << "/landingpage"
                                 << "LandingPageScreen";
        QTest::newRow("login") << "/login"
                               << "LoginScreen";
        QTest::newRow("register") << "/register"
                                  << "RegisterScreen";
        QTest::newRow("chat") << "/chat"
                              << "ChatScreen";
        QTest::newRow("notebooks") << "/notebooks"
                                   << "NotebooksScreen";
        QTest::newRow("search") << "/search"
                                << "SearchScreen";
    }
    void everyRouteNameOpensItsScreen() {
        QFETCH(QString, route);
        QFETCH(QString, screen);
        AppFixture fixture;
        QVERIFY(fixture.start());
        fixture.app().navigator().pushNamed(route);
        QCOMPARE(fixture.currentScreen()->objectName(), screen);
        QCOMPARE(fixture.routes(), (QStringList{"/landingpage", route}));
    }

    void unknownRouteIsNotPushed() {
        AppFixture fixture;
        QVERIFY(fixture.start());
        fixture.app().navigator().pushNamed("/");
        QCOMPARE(fixture.routes(), QStringList{"/landingpage"});
    }

    void navigatorOperations() {
        AppFixture fixture;
        QVERIFY(fixture.start());
        Navigator& nav = fixture.app().navigator();

        QVERIFY(fixture.click("loginButton"));
        QCOMPARE(fixture.routes(), (QStringList{"/landingpage", "/login"}));
        QVERIFY(fixture.find("backButton"));
        QQuickItem* login = fixture.currentScreen();
        QVERIFY(nav.isOnStack(login));

        nav.replaceNamed("/register");
        QCOMPARE(fixture.routes(), (QStringList{"/landingpage", "/register"}));
        QVERIFY(!nav.isOnStack(login));

        nav.pushPage("NotebookEntriesScreen", {{"notebookId", 7}});
        QCOMPARE(fixture.currentScreen()->property("notebookId").toInt(), 7);
        QQuickItem* entries = fixture.currentScreen();

        QObject record;
        nav.replacePage("ChatRecordCardScreen",
                        {{"chat", QVariant::fromValue(&record)}, {"showSaveButton", true}});
        QCOMPARE(fixture.routes(),
                 (QStringList{"/landingpage", "/register", "ChatRecordCardScreen"}));
        QCOMPARE(fixture.currentScreen()->property("chat").value<QObject*>(), &record);
        QVERIFY(!nav.isOnStack(entries));

        QVERIFY(fixture.click("backButton"));
        QCOMPARE(fixture.routes(), (QStringList{"/landingpage", "/register"}));

        nav.pushNamedAndRemoveAll("/login");
        QCOMPARE(fixture.routes(), QStringList{"/login"});
        QVERIFY(!fixture.find("backButton"));

        nav.pop(); // never pops the last screen
        QCOMPARE(fixture.routes(), QStringList{"/login"});
    }

    // At the window's minimum size the app bar's actions show their icons only (their labels
    // as tooltips), all inside the window and apart; the texts and the card box stay inside the
    // page, no card cuts its text, and the box scrolls down to the last card. At the usual
    // size the labels show and the cards are 155 high.
    void landingPageFitsAtMinimumSize() {
        AppFixture fixture;
        QVERIFY(fixture.start());
        QQuickWindow* window = fixture.window();
        const QStringList actions{"loginButton", "registerButton", "serverButton",
                                  "documentButton"};
        auto sceneRect = [](QQuickItem* item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        auto cards = [&] { return fixture.findAll("featureCard"); };
        QTRY_COMPARE(cards().size(), 6);
        for (QQuickItem* card : cards())
            QCOMPARE(card->height(), 155.0);
        QVERIFY(!fixture.find("loginButton")->property("compact").toBool());

        window->resize(window->minimumSize());
        QTRY_COMPARE(window->size(), window->minimumSize());
        const QRectF windowRect(0, 0, window->width(), window->height());
        QTRY_VERIFY(fixture.find("loginButton")->property("compact").toBool());
        // The app bar lays its actions out again once they are icons only.
        QTRY_VERIFY(windowRect.contains(sceneRect(fixture.find("documentButton"))));
        QList<QRectF> taken{sceneRect(fixture.find("logo"))};
        for (const QString& name : actions) {
            QQuickItem* action = fixture.find(name);
            QVERIFY2(action && action->isVisible(), qPrintable(name));
            QVERIFY(action->property("compact").toBool());
            QVERIFY(!action->property("text").toString().isEmpty()); // the tooltip, the name
            const QRectF r = sceneRect(action);
            QVERIFY2(windowRect.contains(r), qPrintable(name));
            for (const QRectF& other : std::as_const(taken))
                QVERIFY2(!r.intersects(other), qPrintable(name));
            taken.append(r);
        }

        // Greeting, line and box one below the other, the box ending inside the window.
        QQuickItem* box = fixture.find("featureBox");
        const QRectF boxRect = sceneRect(box);
        QVERIFY(boxRect.bottom() <= window->height() - 24 + 0.5);
        QVERIFY(boxRect.height() > 100);
        for (QQuickItem* item : box->parentItem()->childItems()) {
            if (item != box && item->isVisible())
                QVERIFY(sceneRect(item).bottom() <= boxRect.top() + 0.5);
        }
        // Every card holds its whole text, and scrolling the box shows the last one whole.
        for (QQuickItem* card : cards()) {
            auto* content = card->findChild<QQuickItem*>("featureCardContent");
            QVERIFY(content);
            QVERIFY(content->implicitHeight() + 24 <= card->height() + 0.5);
        }
        auto* flickable = box->property("contentItem").value<QQuickItem*>();
        QVERIFY(flickable);
        const qreal contentHeight = flickable->property("contentHeight").toReal();
        QVERIFY(contentHeight > flickable->height());
        flickable->setProperty("contentY", contentHeight - flickable->height());
        QQuickItem* last = cards().isEmpty() ? nullptr : cards().last();
        QTRY_VERIFY(last && boxRect.contains(sceneRect(last).adjusted(0, 0, 0, -0.5)));
    }

    void landingPageButtons() {
        AppFixture fixture;
        QVERIFY(fixture.start());
        QVERIFY(fixture.click("registerButton"));
        QCOMPARE(fixture.routes(), (QStringList{"/landingpage", "/register"}));
        QVERIFY(fixture.click("backButton"));
        QCOMPARE(fixture.routes(), QStringList{"/landingpage"});

        QVERIFY(fixture.click("documentButton"));
        QCOMPARE(fixture.launcher().opened,
                 QList<QUrl>{QUrl(fixture.app().services().config().manualUrl)});
    }

    void manualThatCannotOpenLeavesOnlyADebugLine() {
        AppFixture fixture;
        QVERIFY(fixture.start());
        fixture.launcher().openable = false;
        LogCapture log;
        QVERIFY(fixture.click("documentButton"));
        QVERIFY(fixture.launcher().opened.isEmpty());
        QVERIFY(log.contains("Could not launch " + fixture.app().services().config().manualUrl));
        QCOMPARE(fixture.routes(), QStringList{"/landingpage"});
        QVERIFY(fixture.app().snackBars().history().isEmpty());
    }

    void labelsAreNotUpperCased() {
        AppFixture fixture;
        QVERIFY(fixture.start());
        QQuickItem* button = fixture.find("loginButton");
        QVERIFY(button);
        QCOMPARE(button->property("text").toString(), "Login (登录)");
        QCOMPARE(button->property("font").value<QFont>().capitalization(), QFont::MixedCase);
    }

    // The card box is 60 % of the window's height and scrolls; in a window too low for that
    // beside the greeting and the line it takes the room left, so that it ends inside the window.
    void featureBoxKeepsAllCardsInSmallWindow() {
        AppFixture fixture;
        QVERIFY(fixture.start());
        fixture.window()->resize(700, 600);
        QTRY_COMPARE(fixture.currentScreen()->height(), 600.0);
        QQuickItem* box = fixture.find("featureBox");
        QVERIFY(box);
        QCOMPARE(box->height(), 600 * 0.6);
        QCOMPARE(box->property("contentHeight").toReal() > box->height(), true);

        fixture.window()->resize(700, 420);
        QTRY_COMPARE(fixture.currentScreen()->height(), 420.0);
        QTRY_VERIFY(box->height() < 420 * 0.6);
        QVERIFY(box->mapToScene(QPointF(0, box->height())).y() <= 420 - 24 + 0.5);
        QCOMPARE(box->property("contentHeight").toReal() > box->height(), true);
    }

    void logoLeadsToLoginWithoutTokenAndToChatWithOne() {
        AppFixture fixture;
        QVERIFY(fixture.start());
        QVERIFY(!fixture.hasToken());
        QVERIFY(fixture.click("logo"));
        QTRY_COMPARE(fixture.routes(), QStringList{"/login"});

        QVERIFY(fixture.saveSession("", "me@example.com")); // an empty token still counts as stored
        QVERIFY(fixture.click("logo"));
        QTRY_COMPARE(fixture.routes(), QStringList{"/chat"});

        bool removed = false;
        fixture.session().removeToken(nullptr, [&removed] { removed = true; });
        QTRY_VERIFY(removed);
        QVERIFY(fixture.click("logo"));
        QTRY_COMPARE(fixture.routes(), QStringList{"/login"});
    }

    void snackBarsShowOneAtATimeAndReportClosing() {
        SnackBarHost host(nullptr);
        QStringList events;
        host.show(SnackBarMessage{.text = "first", .onClosed = [&] { events << "first closed"; }});
        host.show(SnackBarMessage{.text = "second",
                                  .durationMs = 10000,
                                  .actionLabel = "Go",
                                  .onAction = [&] { events << "action"; },
                                  .onClosed = [&] { events << "second closed"; }});
        QCOMPARE(host.text(), "first");
        QCOMPARE(host.currentDurationMs(), SnackBarHost::kDefaultDurationMs);
        host.dismiss();
        QCOMPARE(host.text(), "second");
        QCOMPARE(host.currentDurationMs(), 10000);
        host.triggerAction();
        QCOMPARE(events, (QStringList{"first closed", "action", "second closed"}));
        QVERIFY(!host.visible());

        // A message closes by itself when its time has run out.
        host.setDurationScale(0.001);
        host.show(SnackBarMessage{.text = "third", .onClosed = [&] { events << "third closed"; }});
        QTRY_COMPARE(events.last(), "third closed");
        QCOMPARE(host.history(), (QStringList{"first", "second", "third"}));
    }

    void snackBarIsDrawnWithItsAction() {
        AppFixture fixture;
        QVERIFY(fixture.start());
        bool acted = false;
        fixture.app().snackBars().show(SnackBarMessage{
            .text = "Saved", .actionLabel = "Open", .onAction = [&acted] { acted = true; }});
        QTRY_VERIFY(fixture.find("snackBar"));
        QVERIFY(fixture.click("snackBarAction"));
        QVERIFY(acted);
        QTRY_VERIFY(!fixture.find("snackBar"));
    }
};

QTEST_MAIN(AppShellTest)
#include "tst_app_shell.moc"
