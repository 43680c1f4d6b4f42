// The search screen against a scripted backend, and its relative times.
#include "screens/search_screen.h"
#include "ui_test.h"

#include <QTest>

namespace {
const QByteArray kSearchPrefix = "/api/notebooks/users/42/search/";

QByteArray hits(int count, const QByteArray& pagination) {
    QByteArray results;
    for (int i = 0; i < count; ++i) {
        results += (i ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i + 1) +
                   R"(,"notebook_id":3,"api_name":"glm-4","prompt":"p","answer":"a",)"
                   R"("created_at":"2025-04-21T03:06:00.000Z"})";
    }
    return R"({"results":[)" + results + "]" + (pagination.isEmpty() ? "" : "," + pagination) + "}";
}
} // namespace

class SearchTest : public UiTest {
    Q_OBJECT

    void open() {
        fixture = std::make_unique<AppFixture>(server->baseUrl());
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        QVERIFY(fixture->start());
        fixture->app().navigator().pushNamed("/search");
    }
    bool enabled(const QString& name) const {
        QQuickItem* item = fixture->find(name);
        return item && item->isEnabled();
    }
    SearchScreenState* state() const {
        return fixture->currentScreen()->findChild<SearchScreenState*>();
    }

private slots:
    void freshScreenAndBlankKeywords() {
        open();
        QCOMPARE(textOf("resultCount"), "0 results (0条结果)");
        QCOMPARE(textOf("searchPlaceholder"), "No results found (没有找到相关结果)");
        QVERIFY(fixture->type("keywordField", "   "));
        QVERIFY(fixture->click("searchButton"));
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QTest::qWait(20);
        QCOMPARE(server->requestCount(), 0);
        QVERIFY(fixture->app().snackBars().history().isEmpty());
    }

    void keywordIsTrimmedAndSentAsOneSegment() {
        server->on("GET", kSearchPrefix + "*")
            .reply(200, hits(1, R"("pagination":{"page":1,"totalPages":1})"));
        open();
        QVERIFY(fixture->type("keywordField", "  a b/中 "));
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QVERIFY(server->waitForRequests(1));
        const RecordedRequest& sent = server->requests().at(0);
        QCOMPARE(sent.target(), kSearchPrefix + "a%20b%2F%E4%B8%AD?page=1&pageSize=6");
        QCOMPARE(sent.header("x-auth-token"), kToken.toUtf8());
        QTRY_COMPARE(textOf("resultCount"), "1 result (1条结果)");
        QCOMPARE(textOf("pageLine"), "Page 1 of 1");
        QVERIFY(!enabled("previousPage"));
        QVERIFY(!enabled("nextPage"));
    }

    void pagingShowsTheBackendsPageAndReusesTheKeywords() {
        server->on("GET", kSearchPrefix + "*").respond([](const RecordedRequest& r) {
            ScriptedAnswer answer;
            answer.body = r.query.contains("page=2")
                              ? hits(2, R"("pagination":{"page":5,"totalPages":9})")
                              : hits(6, R"("pagination":{"page":1,"totalPages":9})");
            return answer;
        });
        open();
        QVERIFY(fixture->type("keywordField", "first"));
        QVERIFY(fixture->click("searchButton"));
        QTRY_COMPARE(textOf("pageLine"), "Page 1 of 9");
        QCOMPARE(textOf("resultCount"), "6 results (6条结果)");
        QVERIFY(fixture->type("keywordField", " changed"));
        QVERIFY(fixture->click("nextPage"));
        QVERIFY(server->waitForRequests(2));
        QCOMPARE(server->requests().at(1).target(), kSearchPrefix + "first?page=2&pageSize=6");
        QTRY_COMPARE(textOf("pageLine"), "Page 5 of 9");
        QVERIFY(enabled("previousPage"));
    }

    // On a slow network an earlier search may answer last; only the latest search's answer
    // is shown, and paging goes on from it.
    void onlyTheLatestSearchsAnswerApplies() {
        server->on("GET", kSearchPrefix + "*").respond([](const RecordedRequest& r) {
            ScriptedAnswer answer;
            if (r.path.endsWith("/foo")) {
                answer.action = ScriptedAnswer::Action::Hold;
                answer.body = hits(6, R"("pagination":{"page":1,"totalPages":7})");
            } else {
                answer.body = hits(2, R"("pagination":{"page":1,"totalPages":2})");
            }
            return answer;
        });
        open();
        QVERIFY(fixture->type("keywordField", "foo"));
        QVERIFY(fixture->click("searchButton"));
        QVERIFY(server->waitForRequests(1));
        QQuickItem* field = fixture->find("keywordFieldInput");
        field->setProperty("text", QString());
        QVERIFY(fixture->type("keywordField", "bar"));
        QTest::keyClick(fixture->window(), Qt::Key_Return); // the button waits for the search
        QVERIFY(server->waitForRequests(2));
        QTRY_COMPARE(textOf("resultCount"), "2 results (2条结果)");
        QVERIFY(!state()->isLoading());

        server->releaseHeld();
        QTest::qWait(50);
        QCOMPARE(server->heldCount(), 0);
        QCOMPARE(textOf("resultCount"), "2 results (2条结果)");
        QCOMPARE(textOf("pageLine"), "Page 1 of 2");
        QVERIFY(!state()->isLoading());
    }

