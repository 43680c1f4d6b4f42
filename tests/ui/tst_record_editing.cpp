// The record screen over a notebook's entries: editing a long answer (the
// view follows the cursor; the hidden preview and the opener's card are laid
// out again only when shown), Ctrl+E and Ctrl+S, updating the saved entry in
// place, leaving with an edit (kept, with the update offered), a delete answered after
// leaving, the copy controls of
// cards and code blocks, and selecting and copying the rendered answer.
#include "screens/notebook_entries_screen.h"
#include "ui_test.h"
#include "widgets/answer_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
const QString kCode = QStringLiteral("int main() {\n    return 0;\n}");

QByteArray entriesPage(const QString& answer) {
    const QJsonObject entry{
        {"id", 5},       {"notebook_id", 7}, {"api_name", "glm-4"},
        {"prompt", "p"}, {"answer", answer}, {"created_at", "2025-04-21T03:06:00.000Z"}};
    return QJsonDocument(QJsonObject{{"results", QJsonArray{entry}},
                                     {"pagination", QJsonObject{{"page", 1}, {"totalPages", 1}}}})
        .toJson(QJsonDocument::Compact);
}

// An answer of many paragraphs with a formula each, a code block at its start.
QString longAnswer() {
    QString text = QStringLiteral("```cpp\n") + kCode + QStringLiteral("\n```\n\n");
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("Paragraph %1 with $x^{%1}$ in it.\n\n").arg(i);
    return text;
}
} // namespace

class RecordEditingTest : public UiTest {
    Q_OBJECT

    QPointer<AnswerView> openerCard;

    // The entries screen of notebook 7 with one entry, then its record screen.
    void openEntry(const QString& answer) {
        server->on("GET", "/api/notebooks/entries/7").reply(200, entriesPage(answer));
        startSignedIn();
        if (QTest::currentTestFailed())
            return;
        fixture->app().navigator().pushPage("NotebookEntriesScreen", {{"notebookId", 7}});
        QTRY_VERIFY(fixture->find("entryCardViewButton"));
        openerCard = qobject_cast<AnswerView*>(fixture->find("entryCardAnswer"));
        QVERIFY(openerCard);
        QVERIFY(fixture->click("entryCardViewButton"));
        QTRY_COMPARE(fixture->routes().last(), QString("ChatRecordCardScreen"));
        QTRY_VERIFY(fixture->find("recordAnswerView"));
    }

