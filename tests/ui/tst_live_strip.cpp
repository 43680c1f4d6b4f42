// The live strip of the chat screen while answers are written: its chips keep their width and
// place however their counters grow, the chips of each dispatch stand together after that
// dispatch's prompt, Tab reaches a chip and Space opens its live view, and "Retry failed
// (重试失败)" asks every failed model again.
#include "app_fixture.h"
#include "screens/chat_screen.h"
#include "scripted_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {
// A token whose payload is {"id":42}.
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");

QByteArray delta(const QString& text) {
    return "event: delta\ndata: " +
           QJsonDocument(QJsonObject{{"text", text}}).toJson(QJsonDocument::Compact) + "\n\n";
}
} // namespace

class LiveStripTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<AppFixture> fixture;
    QPointer<ChatScreenState> state;

    void openChat() {
        fixture = std::make_unique<AppFixture>(server->baseUrl());
        QVERIFY(fixture->start());
        fixture->app().snackBars().setDurationScale(0.001);
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        QTRY_VERIFY(fixture->currentScreen() &&
                    fixture->currentScreen()->objectName() == "ChatScreen");
        state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(state);
    }

    // A vendor's stream: `count` pieces of `size` characters, one every `pause`, then held open.
    void streamRoute(const QByteArray& vendor, int count, int size,
                     std::chrono::milliseconds pause) {
        QList<ScriptedAnswer::Piece> pieces;
        for (int i = 0; i < count; ++i)
            pieces.append({pause, delta(QString(size, QChar('a' + i % 26)))});
        server->on("POST", "/api/ai/" + vendor + "/chat")
            .header("Content-Type", "text/event-stream")
            .stream(pieces, ScriptedAnswer::StreamEnd::Hold);
    }

    QList<int> keys() const {
        QList<int> found;
        for (const LiveRequest& live : state->liveStrip()->entries())
            found << live.key;
        return found;
    }

    QQuickItem* chip(int key) const {
        return fixture->find(QStringLiteral("liveChip-%1").arg(key));
    }

    // Where each chip and the Stop all button stand in the window, and how wide they are.
    QList<QRectF> geometry() const {
        QList<QRectF> rects;
        for (int key : keys()) {
            QQuickItem* item = chip(key);
            rects << (item ? item->mapRectToScene(item->boundingRect()) : QRectF());
        }
        QQuickItem* stopAll = fixture->find("stopAllButton");
        rects << (stopAll ? stopAll->mapRectToScene(stopAll->boundingRect()) : QRectF());
        return rects;
    }