    void answerShapes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("pageLine");
        QTest::addColumn<bool>("failureShown");
        QTest::newRow("pagination without numbers")
            << hits(1, R"("pagination":{})") << "1 result (1条结果)"
            << "Page 1 of 1" << false;
        QTest::newRow("null body") << QByteArray("null") << "0 results (0条结果)"
                                   << "" << false;
        QTest::newRow("no results member") << QByteArray(R"({"hits":[]})") << "0 results (0条结果)"
                                           << "" << false;
        QTest::newRow("results without pagination") << hits(2, {}) << "2 results (2条结果)"
                                                    << "Page 1 of 1" << true;
        QTest::newRow("results not an array")
            << QByteArray(R"({"results":{}})") << "0 results (0条结果)"
            << "" << true;
    }
    void answerShapes() {
        QFETCH(QByteArray, body);
        QFETCH(QString, count);
        QFETCH(QString, pageLine);
        QFETCH(bool, failureShown);
        server->on("GET", kSearchPrefix + "*").reply(200, body);
        open();
        QVERIFY(fixture->type("keywordField", "x"));
        QVERIFY(fixture->click("searchButton"));
        QVERIFY(server->waitForRequests(1));
        QTRY_VERIFY(!state()->isLoading());
        QCOMPARE(textOf("resultCount"), count);
        if (!pageLine.isEmpty())
            QCOMPARE(textOf("pageLine"), pageLine);
        const QStringList shown = fixture->app().snackBars().history();
        QCOMPARE(!shown.isEmpty() && shown.last().startsWith("Search failed (搜索失败): "),
                 failureShown);
    }

    void expiredLoginIsAnOrdinaryFailure() {
        server->on("GET", kSearchPrefix + "*").reply(401, R"({"error":"expired"})");
        open();
        fixture->app().snackBars().setDurationScale(0.001);
        QVERIFY(fixture->type("keywordField", "x"));
        QVERIFY(fixture->click("searchButton"));
        QTRY_VERIFY(!fixture->app().snackBars().history().isEmpty());
        QVERIFY(
            fixture->app().snackBars().history().last().startsWith("Search failed (搜索失败): "));
        QTest::qWait(50);
        QCOMPARE(fixture->routes(), (QStringList{"/landingpage", "/search"}));
        QCOMPARE(textOf("searchPlaceholder"), "No results found (没有找到相关结果)");
    }

    void viewOpensTheHitWithoutSave() {
        server->on("GET", kSearchPrefix + "*")
            .reply(200, hits(1, R"("pagination":{"page":1,"totalPages":1})"));
        open();
        QVERIFY(fixture->type("keywordField", "x"));
        QVERIFY(fixture->click("searchButton"));
        QTRY_COMPARE(textOf("resultCount"), "1 result (1条结果)");
        QObject* hit = state()->results().at(0);
        state()->showFullScreenDialog(hit);
        QCOMPARE(fixture->routes().last(), "ChatRecordCardScreen");
        QCOMPARE(fixture->currentScreen()->property("chat").value<QObject*>(), hit);
        QCOMPARE(fixture->currentScreen()->property("showSaveButton").toBool(), false);
    }

    void relativeTimes_data() {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("expected");
        const qint64 m = 60, h = 3600, d = 86400;
        QTest::newRow("30 s") << qint64(30) << "now";
        QTest::newRow("future") << qint64(-500) << "now";
        QTest::newRow("100 s") << qint64(100) << "2m";
        QTest::newRow("150 s rounds half up") << qint64(150) << "3m";
        QTest::newRow("50 min") << 50 * m << "~1h";
        QTest::newRow("3 h") << 3 * h << "3h";
        QTest::newRow("30 h") << 30 * h << "~1d";
        QTest::newRow("10 d") << 10 * d << "10d";
        QTest::newRow("45 d") << 45 * d << "~1mo";
        QTest::newRow("100 d") << 100 * d << "3mo";
        QTest::newRow("400 d") << 400 * d << "~1y";
        QTest::newRow("800 d") << 800 * d << "2y";
    }
    void relativeTimes() {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, expected);
        const QDateTime now = QDateTime::currentDateTime();
        const QString utc = now.toUTC().addSecs(-secondsAgo).toString(Qt::ISODateWithMs);
        QCOMPARE(SearchScreenState::_formatTimestamp(utc, now), expected);
        // Without a zone designator the text is local time.
        const QString local = now.addSecs(-secondsAgo).toString("yyyy-MM-ddTHH:mm:ss.zzz");
        QCOMPARE(SearchScreenState::_formatTimestamp(local, now), expected);
    }
};

QTEST_MAIN(SearchTest)
#include "tst_search.moc"
