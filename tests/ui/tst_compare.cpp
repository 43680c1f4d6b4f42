// The compare view against a scripted backend: every model of a dispatch in its own column,
// growing at once; one column stopped while the others go on; the answer the next
// "continue" prompt carries chosen in a column; a thread of its own per model; combining the
// ticked answers with one model.
#include "conversation_backend.h"
#include "screens/chat_screen.h"
#include "ui_test.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString kSystemPrompt = QStringLiteral("You are a helpful assistant.");
using Messages = QList<std::pair<QString, QString>>;

QByteArray sseEvent(const char* type, const QByteArray& data) {
    return "event: " + QByteArray(type) + "\ndata: " + data + "\n\n";
}
QByteArray delta(const QString& text) {
    return sseEvent("delta",
                    QJsonDocument(QJsonObject{{"text", text}}).toJson(QJsonDocument::Compact));
}
QByteArray chatReply(const QString& response) {
    return QJsonDocument(QJsonObject{{"success", true},
                                     {"response", response},
                                     {"usage", QJsonObject{{"prompt_tokens", 10},
                                                           {"completion_tokens", 20},
                                                           {"total_tokens", 30}}}})
        .toJson(QJsonDocument::Compact);
}

Messages sentMessages(const RecordedRequest& request) {
    Messages list;
    for (const QJsonValue& m : request.json().toObject().value("messages").toArray())
        list.append(
            {m.toObject().value("role").toString(), m.toObject().value("content").toString()});
    return list;
}
} // namespace

class CompareTest : public UiTest {
    Q_OBJECT

    QPointer<ChatScreenState> state;

