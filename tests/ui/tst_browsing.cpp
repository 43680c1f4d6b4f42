// Browsing saved entries: a card whose answer goes on below its edge fades out there; the
// entries screen names its notebook (also after a delete brings it back); the search header
// counts the hits of every page; Page Down after a change of the keyword field searches the
// field's keywords from page 1, while the page buttons keep to the keywords searched.
#include "app_fixture.h"
#include "scripted_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
// A token whose payload is {"id":42}.
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");
const QByteArray kSearchPrefix = "/api/notebooks/users/42/search/";

QJsonObject entry(int id, const QString& answer) {
    return {{"id", id},      {"notebook_id", 7}, {"api_name", "glm-4"},
            {"prompt", "p"}, {"answer", answer}, {"created_at", "2025-04-21T03:06:00.000Z"}};
}

QByteArray page(const QJsonArray& results, int current, int pages, int total = -1) {
    QJsonObject pagination{{"page", current}, {"totalPages", pages}, {"pageSize", 6}};
    if (total >= 0)
        pagination.insert("total", total);
    return QJsonDocument(QJsonObject{{"results", results}, {"pagination", pagination}})
        .toJson(QJsonDocument::Compact);
}
} // namespace

class BrowsingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<AppFixture> fixture;

    void start() {
        fixture = std::make_unique<AppFixture>(server->baseUrl());
        QVERIFY(fixture->start());
        fixture->app().snackBars().setDurationScale(0.001);
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
    }

    QString text(const QString& name) const {
        QQuickItem* item = fixture->find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }

    // Whether each entry card shows its fade, in card order.
    QList<bool> fades() const {
        QList<bool> shown;
        for (QQuickItem* area : fixture->findAll("entryCardAnswerArea")) {
            auto* fade = area->findChild<QQuickItem*>("entryCardFade");
            shown << (fade && fade->isVisible());
        }
        return shown;
    }