    AnswerView* preview() const {
        return fixture->currentScreen()->findChild<AnswerView*>("recordAnswerView");
    }

private slots:
    // Ctrl+End shows the end of a long answer and typing keeps the cursor in view; the
    // preview and the opener's card wait until they are shown to lay the text out again.
    void editorFollowsTheCursorAndHiddenViewsWait() {
        openEntry(longAnswer());
        QTest::keyClick(fixture->window(), Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(fixture->find("recordAnswerEditor"));
        QQuickItem* editor = fixture->find("recordAnswerEditor");
        QTRY_VERIFY(editor->hasActiveFocus());
        auto* scroller = fixture->find("recordScroller");
        const qreal startY = scroller->property("contentY").toReal();
        const int previewParses = preview()->parseCount();
        const int cardParses = openerCard->parseCount();

        QTest::keyClick(fixture->window(), Qt::Key_End, Qt::ControlModifier);
        QVERIFY(fixture->type("recordAnswerEditor", "typed"));
        QVERIFY(editor->property("text").toString().endsWith("typed"));
        auto cursorShown = [&] {
            const QRectF cursor =
                editor->mapRectToItem(scroller, editor->property("cursorRectangle").toRectF());
            return cursor.top() >= 0 && cursor.bottom() <= scroller->height();
        };
        QTRY_VERIFY(cursorShown());
        QVERIFY(scroller->property("contentY").toReal() > startY + 1000);
        QCOMPARE(preview()->parseCount(), previewParses);
        QCOMPARE(openerCard->parseCount(), cardParses);

        // Back to the top with Ctrl+Home, then the preview: laid out once, with the edit.
        QTest::keyClick(fixture->window(), Qt::Key_Home, Qt::ControlModifier);
        QTRY_VERIFY(scroller->property("contentY").toReal() < startY + 100);
        QTRY_VERIFY(cursorShown());
        QTest::keyClick(fixture->window(), Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(fixture->find("recordAnswerView"));
        QCOMPARE(preview()->parseCount(), previewParses + 1);
        QVERIFY(preview()->text().endsWith("typed"));
        QCOMPARE(openerCard->parseCount(), cardParses);
    }

    // Update sends the edited answer to the saved entry; after "Saved (已保存)" the
    // screen can be left without a question, and the opener shows the new answer.
    void updateStoresTheEditInPlace() {
        server->on("PUT", "/api/notebooks/entry/5").reply(200, R"({"id":5})");
        openEntry("old answer");
        const int cardParses = openerCard->parseCount();
        QVERIFY(fixture->find("recordUpdate"));
        QVERIFY(fixture->click("recordToggleEdit"));
        QTRY_VERIFY(fixture->find("recordAnswerEditor"));
        fixture->find("recordAnswerEditor")->setProperty("text", "new $x$");
        QVERIFY(fixture->click("recordUpdate"));
        QVERIFY(server->waitForRequestsTo("PUT", "/api/notebooks/entry/5"));
        const RecordedRequest put = server->requests("PUT", "/api/notebooks/entry/5").at(0);
        QCOMPARE(put.body, R"({"answer":"new $x$"})");
        QCOMPARE(put.header("x-auth-token"), kToken.toUtf8());
        QCOMPARE(put.header("content-type"), "application/json");
        QTRY_COMPARE(lastSnackBar(), "Saved (已保存)");
        QTest::keyClick(fixture->window(), Qt::Key_Escape);
        QTRY_COMPARE(fixture->routes().last(), QString("NotebookEntriesScreen"));
        QVERIFY(!fixture->find("discardChangesDialog"));
        QCOMPARE(openerCard->text(), "new $x$");
        QTRY_COMPARE(openerCard->parseCount(), cardParses + 1); // once, when shown again
    }

    void failedUpdateSaysWhy() {
        server->on("PUT", "/api/notebooks/entry/5").reply(404, R"({"error":"entry not found"})");
        openEntry("old");
        QVERIFY(fixture->click("recordToggleEdit"));
        QTRY_VERIFY(fixture->find("recordAnswerEditor"));
        fixture->find("recordAnswerEditor")->setProperty("text", "new");
        QVERIFY(fixture->click("recordUpdate"));
        QTRY_COMPARE(lastSnackBar(), "Update failed (更新失败): entry not found");
    }

    // Leaving an edited answer asks nothing and the opener's card shows the edit; the message
    // "Not saved on the server" offers the update, whose action stores the edit. An answer
    // left unchanged leaves without the message.
    void leavingKeepsTheEditAndOffersTheUpdate() {
        server->on("PUT", "/api/notebooks/entry/5").reply(200, R"({"id":5})");
        openEntry("original");
        SnackBarHost& snackBars = fixture->app().snackBars();
        snackBars.setDurationScale(1.0); // long enough to press the action
        QVERIFY(fixture->click("recordToggleEdit"));
        QTRY_VERIFY(fixture->find("recordAnswerEditor"));
        fixture->find("recordAnswerEditor")->setProperty("text", "changed");
        QVERIFY(fixture->click("backButton"));
        QCOMPARE(fixture->routes().last(), QString("NotebookEntriesScreen"));
        QCOMPARE(openerCard->text(), "changed");
        QTRY_COMPARE(snackBars.text(), "Not saved on the server (未保存到服务器)");
        QCOMPARE(snackBars.actionLabel(), "Update (更新)");
        QCOMPARE(server->requests("PUT", "/api/notebooks/entry/5").size(), 0);
        QVERIFY(fixture->click("snackBarAction"));
        QVERIFY(server->waitForRequestsTo("PUT", "/api/notebooks/entry/5"));
        QCOMPARE(server->requests("PUT", "/api/notebooks/entry/5").at(0).body,
                 R"({"answer":"changed"})");
        QTRY_COMPARE(snackBars.text(), "Saved (已保存)");
        snackBars.dismiss();

        // Opened again and left unchanged (by Alt+Left): no message.
        const qsizetype shown = snackBars.history().size();
        QVERIFY(fixture->click("entryCardViewButton"));
        QTRY_COMPARE(fixture->routes().last(), QString("ChatRecordCardScreen"));
        QTest::keyClick(fixture->window(), Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(fixture->routes().last(), QString("NotebookEntriesScreen"));
        QTest::qWait(50);
        QCOMPARE(snackBars.history().size(), shown);
    }

    // A delete whose answer comes after the user has left still says that the entry is gone,
    // and moves no screen.
    void deleteAnsweredAfterLeavingIsTold() {
        server->on("DELETE", "/api/notebooks/entry/5").reply(200, R"({"ok":true})").hold();
        openEntry("answer");
        QVERIFY(fixture->click("recordDelete"));
        QTRY_VERIFY(fixture->find("confirmDeleteEntryDialog"));
        QVERIFY(fixture->click("confirmDeleteButton"));
        QVERIFY(server->waitForRequestsTo("DELETE", "/api/notebooks/entry/5"));
        QTRY_VERIFY(!fixture->find("confirmDeleteText"));
        QVERIFY(fixture->click("backButton"));
        QTRY_COMPARE(fixture->routes().last(), QString("NotebookEntriesScreen"));
        const QStringList routes = fixture->routes();
        server->releaseHeld();
        QTRY_VERIFY(fixture->app().snackBars().history().contains(
            "Entry deleted successfully (条目删除成功)"));
        QCOMPARE(fixture->routes(), routes);
    }

    // Ctrl+S starts the save flow where Save is offered.
    void ctrlSSaves() {
        server->on("GET", "/api/notebooks/42").reply(200, R"([{"id":7,"name":"Physics"}])");
        openEntry("a");
        QTest::keyClick(fixture->window(), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(fixture->find("saveDialogRow0"));
    }

    // A drag over the rendered answer selects it; Ctrl+C and the context menu copy it, the
    // formulas as their TeX. Selecting neither parses nor paints the answer again, and a
    // double click selects a word.
    void dragSelectsAndCopiesTheAnswer() {
        openEntry("Intro with $x^2$ here.\n\n```\nint a;\n```\n\n- one\n- two");
        AnswerView* view = preview();
        QTRY_VERIFY(view->height() > 40 && !view->liveTiles().isEmpty());
        const int parses = view->parseCount();
        const QList<AnswerTile*> tiles = view->liveTiles();
        QWindow* window = fixture->window();
        const QPoint start = view->mapToScene(QPointF(1, 2)).toPoint();
        const QPoint end =
            view->mapToScene(QPointF(view->width() - 2, view->height() - 2)).toPoint();
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        QTest::mouseMove(window, (start + end) / 2);
        QTest::mouseMove(window, end);
        QTest::mouseRelease(window, Qt::LeftButton, {}, end);
        QTRY_VERIFY(view->hasSelection());
        const QString all = "Intro with $x^2$ here.\n\nint a;\n\none\ntwo";
        QCOMPARE(view->selectedText(), all);
        QVERIFY(!view->selectionRects().isEmpty());
        QCOMPARE(fixture->find("recordScroller")->property("contentY").toReal(), 0.0);

        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(fixture->clipboard().texts.value(fixture->clipboard().texts.size() - 1), all);

        // The context menu copies a part: from the middle of the formula to its line's end.
        const QRectF formula =
            view->answerLayout().selectionRects({0, 11}, {0, 12}, view->visibleRect()).value(0);
        QVERIFY(!formula.isEmpty());
        const QPoint a = view->mapToScene(formula.center() - QPointF(1, 0)).toPoint();
        const QPoint b =
            view->mapToScene(QPointF(view->width() - 2, formula.center().y())).toPoint();
        QTest::mousePress(window, Qt::LeftButton, {}, a);
        QTest::mouseMove(window, b);
        QTest::mouseRelease(window, Qt::LeftButton, {}, b);
        QTRY_COMPARE(view->selectedText(), "$x^2$ here.");
        QTest::mouseClick(window, Qt::RightButton, {}, b);
        QTRY_VERIFY(fixture->find("answerMenuCopy"));
        QVERIFY(fixture->click("answerMenuCopy"));
        QTRY_COMPARE(fixture->clipboard().texts.last(), "$x^2$ here.");

        // Shift+click extends; a double click takes a word.
        QTRY_VERIFY(!fixture->find("answerMenuCopy"));
        QTest::mouseClick(window, Qt::LeftButton, Qt::ShiftModifier, end);
        QTRY_COMPARE(view->selectedText(), "$x^2$ here.\n\nint a;\n\none\ntwo");
        const QRectF intro =
            view->answerLayout().selectionRects({0, 0}, {0, 5}, view->visibleRect()).value(0);
        QTest::mouseDClick(window, Qt::LeftButton, {}, view->mapToScene(intro.center()).toPoint());
        QTRY_COMPARE(view->selectedText(), "Intro");

        // Ctrl+A selects everything, drawn over the text (here beside the last list item's
        // text, where the page is white unless selected); Ctrl+E still switches to the editor.
        const QRectF two =
            view->answerLayout().selectionRects({4, 0}, {4, 3}, view->visibleRect()).value(0);
        const QPoint beside = view->mapToScene(two.topLeft() + QPointF(1, 1)).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, {}, beside);
        QTRY_VERIFY(!view->hasSelection());
        QTRY_COMPARE(fixture->window()->grabWindow().pixelColor(beside), QColor(Qt::white));
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(view->selectedText(), all);
        QTRY_VERIFY(fixture->window()->grabWindow().pixelColor(beside) != QColor(Qt::white));
        QCOMPARE(view->parseCount(), parses);
        QCOMPARE(view->liveTiles(), tiles);
        QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(fixture->find("recordAnswerEditor"));
    }

    // Dragging to the bottom edge of the screen scrolls the answer on, and the selection
    // follows it; the text copied is that of everything passed over.
    void dragToTheEdgeScrollsAndSelects() {
        openEntry(longAnswer());
        AnswerView* view = preview();
        QTRY_VERIFY(!view->liveTiles().isEmpty());
        auto* scroller = fixture->find("recordScroller");
        QWindow* window = fixture->window();
        const QRectF code = view->answerLayout().codeBlocks().value(0).rect;
        const QPoint start = view->mapToScene(code.topLeft() + QPointF(10, 12)).toPoint();
        const QPoint edge =
            scroller->mapToScene(QPointF(scroller->width() / 2, scroller->height() - 4)).toPoint();
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        QTest::mouseMove(window, edge);
        QTRY_VERIFY(scroller->property("contentY").toReal() > 600);
        QTest::mouseRelease(window, Qt::LeftButton, {}, edge);
        const QString selected = view->selectedText();
        QVERIFY(selected.startsWith("int main"));
        QVERIFY(selected.contains("Paragraph 10 with $x^{10}$ in it."));
    }

    // The copy control of a code block copies its code; "Copied (已复制)" says so.
    void codeBlockCopy() {
        openEntry(longAnswer());
        QTRY_VERIFY(fixture->find("codeCopyButton"));
        QVERIFY(fixture->click("codeCopyButton"));
        QCOMPARE(fixture->clipboard().texts.last(), kCode);
        QTRY_COMPARE(lastSnackBar(), "Copied (已复制)");
    }
};

QTEST_MAIN(RecordEditingTest)
#include "tst_record_editing.moc"
