// Everything reached and used from the keyboard alone: Enter and Space press the focused
// button, which shows a focus frame; Tab and Shift+Tab leave the prompt; Tab reaches every
// notebook row, every row of the save dialog and every card of a page, even where the window
// shows fewer than a page; the record screen scrolls by its keys with its scroll bar shown.
#include "app_fixture.h"
#include "screens/chat_screen.h"
#include "scripted_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
// A token whose payload is {"id":42}.
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");
const QByteArray kThreeNotebooks = R"([{"id":7,"name":"Physics","created_at":"2025-01-01"},)"
                                   R"({"id":8,"name":"Maths","created_at":"2025-01-02"},)"
                                   R"({"id":9,"name":"Chemistry","created_at":"2025-01-03"}])";

QByteArray entriesPage(int count, const QString& answer = {}) {
    QJsonArray results;
    for (int i = 0; i < count; ++i)
        results.append(
            QJsonObject{{"id", 100 + i},
                        {"notebook_id", 7},
                        {"api_name", "glm-4"},
                        {"prompt", QStringLiteral("prompt %1").arg(i)},
                        {"answer", answer.isEmpty() ? QStringLiteral("answer %1").arg(i) : answer},
                        {"created_at", "2025-04-21T03:06:00.000Z"}});
    return QJsonDocument(QJsonObject{{"results", results},
                                     {"pagination", QJsonObject{{"page", 1}, {"totalPages", 1}}}})
        .toJson(QJsonDocument::Compact);
}
} // namespace

class KeyboardReachTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<AppFixture> fixture;

    void start() {
        fixture = std::make_unique<AppFixture>(server->baseUrl());
        QVERIFY(fixture->start());
        fixture->app().snackBars().setDurationScale(0.001);
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
    }

    QQuickItem* focusedItem() const { return fixture->window()->activeFocusItem(); }
    QString focused() const {
        QQuickItem* item = focusedItem();
        return item ? item->objectName() : QStringLiteral("<none>");
    }

    // Presses Tab (or Shift+Tab) until the focus is on an item whose object name starts with
    // `prefix`, at most `limit` times; every item passed on the way is listed in `seen`.
    bool tabTo(const QString& prefix, int limit = 40, bool backwards = false,
               QStringList* seen = nullptr) {
        for (int i = 0; i < limit; ++i) {
            QTest::keyClick(fixture->window(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                            backwards ? Qt::ShiftModifier : Qt::NoModifier);
            if (seen)
                *seen << focused();
            if (focused().startsWith(prefix))
                return true;
        }
        qWarning().noquote() << "no focus on" << prefix << "after" << limit << "tabs; now on"
                             << focused();
        return false;
    }

    // The focus frame of the focused control is shown.
    bool focusShown() const {
        QQuickItem* item = focusedItem();
        auto* ring = item ? item->findChild<QQuickItem*>("focusRing") : nullptr;
        return ring && ring->isVisible() && ring->width() > 0;
    }

private slots:
    void initTestCase() { QuilloraApplication::prepareProcess(); }
    void init() { server = std::make_unique<ScriptedServer>(); }
    void cleanup() {
        fixture.reset();
        server.reset();
    }

    // A focused app-bar button shows its frame and is pressed by Return, the keypad's Enter
    // and Space alike.
    void enterAndSpacePressTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
    }
    void enterAndSpacePressTheFocusedButton() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        start();
        QVERIFY(tabTo("loginButton"));
        QVERIFY(focusShown());
        QTest::keyClick(fixture->window(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(fixture->routes(), (QStringList{"/landingpage", "/login"}));
    }

    // Enter on the login screen's focused Login button starts the login (the captcha first);
    // in the e-mail field it does nothing.
    void enterOnAFocusedRaisedButton() {
        start();
        fixture->app().navigator().pushNamed("/login");
        QTRY_COMPARE(focused(), "emailFieldInput");
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QCOMPARE(fixture->captcha().asked, 0);
        QVERIFY(tabTo("loginSubmit"));
        QVERIFY(focusShown());
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QTRY_COMPARE(fixture->captcha().asked, 1);
    }

    // Tab leaves the prompt (typing no tab) for the send button, Shift+Tab comes back and goes
    // on backwards; Enter on the focused send button sends.
    void tabLeavesThePrompt() {
        server->on("POST", "/api/ai/deepseek/chat")
            .reply(200, R"({"success":true,"response":"answer"})");
        start();
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        QTRY_COMPARE(focused(), "promptFieldInput");
        fixture->currentScreen()->findChild<ChatScreenState*>()->setModelSelected("deepseek-chat",
                                                                                  true);
        QVERIFY(fixture->type("promptField", "hi"));
        QTest::keyClick(fixture->window(), Qt::Key_Tab);
        QCOMPARE(focused(), "sendButton");
        QVERIFY(focusShown());
        QCOMPARE(fixture->find("promptFieldInput")->property("text").toString(), "hi");
        QTest::keyClick(fixture->window(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focused(), "promptFieldInput");
        QTest::keyClick(fixture->window(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(focused() != "promptFieldInput");
        QCOMPARE(fixture->find("promptFieldInput")->property("text").toString(), "hi");

        QVERIFY(tabTo("sendButton"));
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QVERIFY(server->waitForRequests(1));
    }

    // Tab reaches each notebook row in turn; Enter opens the focused one.
    void notebookRowsAreReachedAndOpened() {
        server->on("GET", "/api/notebooks/42").reply(200, kThreeNotebooks);
        server->on("GET", "/api/notebooks/entries/8").reply(200, entriesPage(0));
        start();
        fixture->app().navigator().pushNamed("/notebooks");
        QTRY_VERIFY(fixture->find("notebookRow2"));
        QStringList seen;
        QVERIFY(tabTo("notebookRow2", 40, false, &seen));
        QVERIFY(seen.contains("notebookRow0") && seen.contains("notebookRow1"));
        QVERIFY(focusShown());
        QVERIFY(tabTo("notebookRow1", 10, true));
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QTRY_COMPARE(fixture->routes().last(), QString("NotebookEntriesScreen"));
        QVERIFY(server->waitForRequestsTo("GET", "/api/notebooks/entries/8"));
    }

    // The save dialog's rows are reached by Tab; Space on one saves into that notebook.
    void saveDialogRowsAreReachedAndChosen() {
        server->on("GET", "/api/notebooks/42").reply(200, kThreeNotebooks);
        server->on("POST", "/api/notebooks/entry/add").reply(201, R"({"id":1})");
        server->on("GET", "/api/notebooks/entries/7").reply(200, entriesPage(1));
        start();
        fixture->app().navigator().pushPage("NotebookEntriesScreen", {{"notebookId", 7}});
        QTRY_VERIFY(fixture->find("entryCardViewButton"));
        QVERIFY(fixture->click("entryCardViewButton"));
        QTRY_COMPARE(fixture->routes().last(), QString("ChatRecordCardScreen"));
        QTest::keyClick(fixture->window(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(fixture->find("saveDialogRow2"));
        QVERIFY(tabTo("saveDialogRow2"));
        QVERIFY(focusShown());
        QTest::keyClick(fixture->window(), Qt::Key_Space);
        QVERIFY(server->waitForRequestsTo("POST", "/api/notebooks/entry/add"));
        QCOMPARE(server->requests("POST", "/api/notebooks/entry/add").at(0).json()["notebook_id"],
                 QJsonValue(9));
    }

    // In a window that shows about one row of cards, Tab still reaches the View button of
    // each of the page's six cards (the grid scrolls each into view), and Enter opens one.
    void everyCardOfAPageIsReached() {
        server->on("GET", "/api/notebooks/entries/7").reply(200, entriesPage(6));
        start();
        fixture->window()->resize(640, 420);
        fixture->app().navigator().pushPage("NotebookEntriesScreen", {{"notebookId", 7}});
        QTRY_VERIFY(fixture->find("entryCardViewButton"));
        QList<QQuickItem*> reached;
        for (int i = 0; i < 60 && reached.size() < 6; ++i) {
            QTest::keyClick(fixture->window(), Qt::Key_Tab);
            QQuickItem* item = focusedItem();
            if (item && item->objectName() == "entryCardViewButton" && !reached.contains(item)) {
                reached << item;
                QVERIFY(focusShown());
                // In view: its middle lies inside the grid.
                auto* grid = fixture->find("cardGridView");
                const QPointF middle =
                    item->mapToItem(grid, QPointF(item->width() / 2, item->height() / 2));
                QVERIFY2(middle.y() > 0 && middle.y() < grid->height(),
                         qPrintable(QString::number(middle.y())));
            }
        }
        QCOMPARE(reached.size(), 6);
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QTRY_COMPARE(fixture->routes().last(), QString("ChatRecordCardScreen"));
        QCOMPARE(fixture->find("recordPrompt")->property("text").toString(), "prompt 5");
    }

    // Page Down, Page Up, End, Home and the arrows scroll a long record; its scroll bar shows.
    void recordScreenScrollsByKeys() {
        QString answer;
        for (int i = 0; i < 200; ++i)
            answer += QStringLiteral("Paragraph %1.\n\n").arg(i);
        server->on("GET", "/api/notebooks/entries/7").reply(200, entriesPage(1, answer));
        start();
        fixture->app().navigator().pushPage("NotebookEntriesScreen", {{"notebookId", 7}});
        QTRY_VERIFY(fixture->find("entryCardViewButton"));
        QVERIFY(fixture->click("entryCardViewButton"));
        QTRY_VERIFY(fixture->find("recordAnswerView"));
        QQuickItem* scroller = fixture->find("recordScroller");
        QTRY_VERIFY(scroller->property("contentHeight").toReal() > 3 * scroller->height());
        QTRY_VERIFY(fixture->find("recordScrollBar"));
        auto y = [&] { return scroller->property("contentY").toReal(); };
        const qreal end = scroller->property("contentHeight").toReal() - scroller->height();

        QTest::keyClick(fixture->window(), Qt::Key_PageDown);
        QCOMPARE(y(), scroller->height() - 40);
        QTest::keyClick(fixture->window(), Qt::Key_Down);
        QCOMPARE(y(), scroller->height());
        QTest::keyClick(fixture->window(), Qt::Key_Up);
        QTest::keyClick(fixture->window(), Qt::Key_PageUp);
        QCOMPARE(y(), 0.0);
        QTest::keyClick(fixture->window(), Qt::Key_End);
        QCOMPARE(y(), end);
        QTest::keyClick(fixture->window(), Qt::Key_Home);
        QCOMPARE(y(), 0.0);
        // With a button of the app bar focused the keys scroll as well.
        QVERIFY(tabTo("recordCopy"));
        QTest::keyClick(fixture->window(), Qt::Key_End);
        QCOMPARE(y(), end);
    }
};

QTEST_MAIN(KeyboardReachTest)
#include "tst_keyboard_reach.moc"