private slots:
    void initTestCase() { QuilloraApplication::prepareProcess(); }
    void init() { server = std::make_unique<ScriptedServer>(); }
    void cleanup() {
        fixture.reset();
        server.reset();
    }

    // From a few characters to thousands, no chip and no button moves or changes its width.
    void chipsKeepTheirPlaceWhileTextArrives() {
        streamRoute("glm", 40, 60, std::chrono::milliseconds(15));
        streamRoute("deepseek", 40, 60, std::chrono::milliseconds(15));
        streamRoute("qwen", 40, 60, std::chrono::milliseconds(15));
        openChat();
        for (const char* id : {"glm-4", "deepseek-chat", "qwen-max"})
            state->setModelSelected(id, true);
        state->setPrompt("count");
        state->sendPrompt();
        QTRY_COMPARE(state->liveStrip()->count(), 3);
        QTRY_VERIFY(!state->liveStrip()->entries().first().text.isEmpty());
        QTRY_VERIFY(fixture->find("stopAllButton"));
        const QList<QRectF> before = geometry();
        QVERIFY(!before.first().isEmpty());
        const QString chars = QStringLiteral("liveChipText-%1").arg(keys().first());
        const QString shortText = fixture->find(chars)->property("text").toString();
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(state->liveStrip()->entries().begin(), state->liveStrip()->entries().end(),
                        [](const LiveRequest& live) { return live.text.size() == 2400; }),
            20000);
        QTRY_VERIFY(fixture->find(chars)->property("text").toString().endsWith("2400 chars"));
        QVERIFY2(shortText != fixture->find(chars)->property("text").toString(),
                 qPrintable(shortText));
        QCOMPARE(geometry(), before);
        state->stopAll();
    }

    // Two dispatches: each one's chips follow its prompt, shortened when long; a chip that is
    // retried stays with its own dispatch.
    void chipsStandWithTheirDispatch() {
        streamRoute("glm", 1, 5, std::chrono::milliseconds(1));
        streamRoute("deepseek", 1, 5, std::chrono::milliseconds(1));
        openChat();
        state->setModelSelected("glm-4", true);
        state->setPrompt("first question");
        state->sendPrompt();
        QTRY_COMPARE(state->liveStrip()->count(), 1);
        state->setModelSelected("glm-4", false);
        state->setModelSelected("deepseek-chat", true);
        const QString longPrompt = "a second question that goes on " + QString(20, 'x') +
                                   " and on for much longer than a strip has room for";
        state->setPrompt(longPrompt);
        state->sendPrompt();
        QTRY_COMPARE(state->liveStrip()->count(), 2);
        const QList<int> chips = keys();
        const QVariantList groups = state->liveStrip()->groups();
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups.at(0).toMap().value("prompt").toString(), "first question");
        QCOMPARE(groups.at(1).toMap().value("prompt").toString(), longPrompt);

        QTRY_VERIFY(fixture->find("liveGroupPrompt-1") && fixture->find("liveGroupPrompt-2"));
        QCOMPARE(fixture->find("liveGroupPrompt-1")->property("text").toString(),
                 "“first question”");
        QQuickItem* second = fixture->find("liveGroupPrompt-2");
        QVERIFY(second->property("truncated").toBool());
        QVERIFY(second->width() <= 280);
        // Each chip on its dispatch's line, right after that dispatch's prompt.
        for (int i = 0; i < 2; ++i) {
            QQuickItem* prompt = fixture->find(QStringLiteral("liveGroupPrompt-%1").arg(i + 1));
            QQuickItem* item = chip(chips[i]);
            QVERIFY(item);
            QCOMPARE(item->parentItem(), prompt->parentItem());
            QTRY_VERIFY(item->x() > prompt->x() + prompt->width() - 1);
        }
        QTRY_VERIFY(chip(chips[1])->mapToScene({}).y() > chip(chips[0])->mapToScene({}).y());
        state->stopAll();
    }

    // Tab goes from the prompt on to the chips; Space or Enter on one opens its live view.
    void chipsOpenFromTheKeyboard() {
        streamRoute("glm", 1, 5, std::chrono::milliseconds(1));
        openChat();
        state->setModelSelected("glm-4", true);
        state->setPrompt("keys");
        state->sendPrompt();
        QTRY_COMPARE(state->liveStrip()->count(), 1);
        const QString name = QStringLiteral("liveChip-%1").arg(keys().first());
        QTRY_VERIFY(chip(keys().first()));
        fixture->find("promptFieldInput")->forceActiveFocus();
        for (int i = 0; i < 10 && fixture->window()->activeFocusItem()->objectName() != name; ++i)
            QTest::keyClick(fixture->window(), Qt::Key_Tab);
        QCOMPARE(fixture->window()->activeFocusItem()->objectName(), name);
        QVERIFY(chip(keys().first())->findChild<QQuickItem*>("focusRing")->isVisible());
        QCOMPARE(state->liveViewKey(), 0);
        QTest::keyClick(fixture->window(), Qt::Key_Space);
        QCOMPARE(state->liveViewKey(), keys().first());
        state->stopAll();
    }

    // Every failed model is asked again by one press, each with its own messages; the button
    // shows only while a chip has failed.
    void retryFailedAsksEveryFailedModel() {
        server->on("POST", "/api/ai/glm/chat").reply(500, R"({"success":false,"error":"down"})");
        server->on("POST", "/api/ai/deepseek/chat")
            .reply(500, R"({"success":false,"error":"down"})");
        openChat();
        for (const char* id : {"glm-4", "deepseek-chat"})
            state->setModelSelected(id, true);
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        state->setPrompt("try");
        state->sendPrompt();
        QVERIFY(finished.wait(10000));
        QTRY_COMPARE(state->liveStrip()->property("failedCount").toInt(), 2);
        QTRY_VERIFY(fixture->find("retryFailedButton"));
        QCOMPARE(fixture->find("retryFailedButton")->property("text").toString(),
                 "Retry failed (重试失败)");
        QVERIFY(!fixture->find("stopAllButton"));

        server->on("POST", "/api/ai/glm/chat")
            .reply(200, R"({"success":true,"response":"glm answer"})");
        server->on("POST", "/api/ai/deepseek/chat")
            .reply(200, R"({"success":true,"response":"deepseek answer"})");
        QVERIFY(fixture->click("retryFailedButton"));
        QTRY_COMPARE(state->history()->rowCount(), 2);
        QCOMPARE(server->requests("POST", "/api/ai/glm/chat").size(), 2);
        QCOMPARE(server->requests("POST", "/api/ai/deepseek/chat").size(), 2);
        QCOMPARE(server->requests("POST", "/api/ai/glm/chat").at(1).body,
                 server->requests("POST", "/api/ai/glm/chat").at(0).body);
        QCOMPARE(state->liveStrip()->count(), 0);
        QTRY_VERIFY(!fixture->find("retryFailedButton"));
    }
};

QTEST_MAIN(LiveStripTest)
#include "tst_live_strip.moc"