private slots:
    void initTestCase() { QuilloraApplication::prepareProcess(); }
    void init() { server = std::make_unique<ScriptedServer>(); }
    void cleanup() {
        fixture.reset();
        server.reset();
    }

    // A long answer fades out at the card's lower edge until it is scrolled to its end; a
    // short one shows no fade.
    void longAnswersFadeOutAtTheCardsEdge() {
        QString longAnswer;
        for (int i = 0; i < 30; ++i)
            longAnswer += QStringLiteral("Line %1 with $\\frac{a_%1}{b}$.\n\n").arg(i);
        server->on("GET", "/api/notebooks/entries/7")
            .reply(200, page({entry(1, longAnswer), entry(2, "short")}, 1, 1));
        start();
        fixture->app().navigator().pushPage("NotebookEntriesScreen", {{"notebookId", 7}});
        QTRY_COMPARE(fixture->findAll("entryCardAnswerArea").size(), 2);
        QTRY_COMPARE(fades(), (QList<bool>{true, false}));
        QQuickItem* area = fixture->findAll("entryCardAnswerArea").first();
        area->setProperty("contentY", area->property("contentHeight").toReal() - area->height());
        QTRY_COMPARE(fades(), (QList<bool>{false, false}));
    }

    // Opened from the notebooks screen the entries screen names its notebook in the app bar,
    // and so does the fresh first page a delete on the record screen leads to.
    void entriesScreenNamesItsNotebook() {
        server->on("GET", "/api/notebooks/42")
            .reply(200, R"([{"id":7,"name":"Physics 物理","created_at":"2025-01-01"}])");
        server->on("GET", "/api/notebooks/entries/7").reply(200, page({entry(5, "a")}, 1, 1));
        server->on("DELETE", "/api/notebooks/entry/5").reply(200, R"({"ok":true})");
        start();
        fixture->app().navigator().pushNamed("/notebooks");
        QTRY_VERIFY(fixture->find("notebookRow0"));
        QVERIFY(fixture->click("notebookRow0"));
        QTRY_COMPARE(fixture->routes().last(), QString("NotebookEntriesScreen"));
        QCOMPARE(fixture->currentScreen()->property("title").toString(), "Physics 物理");

        QTRY_VERIFY(fixture->find("entryCardViewButton"));
        QVERIFY(fixture->click("entryCardViewButton"));
        QTRY_VERIFY(fixture->find("recordDelete"));
        QVERIFY(fixture->click("recordDelete"));
        QTRY_VERIFY(fixture->find("confirmDeleteButton"));
        QVERIFY(fixture->click("confirmDeleteButton"));
        QTRY_COMPARE(fixture->routes(),
                     (QStringList{"/landingpage", "/notebooks", "NotebookEntriesScreen",
                                  "NotebookEntriesScreen"}));
        QCOMPARE(fixture->currentScreen()->property("title").toString(), "Physics 物理");
    }

    // The header adds the hits of all pages to the contract's count of this page's hits,
    // where the server counts them; without a count it shows the contract's line alone.
    void searchHeaderCountsEveryPage() {
        QJsonArray six;
        for (int i = 0; i < 6; ++i)
            six.append(entry(i + 1, "a"));
        server->on("GET", kSearchPrefix + "*").respond([six](const RecordedRequest& r) {
            ScriptedAnswer answer;
            answer.body = r.target().contains("old")
                              ? page(six, 1, 1)
                              : page(six, r.query.contains("page=2") ? 2 : 1, 4, 24);
            return answer;
        });
        start();
        fixture->app().navigator().pushNamed("/search");
        QVERIFY(fixture->type("keywordField", "a"));
        QVERIFY(fixture->click("searchButton"));
        QTRY_COMPARE(text("pageLine"), "Page 1 of 4");
        QVERIFY(fixture->click("nextPage"));
        QTRY_COMPARE(text("pageLine"), "Page 2 of 4");
        QCOMPARE(text("resultCount"), "6 results (6条结果)");
        QCOMPARE(text("resultTotal"), " · 24 in all (共24条) · Page 2 of 4");

        fixture->find("keywordFieldInput")->setProperty("text", "old");
        QVERIFY(fixture->click("searchButton"));
        QTRY_COMPARE(text("pageLine"), "Page 1 of 1");
        QVERIFY(!fixture->find("resultTotal"));
    }

    // Page Down pages the keywords searched; once the field holds others it searches those
    // from page 1. The Next Page button still pages the keywords searched.
    void pageKeysFollowTheField() {
        QJsonArray six;
        for (int i = 0; i < 6; ++i)
            six.append(entry(i + 1, "a"));
        server->on("GET", kSearchPrefix + "*").respond([six](const RecordedRequest& r) {
            ScriptedAnswer answer;
            const int asked = r.query.contains("page=3") ? 3 : r.query.contains("page=2") ? 2 : 1;
            answer.body = page(six, asked, 5, 30);
            return answer;
        });
        start();
        fixture->app().navigator().pushNamed("/search");
        QVERIFY(fixture->type("keywordField", "first"));
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QTRY_COMPARE(text("pageLine"), "Page 1 of 5");
        QTest::keyClick(fixture->window(), Qt::Key_PageDown);
        QTRY_COMPARE(text("pageLine"), "Page 2 of 5");
        QCOMPARE(server->requests().last().target(), kSearchPrefix + "first?page=2&pageSize=6");

        QVERIFY(fixture->type("keywordField", " more"));
        QVERIFY(fixture->click("nextPage"));
        QTRY_COMPARE(text("pageLine"), "Page 3 of 5");
        QCOMPARE(server->requests().last().target(), kSearchPrefix + "first?page=3&pageSize=6");
        const int sent = server->requestCount();
        QTest::keyClick(fixture->window(), Qt::Key_PageDown);
        QVERIFY(server->waitForRequests(sent + 1));
        QCOMPARE(server->requests().last().target(),
                 kSearchPrefix + "first%20more?page=1&pageSize=6");
        QTRY_COMPARE(text("pageLine"), "Page 1 of 5");
    }
};

QTEST_MAIN(BrowsingTest)
#include "tst_browsing.moc"