    void openChat(const QStringList& models, const AppFixture::Adjust& adjust = {}) {
        startSignedIn(adjust);
        if (QTest::currentTestFailed())
            return;
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        QTRY_VERIFY(fixture->currentScreen() &&
                    fixture->currentScreen()->objectName() == "ChatScreen");
        state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(state);
        new QAbstractItemModelTester(state->compare(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, state);
        for (const QString& model : models)
            state->setModelSelected(model, true);
    }

    // A route that streams these pieces, each after `pause`, and ends as told.
    void streamRoute(const QByteArray& vendor, const QList<QByteArray>& pieces,
                     ScriptedAnswer::StreamEnd end,
                     std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
        QList<ScriptedAnswer::Piece> list;
        for (const QByteArray& p : pieces)
            list.append({pause, p});
        server->on("POST", "/api/ai/" + vendor + "/chat")
            .header("Content-Type", "text/event-stream")
            .stream(list, end);
    }

    // Types the prompt, sends it with Ctrl+Enter and waits until the dispatch has ended.
    void send(const QString& prompt) {
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        state->setPrompt(QString());
        QVERIFY(fixture->type("promptField", prompt));
        QTest::keyClick(fixture->window(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(finished.wait(10000));
    }

    static void offerConversations(AppServices::Options& options) {
        options.config.offerConversations = true;
    }

    CompareColumn* column(int row) const { return state->compare()->columnAt(row); }

    QString accessibleName(const QString& objectName) const {
        QAccessibleInterface* item =
            QAccessible::queryAccessibleInterface(fixture->find(objectName));
        return item ? item->text(QAccessible::Name) : QStringLiteral("<missing>");
    }

    // The best marks sent (PATCH bodies of answers), in order.
    QList<QJsonObject> answerMarks() const {
        QList<QJsonObject> marks;
        for (const RecordedRequest& r : server->requests())
            if (r.method == "PATCH" && r.path.contains("/answers/") &&
                r.json().toObject().contains("best"))
                marks << r.json().toObject();
        return marks;
    }

    // The records of the history marked best, by their answers.
    QStringList bestAnswers() const {
        QStringList list;
        for (const SharedRecord& r : state->history()->records())
            if (r->best())
                list << r->answerText();
        return list;
    }

    QString shownText(int row) const {
        QQuickItem* view = fixture->find(QStringLiteral("compareAnswer-%1").arg(row));
        return view ? view->property("text").toString() : QStringLiteral("<missing>");
    }

    // The requests to one model's route.
    QList<RecordedRequest> requestsTo(const QByteArray& vendor) const {
        return server->requests("POST", "/api/ai/" + vendor + "/chat");
    }

private slots:
    void columnsGrowAtOnceAndStopOneAlone() {
        streamRoute("glm", {delta("glm one "), delta("glm two "), delta("glm three")},
                    ScriptedAnswer::StreamEnd::Hold, std::chrono::milliseconds(150));
        streamRoute("deepseek", {delta("ds one "), delta("ds two "), delta("ds three")},
                    ScriptedAnswer::StreamEnd::Hold, std::chrono::milliseconds(150));
        openChat({"glm-4", "deepseek-chat"});
        QVERIFY(fixture->type("promptField", "side by side"));
        QVERIFY(fixture->click("sendButton"));
        QVERIFY(server->waitForRequests(2));
        QTRY_VERIFY(fixture->find("liveCompareButton"));
        QVERIFY(fixture->click("liveCompareButton"));
        QTRY_VERIFY(fixture->find("compareColumn-1"));
        QCOMPARE(state->compare()->prompt(), "side by side");
        QCOMPARE(textOf("comparePrompt"), "side by side");

        // Both columns have text before either has ended, and their views show it.
        QTRY_VERIFY(column(0)->text().startsWith("glm one") &&
                    column(1)->text().startsWith("ds one"));
        QVERIFY(column(0)->running() && column(1)->running());
        QTRY_COMPARE(shownText(0), column(0)->text());
        QTRY_COMPARE(shownText(1), column(1)->text());

        // Every control is named with its column's model for screen readers.
        QAccessibleInterface* stop =
            QAccessible::queryAccessibleInterface(fixture->find("compareStop-1"));
        QVERIFY(stop);
        QCOMPARE(stop->text(QAccessible::Name), "Stop (停止): deepseek-chat");

        // Stopping the first column leaves the second one writing.
        QVERIFY(fixture->click("compareStop-0"));
        QCOMPARE(column(0)->state(), "stopped");
        const QString stoppedText = column(0)->text();
        QVERIFY(column(1)->running());
        QTRY_COMPARE(column(1)->text(), "ds one ds two ds three");
        QCOMPARE(column(0)->text(), stoppedText);
        QCOMPARE(server->openConnectionCount(), 1);
        QCOMPARE(state->liveStrip()->count(), 1);
        QVERIFY(state->isLoading());

        // Escape closes the view, and only the view.
        QTest::keyClick(fixture->window(), Qt::Key_Escape);
        QTRY_VERIFY(!state->compare()->isOpen());
        QCOMPARE(fixture->currentScreen()->objectName(), "ChatScreen");
        state->stopAll();
    }

    // Ctrl+Right and Ctrl+Left move between the columns; Ctrl+. stops the focused one only.
    void keysMoveBetweenColumnsAndStopTheFocusedOne() {
        streamRoute("glm", {delta("glm one "), delta("glm two ")}, ScriptedAnswer::StreamEnd::Hold,
                    std::chrono::milliseconds(100));
        streamRoute("deepseek", {delta("ds one "), delta("ds two ")},
                    ScriptedAnswer::StreamEnd::Hold, std::chrono::milliseconds(100));
        openChat({"glm-4", "deepseek-chat"});
        QVERIFY(fixture->type("promptField", "keys"));
        QVERIFY(fixture->click("sendButton"));
        QVERIFY(server->waitForRequests(2));
        QTRY_VERIFY(fixture->find("liveCompareButton"));
        QVERIFY(fixture->click("liveCompareButton"));
        // The keys work once the view has finished opening (its shortcuts are off while it
        // comes in, and a key pressed then is lost), in the active window.
        auto* view = fixture->currentScreen()->findChild<QObject*>("compareView");
        QVERIFY(view);
        QTRY_VERIFY(view->property("opened").toBool());
        QTRY_VERIFY(fixture->find("compareColumn-1"));
        QVERIFY(QTest::qWaitForWindowActive(fixture->window()));
        QTRY_VERIFY(column(0)->running() && column(1)->running());

        QTest::keyClick(fixture->window(), Qt::Key_Right, Qt::ControlModifier);
        QTRY_VERIFY(fixture->find("compareColumn-1")->property("current").toBool());
        QVERIFY(!fixture->find("compareColumn-0")->property("current").toBool());
        // Past the last column the focus stays on it.
        QTest::keyClick(fixture->window(), Qt::Key_Right, Qt::ControlModifier);
        QVERIFY(fixture->find("compareColumn-1")->property("current").toBool());

        QTest::keyClick(fixture->window(), Qt::Key_Period, Qt::ControlModifier);
        QTRY_COMPARE(column(1)->state(), "stopped");
        QVERIFY(column(0)->running());

        QTest::keyClick(fixture->window(), Qt::Key_Left, Qt::ControlModifier);
        QTRY_VERIFY(fixture->find("compareColumn-0")->property("current").toBool());
        QTest::keyClick(fixture->window(), Qt::Key_Period, Qt::ControlModifier);
        QTRY_COMPARE(column(0)->state(), "stopped");
        QVERIFY(state->compare()->isOpen());
        state->stopAll();
    }

    // The layout picked in the view is the one a later chat screen opens it in.
    void layoutIsRememberedAcrossANewChatScreen() {
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("from glm"));
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("from deepseek"));
        openChat({"glm-4", "deepseek-chat"});
        send("first");
        state->compare()->openLatest();
        QTRY_VERIFY(fixture->find("compareLayoutGrid"));
        QCOMPARE(state->compare()->layout(), "columns");
        QVERIFY(fixture->click("compareLayoutGrid"));
        QCOMPARE(state->compare()->layout(), "grid");
        state->compare()->close();

        fixture->app().navigator().pushNamedAndRemoveAll("/notebooks");
        QTRY_VERIFY(fixture->currentScreen() &&
                    fixture->currentScreen()->objectName() == "NotebooksScreen");
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        QTRY_VERIFY(fixture->currentScreen() &&
                    fixture->currentScreen()->objectName() == "ChatScreen");
        auto* again = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(again && again != state);
        QCOMPARE(again->compare()->layout(), "grid");
    }

    void continueWithThisAnswerChangesTheNextMessages_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("carried");
        // Without a choice the first selected model's answer is carried, as always.
        QTest::newRow("continue, no choice") << "continue" << -1 << "from glm";
        QTest::newRow("continue, second") << "continue" << 1 << "from deepseek";
        QTest::newRow("new then continue, second") << "new" << 1 << "from deepseek";
    }

