// The notebooks screen, the record screen with its save flow, and the entry pages, on the real
// screens against a scripted backend.
#include "screens/chat_record.h"
#include "screens/notebook_entries_screen.h"
#include "ui_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
const QByteArray kTwoNotebooks =
    R"([{"id":7,"name":"Physics","created_at":"2025-04-21T03:06:00.000Z"},)"
    R"({"id":9,"name":null,"created_at":null}])";

QByteArray entriesPage(int first, int count, int totalPages) {
    QJsonArray results;
    for (int i = 0; i < count; ++i)
        results.append(QJsonObject{{"id", first + i},
                                   {"notebook_id", 7},
                                   {"api_name", "deepseek-chat"},
                                   {"prompt", QStringLiteral("prompt %1").arg(first + i)},
                                   {"answer", QStringLiteral("answer $x^%1$").arg(first + i)},
                                   {"created_at", "2025-04-21T03:06:00.000Z"}});
    QJsonObject body{{"results", results},
                     {"pagination", QJsonObject{{"page", 1}, {"totalPages", totalPages}}}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}
} // namespace

class NotebooksTest : public UiTest {
    Q_OBJECT

    void openNotebooks() {
        startSignedIn();
        fixture->app().navigator().pushNamed("/notebooks");
    }

    void openRecord(const SharedRecord& record, bool showSave = true) {
        startSignedIn();
        fixture->app().navigator().pushPage(
            "ChatRecordCardScreen",
            {{"chat", QVariant::fromValue(record.data())}, {"showSaveButton", showSave}});
        QTRY_VERIFY(fixture->find("recordCopy"));
    }

    static SharedRecord entry(const QJsonValue& id, const QJsonValue& notebookId) {
        QJsonObject members{{"api_name", "glm-4"},
                            {"prompt", "What is 1+1?"},
                            {"answer", "It is $2$."},
                            {"created_at", "2025-04-21T03:06:00.000Z"},
                            {"timestampmillisasid", qint64(1745204760000)}};
        if (!id.isUndefined())
            members.insert("id", id);
        if (!notebookId.isUndefined())
            members.insert("notebook_id", notebookId);
        return ChatRecord::create(members);
    }

private slots:
    void listShowsRowsWithDefaultsForMissingNames() {
        server->on("GET", "/api/notebooks/42").reply(200, kTwoNotebooks);
        openNotebooks();
        QTRY_COMPARE(textOf("notebookTitle1"), QString("Unnamed Notebook"));
        QCOMPARE(textOf("notebookTitle0"), QString("Physics"));
        QCOMPARE(textOf("notebookSubtitle0"), QString("Created: 2025-04-21T03:06:00.000Z"));
        QCOMPARE(textOf("notebookSubtitle1"), QString("Created: Unknown time"));
        QCOMPARE(server->requests().at(0).header("x-auth-token"), kToken.toUtf8());
    }

    void tappingARowOpensItsEntries() {
        server->on("GET", "/api/notebooks/42").reply(200, kTwoNotebooks);
        server->on("GET", "/api/notebooks/entries/7").reply(200, entriesPage(1, 1, 1));
        openNotebooks();
        QTRY_VERIFY(fixture->find("notebookRow0"));
        QVERIFY(fixture->click("notebookRow0"));
        QTRY_COMPARE(fixture->routes().last(), QString("NotebookEntriesScreen"));
        QVERIFY(server->waitForRequestsTo("GET", "/api/notebooks/entries/7"));
    }

    void emptyListShowsItsText() {
        server->on("GET", "/api/notebooks/42").reply(200, "[]");
        openNotebooks();
        QTRY_VERIFY(fixture->find("noNotebooksText"));
        QCOMPARE(textOf("noNotebooksText"), QString("No notebooks found (未找到笔记本)."));
    }

    void expiredLoginOnListLeadsToLogin() {
        server->on("GET", "/api/notebooks/42").reply(401, R"({"error":"expired"})");
        openNotebooks();
        QTRY_COMPARE(fixture->routes().last(), QString("/login"));
        QCOMPARE(fixture->app().snackBars().history(), QStringList{"登录过期，请重新登录"});
        QVERIFY(!fixture->routes().contains("/notebooks"));
    }

    void failedRefreshKeepsTheList() {
        server->on("GET", "/api/notebooks/42").reply(200, kTwoNotebooks);
        openNotebooks();
        QTRY_COMPARE(textOf("notebookTitle0"), QString("Physics"));
        server->on("GET", "/api/notebooks/42").reply(500, R"({"error":"down"})");
        QVERIFY(fixture->click("refreshNotebooks"));
        QTRY_VERIFY(lastSnackBar().startsWith("Failed to fetch notebooks (获取笔记本失败): "));
        QTRY_COMPARE(textOf("notebookTitle0"), QString("Physics"));
    }

