// The scripted server's own features that the client tests above do not already use:
// prefix routes, unscripted routes, per-request responders, raw queries, delays.
#include "scripted_server.h"
#include "services/http_client.h"

#include <QJsonObject>
#include <QTest>

using namespace std::chrono_literals;

// Runs a scripted server and a real HttpClient against each other and compares both the answers
// and the server's own record of the requests. The get helper waits for each answer before the
// next request goes out, so the checks by index further down can rely on the order of the calls.
class ScriptedServerTest : public QObject {
    Q_OBJECT

    Result<HttpResponse> get(HttpClient& client, const QString& url) {
        std::optional<Result<HttpResponse>> result;
        HttpRequest request;
        request.url = url;
        client.send(request, [&result](Result<HttpResponse> r) { result = std::move(r); });
        // The callback writes to a local by reference, so a timeout must end the program rather
        // than return.
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000))
            qFatal("no answer");
        return *result;
    }

private slots:
    void routesAndRecords() {
        ScriptedServer server;
        HttpClient client;
        server.on("GET", "/api/notebooks/entries/*").reply(200, R"({"prefix":true})");
        server.on("GET", "/api/notebooks/entries/7").reply(200, R"({"exact":true})");
        int calls = 0;
        server.on("GET", "/count").respond([&calls](const RecordedRequest& r) {
            ScriptedAnswer answer;
            // The first call gives 500 and the second 200. The added quotes make the query a JSON
            // string, so "?b" parses to "b".
            answer.status = ++calls == 1 ? 500 : 200;
            answer.body = "\"" + r.query + "\"";
            return answer;
        });
        server.on("GET", "/late").reply(200, "{}").delay(20ms);

        // The exact route wins although the prefix route was registered first, and the query takes
        // no part in the matching.
        QCOMPARE(get(client, server.baseUrl() + "/api/notebooks/entries/7?page=1&pageSize=6")
                     .value()
                     .body,
                 QJsonValue(QJsonObject{{"exact", true}}));
        QCOMPARE(get(client, server.baseUrl() + "/api/notebooks/entries/8").value().body,
                 QJsonValue(QJsonObject{{"prefix", true}}));
        const Result<HttpResponse> unscripted = get(client, server.baseUrl() + "/nothing");
        QVERIFY(unscripted.error().isStatus(404));
        QVERIFY(get(client, server.baseUrl() + "/count?a=%20").error().isStatus(500));
        QCOMPARE(get(client, server.baseUrl() + "/count?b").value().body, QJsonValue("b"));
        QVERIFY(get(client, server.baseUrl() + "/late").ok());

        QCOMPARE(server.requestCount(), 6);
        const RecordedRequest& first = server.requests().at(0);
        QCOMPARE(first.path, QByteArray("/api/notebooks/entries/7"));
        QCOMPARE(first.query, QByteArray("page=1&pageSize=6"));
        QVERIFY(first.hasQuery);
        QVERIFY(!server.requests().at(1).hasQuery);
        QCOMPARE(server.requests().at(3).query, QByteArray("a=%20"));
        QCOMPARE(server.requests("GET", "/count").size(), 2);
        // As many connections as requests: none was reused.
        QCOMPARE(server.connectionCount(), 6);

        server.reset();
        QCOMPARE(server.requestCount(), 0);
        // This path answered 200 before, so reset() drops the routes as well as the records.
        QVERIFY(get(client, server.baseUrl() + "/api/notebooks/entries/7").error().isStatus(404));
    }
};

QTEST_GUILESS_MAIN(ScriptedServerTest)
#include "tst_scripted_server.moc"