    void continueWithThisAnswerChangesTheNextMessages() {
        QFETCH(QString, mode);
        QFETCH(int, chosen);
        QFETCH(QString, carried);
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("from glm"));
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("from deepseek"));
        openChat({"glm-4", "deepseek-chat"});
        state->setConversationMode(mode);
        send("first");
        state->compare()->openLatest();
        QTRY_VERIFY(fixture->find("compareContinue-1"));
        if (chosen >= 0) {
            QVERIFY(fixture->click(QStringLiteral("compareContinue-%1").arg(chosen)));
            QVERIFY(column(chosen)->carried());
        }
        state->compare()->close();
        state->setConversationMode("continue");
        send("second");
        const Messages expected{
            {"system", kSystemPrompt}, {"user", "first"}, {"system", carried}, {"user", "second"}};
        for (const QByteArray vendor : {"glm", "deepseek"})
            QCOMPARE(sentMessages(requestsTo(vendor).last()), expected);
    }

    void ownThreadModeSendsEachModelItsOwnList() {
        server->on("POST", "/api/ai/glm/chat").respond([n = 0](const RecordedRequest&) mutable {
            ScriptedAnswer a;
            a.body = chatReply(QStringLiteral("glm %1").arg(++n));
            return a;
        });
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("deepseek says"));
        openChat({"glm-4", "deepseek-chat"});
        // Pressed until the mode line has been laid out where it shows (a radio pressed
        // again stays checked).
        QTRY_VERIFY(fixture->click("ownModeRadio") && state->conversationMode() == "own");
        send("one");
        send("two");
        QCOMPARE(
            sentMessages(requestsTo("glm").last()),
            (Messages{
                {"system", kSystemPrompt}, {"user", "one"}, {"system", "glm 1"}, {"user", "two"}}));
        QCOMPARE(sentMessages(requestsTo("deepseek").last()), (Messages{{"system", kSystemPrompt},
                                                                        {"user", "one"},
                                                                        {"system", "deepseek says"},
                                                                        {"user", "two"}}));
        // Each thread keeps the last twenty messages.
        for (int i = 0; i < 10; ++i)
            send(QStringLiteral("more %1").arg(i));
        QCOMPARE(sentMessages(requestsTo("glm").last()).size(), 20);
        QCOMPARE(sentMessages(requestsTo("glm").last()).last(),
                 (std::pair<QString, QString>{"user", "more 9"}));
        // The shared list is left as it was.
        QCOMPARE(state->messages().size(), 1);
    }

    void combineSendsTheTickedAnswersToTheChosenModel() {
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("answer of glm"));
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("answer of deepseek"));
        server->on("POST", "/api/ai/qwen/chat").reply(200, chatReply("answer of qwen"));
        openChat({"glm-4", "deepseek-chat", "qwen-max"});
        send("which is best");
        state->compare()->openLatest();
        QTRY_VERIFY(fixture->find("compareTick-2"));
        // The second answer is left out.
        QVERIFY(fixture->click("compareTick-1"));
        QVERIFY(!column(1)->ticked());
        streamRoute(
            "glm",
            {delta("Combined "), delta("best"), sseEvent("done", chatReply("Combined best"))},
            ScriptedAnswer::StreamEnd::Finish);
        QQuickItem* combo = fixture->find("compareCombineModel");
        QVERIFY(combo);
        combo->setProperty("currentIndex", int(state->availableModels().indexOf("glm-4")));
        const int before = int(requestsTo("glm").size());
        const qsizetype records = state->history()->records().size();
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        QVERIFY(fixture->click("compareCombine"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(requestsTo("glm").size(), before + 1);
        const Messages sent = sentMessages(requestsTo("glm").last());
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0), (std::pair<QString, QString>{"system", kSystemPrompt}));
        QVERIFY(sent.at(1).second.contains("which is best"));
        QVERIFY(sent.at(1).second.contains("answer of glm"));
        QVERIFY(sent.at(1).second.contains("answer of qwen"));
        QVERIFY(!sent.at(1).second.contains("answer of deepseek"));
        // The combined answer is a column of its own and a record like any other.
        QCOMPARE(state->compare()->rowCount(), 4);
        QVERIFY(column(3)->combined());
        QCOMPARE(column(3)->text(), "Combined best");
        QCOMPARE(state->history()->records().size(), records + 1);
        QCOMPARE(state->history()->records().first()->value("prompt").toString(), "which is best");
        // It carries nothing on by itself.
        QCOMPARE(state->messages().size(), 3);
    }
    // One best per turn: marking another moves the mark; the server is told each time, the
    // history's card shows it, and it is there again when the conversation opens again. The
    // view follows the conversation open now, and closes when a new one begins.
    void bestIsKeptWithTheConversation() {
        ConversationBackend backend(*server);
        const qint64 other = backend.addConversation("Other", "new", {"qwen-max"});
        const qint64 otherTurn = backend.addTurn(
            other, "other prompt",
            ConversationBackend::messages({{"system", kSystemPrompt}, {"user", "other prompt"}}));
        backend.addAnswer(otherTurn, "qwen-max", "other answer");
        openChat({"glm-4", "deepseek-chat"}, offerConversations);
        QTRY_VERIFY(state->conversations()->kept());
        send("which is best");
        const qint64 mine = state->conversations()->openId();
        QVERIFY(mine > 0 && mine != other);
        state->compare()->openLatest();
        QTRY_VERIFY(fixture->find("compareBest-1"));
        QCOMPARE(accessibleName("compareBest-1"), "Best (最佳): " + column(1)->label());
        QTRY_VERIFY(fixture->find("compareModelStats"));

        QVERIFY(fixture->click("compareBest-1"));
        QVERIFY(column(1)->best());
        QTRY_COMPARE(answerMarks().size(), 1);
        QVERIFY(fixture->click("compareBest-0"));
        QVERIFY(column(0)->best() && !column(1)->best());
        QTRY_COMPARE(answerMarks().size(), 2);
        QCOMPARE(answerMarks().last(), QJsonObject({{"best", true}}));
        QStringList bestKept;
        for (const ConversationBackend::Answer& a :
             backend.conversation(mine)->turns.first().answers)
            if (a.best)
                bestKept << a.model;
        QCOMPARE(bestKept, QStringList{column(0)->model()});
        QCOMPARE(bestAnswers(), QStringList{column(0)->text()});
        // The history's cards are made once the view no longer covers them.
        QVERIFY(fixture->find("historyGrid")->property("holdCards").toBool());
        state->compare()->close();
        QTRY_COMPARE(fixture->findAll("chatCardBest").size(), 1);
        state->compare()->openLatest();
        QTRY_VERIFY(fixture->find("compareBest-0"));
        QVERIFY(column(0)->best());
        // Pressed again: no best in this turn.
        QVERIFY(fixture->click("compareBest-0"));
        QTRY_COMPARE(answerMarks().size(), 3);
        QCOMPARE(answerMarks().last(), QJsonObject({{"best", false}}));
        QVERIFY(bestAnswers().isEmpty());
        QVERIFY(fixture->click("compareBest-0"));
        QTRY_COMPARE(answerMarks().size(), 4);

        // Another conversation opened under the open view: the view shows its newest turn.
        state->conversations()->open(other);
        QTRY_COMPARE(state->compare()->prompt(), "other prompt");
        QVERIFY(state->compare()->isOpen());
        QCOMPARE(state->compare()->rowCount(), 1);
        QTRY_COMPARE(shownText(0), "other answer");
        QVERIFY(!column(0)->best());

        // Opened again: the mark on the card and in the view.
        state->conversations()->open(mine);
        QTRY_COMPARE(state->compare()->prompt(), "which is best");
        QCOMPARE(state->compare()->rowCount(), 2);
        QVERIFY(column(0)->best() && !column(1)->best());
        QCOMPARE(bestAnswers(), QStringList{column(0)->text()});
        QTRY_VERIFY(fixture->find("compareBest-1"));
        QVERIFY(fixture->find("compareBest-0")->property("checked").toBool());
        QVERIFY(!fixture->find("compareBest-1")->property("checked").toBool());
        // The figures the server kept.
        QCOMPARE(column(0)->figures(), "1.2 s");

        // A new conversation: nothing to compare; the view closes.
        state->conversations()->newConversation();
        QTRY_VERIFY(!state->compare()->isOpen());
        QVERIFY(!state->compare()->hasTurns());
    }

    // Against a server that keeps no conversations the mark lasts as long as the screen.
    void bestWithoutConversationsLastsTheSession() {
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("from glm"));
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("from deepseek"));
        openChat({"glm-4", "deepseek-chat"}, offerConversations);
        QTRY_VERIFY(state->conversations()->status() == ConversationsPanelState::Status::NotKept);
        send("which");
        state->compare()->openLatest();
        QTRY_VERIFY(fixture->find("compareBest-1"));
        QVERIFY(fixture->click("compareBest-1"));
        QVERIFY(fixture->click("compareBest-0"));
        QVERIFY(column(0)->best() && !column(1)->best());
        QCOMPARE(bestAnswers(), QStringList{"from glm"});
        QVERIFY(answerMarks().isEmpty());
        // The table of the models is not offered.
        QVERIFY(!fixture->find("compareModelStats"));
        QVERIFY(!fixture->find("modelStatsButton"));
    }

    // "Your models (模型对比统计)" from the conversations panel: the server's figures as a table
    // whose rows a screen reader reads as sentences.
    void yourModelsTable() {
        ConversationBackend backend(*server);
        backend.modelStats = {QJsonObject{{"model", "glm-4"},
                                          {"turns_answered", 12},
                                          {"times_best", 5},
                                          {"median_first_piece_ms", 420},
                                          {"median_tokens_per_second", 31.5}},
                              QJsonObject{{"model", "deepseek-chat"},
                                          {"turns_answered", 3},
                                          {"times_best", 0},
                                          {"median_first_piece_ms", QJsonValue::Null},
                                          {"median_tokens_per_second", QJsonValue::Null}}};
        openChat({"glm-4"}, offerConversations);
        QTRY_VERIFY(state->conversations()->kept());
        QTRY_VERIFY(fixture->find("modelStatsButton"));
        QCOMPARE(accessibleName("modelStatsButton"), "Your models (模型对比统计)");
        // Pressed with the keyboard: the button takes the focus like any other.
        QQuickItem* button = fixture->find("modelStatsButton");
        QVERIFY(button->activeFocusOnTab());
        button->forceActiveFocus();
        QTest::keyClick(fixture->window(), Qt::Key_Space);
        QTRY_VERIFY(fixture->find("modelStatsRow-1"));
        QCOMPARE(server->requests("GET", "/api/conversations/stats").size(), 1);
        const QString glm = ChatScreenState::cardLabel("glm-4");
        QCOMPARE(accessibleName("modelStatsRow-0"),
                 glm + ": 12 turns answered, best 5 times, median first piece 0.42 s, median "
                       "31.5 tok/s");
        QCOMPARE(accessibleName("modelStatsRow-1"),
                 ChatScreenState::cardLabel("deepseek-chat") +
                     ": 3 turns answered, best 0 times, median first piece —, median —");
        QVERIFY(!fixture->find("modelStatsMessage"));
        // Escape closes it.
        QTest::keyClick(fixture->window(), Qt::Key_Escape);
        QTRY_VERIFY(!fixture->find("modelStatsRow-0"));
        QCOMPARE(fixture->currentScreen()->objectName(), "ChatScreen");

        // The same table from the compare view's bar, asked for again.
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("from glm"));
        send("one");
        state->compare()->openLatest();
        QTRY_VERIFY(fixture->find("compareModelStats"));
        QVERIFY(fixture->click("compareModelStats"));
        QTRY_VERIFY(fixture->find("modelStatsRow-1"));
        QCOMPARE(server->requests("GET", "/api/conversations/stats").size(), 2);
    }

    // Regenerate on a finished column: the column starts again from nothing and shows the
    // new answer, the old one stays a card.
    void regenerateShowsTheNewAnswerInTheColumn() {
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("first answer"));
        openChat({"glm-4"});
        send("again");
        state->compare()->openLatest();
        QTRY_COMPARE(shownText(0), "first answer");
        streamRoute(
            "glm",
            {delta("second "), delta("answer"), sseEvent("done", chatReply("second answer"))},
            ScriptedAnswer::StreamEnd::Finish);
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        QVERIFY(fixture->click("compareRetry-0"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(column(0)->text(), "second answer");
        QTRY_COMPARE(shownText(0), "second answer");
        QCOMPARE(state->history()->records().size(), 2);
    }

    // In the dark theme the columns' answers draw on dark ground, as the cards' do.
    void columnsFollowTheDarkTheme() {
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("from glm"));
        openChat({"glm-4"}, [](AppServices::Options& options) {
            options.themeForThisRun = QStringLiteral("dark");
        });
        send("dark");
        state->compare()->openLatest();
        QTRY_VERIFY(fixture->find("compareAnswer-0"));
        QVERIFY(fixture->find("compareAnswer-0")->property("dark").toBool());
    }

    // Send pressed with the mouse, the compare view opened and closed, Send pressed again at
    // once: each press sends the prompt (a view fading out over the window took the click).
    void sendClickedAgainRightAfterTheViewClosed_data() {
        QTest::addColumn<QString>("closing");
        QTest::newRow("Close") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("from the state") << "state";
    }

    void sendClickedAgainRightAfterTheViewClosed() {
        QFETCH(QString, closing);
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("from glm"));
        openChat({"glm-4"});
        for (const QString& prompt : {QStringLiteral("first"), QStringLiteral("second")}) {
            QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
            QVERIFY(fixture->type("promptField", prompt));
            QVERIFY(fixture->click("sendButton"));
            QVERIFY(finished.wait(10000));
            QTRY_VERIFY(fixture->find("chatCardCompareButton"));
            QVERIFY(fixture->click("chatCardCompareButton"));
            auto* view = fixture->currentScreen()->findChild<QObject*>("compareView");
            QVERIFY(view);
            QTRY_VERIFY(view->property("opened").toBool());
            if (closing == u"button")
                QVERIFY(fixture->click("compareClose"));
            else if (closing == u"escape")
                QTest::keyClick(fixture->window(), Qt::Key_Escape);
            else
                state->compare()->close();
        }
        QCOMPARE(requestsTo("glm").size(), 2);
    }
};

QTEST_MAIN(CompareTest)
#include "tst_compare.moc"