    void createRefusesEmptyAndSendsSpacesAsTyped() {
        server->on("GET", "/api/notebooks/42").reply(200, "[]");
        server->on("POST", "/api/notebooks/create").reply(201, R"({"id":3,"name":"   "})");
        openNotebooks();
        QTRY_VERIFY(fixture->find("noNotebooksText"));
        QVERIFY(fixture->click("createNotebookButton"));
        QTRY_COMPARE(lastSnackBar(), QString("Notebook name cannot be empty (笔记本名称不能为空)"));
        QVERIFY(server->requests("POST", "/api/notebooks/create").isEmpty());
        QVERIFY(fixture->type("notebookNameFieldInput", "   "));
        QVERIFY(fixture->click("createNotebookButton"));
        QVERIFY(server->waitForRequestsTo("POST", "/api/notebooks/create"));
        QCOMPARE(server->requests("POST", "/api/notebooks/create").at(0).body,
                 QByteArray(R"({"user_id":42,"name":"   "})"));
        QVERIFY(server->waitForRequestsTo("GET", "/api/notebooks/42", 2)); // reloaded
    }

    void deleteOutcomes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("listRequests");
        QTest::newRow("200") << 200 << "Notebook deleted successfully (笔记本删除成功)" << 2;
        QTest::newRow("204") << 204 << "Failed to delete notebook (删除笔记本失败): No Content"
                             << 1;
        QTest::newRow("404") << 404 << "Notebook not found (笔记本未找到)" << 1;
        QTest::newRow("401: expired login") << 401 << "登录过期，请重新登录" << 1;
    }
    void deleteOutcomes() {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(int, listRequests);
        server->on("GET", "/api/notebooks/42").reply(200, kTwoNotebooks);
        server->on("DELETE", "/api/notebooks/7").reply(status, status == 404 ? "{}" : "");
        openNotebooks();
        QTRY_VERIFY(fixture->find("deleteNotebook0"));
        QVERIFY(fixture->click("deleteNotebook0"));
        QTRY_VERIFY(fixture->find("confirmDeleteText"));
        QCOMPARE(
            textOf("confirmDeleteText"),
            QString("Are you sure you want to delete the notebook \"Physics\"? (确定要删除笔记本 "
                    "\"Physics\" 吗?)"));
        QVERIFY(fixture->click("confirmDeleteButton"));
        QTRY_COMPARE(lastSnackBar(), message);
        QTest::qWait(50);
        QCOMPARE(server->requests("GET", "/api/notebooks/42").size(), listRequests);
        if (status == 401)
            QTRY_COMPARE(fixture->routes().last(), QString("/login"));
    }

    void cancelledDeleteSendsNothing() {
        server->on("GET", "/api/notebooks/42").reply(200, kTwoNotebooks);
        openNotebooks();
        QTRY_VERIFY(fixture->find("deleteNotebook0"));
        QVERIFY(fixture->click("deleteNotebook0"));
        QTRY_VERIFY(fixture->find("confirmDeleteCancel"));
        QVERIFY(fixture->click("confirmDeleteCancel"));
        QTest::qWait(50);
        QVERIFY(server->requests("DELETE", "/api/notebooks/7").isEmpty());
    }

    void saveWithoutNotebooksOffersToCreateOne() {
        server->on("GET", "/api/notebooks/42").reply(200, "[]");
        const SharedRecord record = entry(QJsonValue::Undefined, QJsonValue::Undefined);
        openRecord(record);
        fixture->app().snackBars().setDurationScale(1.0); // keep the message up
        QVERIFY(fixture->click("recordSave"));
        QTRY_COMPARE(
            fixture->app().snackBars().text(),
            QString("No notebooks found. Create one first. (未找到笔记本。请先创建一个。)"));
        QCOMPARE(fixture->app().snackBars().currentDurationMs(), 10000);
        QCOMPARE(fixture->app().snackBars().actionLabel(),
                 QString("Create a new notebook (点击创建新笔记本)"));
        QVERIFY(!fixture->find("saveToNotebookDialog"));
        fixture->app().snackBars().triggerAction();
        QCOMPARE(fixture->routes().last(), QString("/notebooks"));
        QVERIFY(!fixture->app().snackBars().visible());
        QVERIFY(server->requests("POST", "/api/notebooks/entry/add").isEmpty());
    }

    // Record variant: the edited answer is posted with exactly the five members in order; a
    // failure keeps the dialog open, a success closes it.
    void saveFromRecordScreenPostsEditedAnswer() {
        server->on("GET", "/api/notebooks/42").reply(200, kTwoNotebooks);
        server->on("POST", "/api/notebooks/entry/add").reply(500, R"({"error":"db"})");
        const SharedRecord record = entry(5, 7);
        openRecord(record);
        QVERIFY(fixture->click("recordToggleEdit"));
        QQuickItem* editor = fixture->find("recordAnswerEditor");
        QVERIFY(editor);
        editor->setProperty("text", "Edited $3$");
        QCOMPARE(record->answerText(), QString("Edited $3$")); // the opener's object
        QVERIFY(fixture->click("recordSave"));
        QTRY_VERIFY(fixture->find("saveDialogRow0"));
        QVERIFY(fixture->click("saveDialogRow0"));
        QTRY_VERIFY(lastSnackBar().startsWith("Save Failed (保存失败): "));
        QVERIFY(fixture->find("saveDialogRow0")); // still open
        const QList<RecordedRequest> posts = server->requests("POST", "/api/notebooks/entry/add");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.at(0).body,
                 QByteArray(R"({"notebook_id":7,"api_name":"glm-4","prompt":"What is 1+1?",)"
                            R"("answer":"Edited $3$","timestampmillisasid":1745204760000})"));
        server->on("POST", "/api/notebooks/entry/add").reply(201, "{}");
        QVERIFY(fixture->click("saveDialogRow0"));
        QTRY_COMPARE(lastSnackBar(), QString("Saved to Physics (已保存到 Physics)"));
        QTRY_VERIFY(!fixture->find("saveDialogRow0"));
    }

    // Saving from the record screen takes a 401 like any failure: the dialog stays, the screen
    // too.
    void recordSaveRefusedWith401IsAFailure() {
        server->on("GET", "/api/notebooks/42").reply(200, kTwoNotebooks);
        server->on("POST", "/api/notebooks/entry/add").reply(401, R"({"error":"expired"})");
        openRecord(entry(5, 7));
        QVERIFY(fixture->click("recordSave"));
        QTRY_VERIFY(fixture->find("saveDialogRow0"));
        QVERIFY(fixture->click("saveDialogRow0"));
        QTRY_VERIFY(lastSnackBar().startsWith("Save Failed (保存失败): "));
        QVERIFY(lastSnackBar().contains("401"));
        QTest::qWait(50);
        QVERIFY(fixture->find("saveDialogRow0"));
        QVERIFY(!fixture->routes().contains("/login"));
        QVERIFY(!fixture->app().snackBars().history().contains("登录过期，请重新登录"));
    }

    void missingRecordMembersArePostedAsNull() {
        server->on("GET", "/api/notebooks/42").reply(200, kTwoNotebooks);
        server->on("POST", "/api/notebooks/entry/add").reply(201, "{}");
        const SharedRecord record = ChatRecord::create({{"prompt", "p"}, {"answer", "a"}});
        openRecord(record);
        QVERIFY(fixture->click("recordSave"));
        QTRY_VERIFY(fixture->find("saveDialogRow1"));
        QVERIFY(fixture->click("saveDialogRow1"));
        QVERIFY(server->waitForRequestsTo("POST", "/api/notebooks/entry/add"));
        QCOMPARE(server->requests("POST", "/api/notebooks/entry/add").at(0).body,
                 QByteArray(R"({"notebook_id":9,"api_name":null,"prompt":"p","answer":"a",)"
                            R"("timestampmillisasid":null})"));
        QTRY_COMPARE(lastSnackBar(),
                     QString("Saved to Unnamed Notebook (已保存到 Unnamed Notebook)"));
    }

    void copyPutsTheEditedTextOnTheClipboard() {
        const SharedRecord record = entry(5, 7);
        openRecord(record, false);
        QVERIFY(!fixture->find("recordSave"));
        QVERIFY(fixture->click("recordToggleEdit"));
        fixture->find("recordAnswerEditor")->setProperty("text", "changed");
        QVERIFY(fixture->click("recordToggleEdit")); // back to the rendered answer
        QVERIFY(fixture->click("recordCopy"));
        QCOMPARE(fixture->clipboard().texts, QStringList{"changed"});
        QTRY_COMPARE(lastSnackBar(), QString("Response copied (回答已复制)"));
    }

    void deleteWithoutIdSendsNothing() {
        const SharedRecord record = ChatRecord::createChat("glm-4", "p", "a", QJsonValue::Null,
                                                           "2025-04-21T03:06:00.000", 1);
        openRecord(record);
        QVERIFY(fixture->click("recordDelete"));
        QTRY_COMPARE(
            lastSnackBar(),
            QString("Error: Entry ID not found. Cannot delete. (错误：未找到条目ID，无法删除。)"));
        QVERIFY(!fixture->find("confirmDeleteButton"));
        QCOMPARE(server->requestCount(), 0);
    }

    void deleteEntryOutcomes_data() {
        QTest::addColumn<bool>("withNotebook");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("route");
        QTest::newRow("200 with notebook")
            << true << 200 << QByteArray("{}") << "Entry deleted successfully (条目删除成功)"
            << "NotebookEntriesScreen";
        QTest::newRow("200 without notebook")
            << false << 200 << QByteArray("{}")
            << "Notebook ID not found, returning. (未找到笔记本ID，正在返回。)"
            << "/landingpage";
        QTest::newRow("202") << true << 202 << QByteArray(R"({"error":"queued"})")
                             << "Failed to delete entry: queued (删除条目失败)"
                             << "ChatRecordCardScreen";
        QTest::newRow("404 with error")
            << true << 404 << QByteArray(R"({"error":"Entry not found"})")
            << "Failed to delete entry (删除条目失败): Entry not found"
            << "ChatRecordCardScreen";
        QTest::newRow("401 like any failure") << true << 401 << QByteArray("{}") << ""
                                              << "ChatRecordCardScreen";
    }
    void deleteEntryOutcomes() {
        QFETCH(bool, withNotebook);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, route);
        server->on("DELETE", "/api/notebooks/entry/5").reply(status, body);
        server->on("GET", "/api/notebooks/entries/7").reply(200, entriesPage(1, 2, 1));
        const SharedRecord record =
            entry(5, withNotebook ? QJsonValue(7) : QJsonValue(QJsonValue::Undefined));
        openRecord(record);
        QVERIFY(fixture->click("recordDelete"));
        QTRY_VERIFY(fixture->find("confirmDeleteButton"));
        QVERIFY(fixture->click("confirmDeleteButton"));
        QVERIFY(server->waitForRequestsTo("DELETE", "/api/notebooks/entry/5"));
        if (message.isEmpty())
            QTRY_VERIFY(lastSnackBar().startsWith("Failed to delete entry (删除条目失败): "));
        else
            QTRY_COMPARE(lastSnackBar(), message);
        QTRY_COMPARE(fixture->routes().last(), route);
        if (route == "NotebookEntriesScreen") {
            QVERIFY(server->waitForRequestsTo("GET", "/api/notebooks/entries/7"));
            QCOMPARE(server->requests("GET", "/api/notebooks/entries/7").at(0).query,
                     QByteArray("page=1&pageSize=6"));
            QCOMPARE(fixture->routes(), (QStringList{"/landingpage", "NotebookEntriesScreen"}));
        }
    }

    void entriesPagesAndFailedNextPage() {
        server->on("GET", "/api/notebooks/entries/7").reply(200, entriesPage(1, 6, 2));
        startSignedIn();
        fixture->app().navigator().pushPage("NotebookEntriesScreen", {{"notebookId", 7}});
        QVERIFY(server->waitForRequestsTo("GET", "/api/notebooks/entries/7"));
        QCOMPARE(server->requests().at(0).query, QByteArray("page=1&pageSize=6"));
        QTRY_COMPARE(textOf("entriesPageText"), QString("Page 1 of 2"));
        QVERIFY(!fixture->find("entriesPreviousPage")->isEnabled());
        QVERIFY(fixture->find("entriesNextPage")->isEnabled());
        QTRY_COMPARE(textOf("entryCardTime"), QString("2025-04-21T03:06:00"));

        server->on("GET", "/api/notebooks/entries/7").drop();
        QVERIFY(fixture->click("entriesNextPage"));
        QTRY_VERIFY(lastSnackBar().startsWith("Failed to fetch entries (获取条目失败): "));
        QTRY_COMPARE(textOf("entriesPageText"), QString("Page 2 of 2"));
        auto* state = fixture->currentScreen()->findChild<NotebookEntriesScreenState*>();
        QVERIFY(state);
        QCOMPARE(state->entryRecords().size(), 6);
        QCOMPARE(state->entryRecords().at(0)->value("id").toInt(), 1); // the page before
        QVERIFY(!fixture->find("entriesNextPage")->isEnabled());

        server->on("GET", "/api/notebooks/entries/7").reply(200, entriesPage(1, 6, 2));
        QVERIFY(fixture->click("entriesPreviousPage"));
        QVERIFY(server->waitForRequestsTo("GET", "/api/notebooks/entries/7", 3));
        QCOMPARE(server->requests().last().query, QByteArray("page=1&pageSize=6"));
    }

    void emptyNotebookShowsItsText() {
        server->on("GET", "/api/notebooks/entries/7")
            .reply(200, R"({"results":[],"pagination":{"page":1,"totalPages":0}})");
        startSignedIn();
        fixture->app().navigator().pushPage("NotebookEntriesScreen", {{"notebookId", 7}});
        QVERIFY(server->waitForRequestsTo("GET", "/api/notebooks/entries/7"));
        QTRY_COMPARE(textOf("entriesPageText"), QString("Page 1 of 0"));
        QVERIFY(fixture->find("noEntriesText"));
        QVERIFY(!fixture->find("entriesNextPage")->isEnabled());
    }
};

QTEST_MAIN(NotebooksTest)
#include "tst_notebooks.moc"
