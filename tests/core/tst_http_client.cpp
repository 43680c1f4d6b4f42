// The HTTP client against the scripted loopback server: outcomes and error kinds,
// body decoding, framing, time-outs told apart, no request sent twice, parallel requests,
// and what happens to requests whose client is gone.
#include "scripted_server.h"
#include "services/http_client.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Collects the outcome of one request.
struct Outcome {
    std::optional<Result<HttpResponse>> result;
    bool done() const { return result.has_value(); }
    const HttpResponse& response() const { return result->value(); }
    const RequestError& error() const { return result->error(); }
};

HttpRequest get(const QString& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<HttpClient> client;

    std::shared_ptr<Outcome> start(HttpRequest request) {
        auto outcome = std::make_shared<Outcome>();
        client->send(std::move(request), [outcome](Result<HttpResponse> r) {
            QVERIFY2(!outcome->done(), "the callback ran twice");
            outcome->result = std::move(r);
        });
        return outcome;
    }
    std::shared_ptr<Outcome> run(HttpRequest request) {
        auto outcome = start(std::move(request));
        if (!QTest::qWaitFor([&] { return outcome->done(); }, 10000))
            qWarning("request did not end");
        return outcome;
    }
    QString url(const char* path) const { return server->baseUrl() + QString::fromUtf8(path); }

    // Sends a marker request and waits for it: everything the client sent before has
    // reached the server by then (a resend would have preceded the failure it caused).
    void settle() {
        if (!client)
            client = std::make_unique<HttpClient>();
        server->on("GET", "/marker").reply(204);
        QVERIFY(run(get(url("/marker")))->result->ok());
    }

private slots:
    void init() {
        server = std::make_unique<ScriptedServer>();
        client = std::make_unique<HttpClient>();
    }
    void cleanup() {
        client.reset();
        server.reset();
    }

    void successKeepsStatusReasonAndJsonBody() {
        server->on("POST", "/things").reply(202, R"({"a":[1,"x"],"b":null})").reason("Taken Later");
        HttpRequest request;
        request.method = "POST";
        request.url = url("/things");
        request.headers = {{"Content-Type", "application/json"}, {"x-auth-token", "tok"}};
        request.body = R"({"z":1,"a":2})";
        const auto outcome = run(request);
        QVERIFY(outcome->result->ok());
        QCOMPARE(outcome->response().statusCode, 202);
        QCOMPARE(outcome->response().reasonPhrase, QStringLiteral("Taken Later"));
        QVERIFY(outcome->response().bodyIsJson);
        QCOMPARE(outcome->response().body,
                 QJsonValue(QJsonObject{{"a", QJsonArray{1, "x"}}, {"b", QJsonValue::Null}}));
        QCOMPARE(outcome->response().header("content-type"), QByteArray("application/json"));

        QCOMPARE(server->requestCount(), 1);
        const RecordedRequest& sent = server->requests().at(0);
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.target(), QByteArray("/things"));
        QCOMPARE(sent.body, QByteArray(R"({"z":1,"a":2})"));
        // The application headers in order, and besides them only transport headers.
        QCOMPARE(sent.headerNames(), (QList<QByteArray>{"host", "content-type", "x-auth-token",
                                                        "connection", "content-length"}));
        QCOMPARE(sent.header("Host"),
                 QStringLiteral("127.0.0.1:%1").arg(server->port()).toLatin1());
        QCOMPARE(sent.header("Content-Length"), QByteArray("13"));
        QCOMPARE(sent.header("Connection"), QByteArray("close"));
        QCOMPARE(sent.header("x-auth-token"), QByteArray("tok"));
        QCOMPARE(outcome->response().httpVersion, QByteArray("1.1"));
    }

    void getSendsNoBodyHeaders() {
        server->on("GET", "/list").reply(200, "[]");
        QVERIFY(run(get(url("/list")))->result->ok());
        QCOMPARE(server->requests().at(0).headerNames(), (QList<QByteArray>{"host", "connection"}));
        QVERIFY(server->requests().at(0).body.isEmpty());
    }

    void bodiesAreDecodedByContentType_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("isJson");
        QTest::addColumn<QJsonValue>("decoded");
        QTest::newRow("json object with charset")
            << QByteArray("application/json; charset=utf-8") << QByteArray(R"({"k":"中"})") << true
            << QJsonValue(QJsonObject{{"k", QStringLiteral("中")}});
        QTest::newRow("text/json array") << QByteArray("text/json") << QByteArray("[1,2]") << true
                                         << QJsonValue(QJsonArray{1, 2});
        QTest::newRow("+json scalar string")
            << QByteArray("application/problem+json") << QByteArray(R"("just text")") << true
            << QJsonValue(QStringLiteral("just text"));
        QTest::newRow("json number")
            << QByteArray("application/json") << QByteArray(" 42 ") << true << QJsonValue(42);
        QTest::newRow("json empty body is null") << QByteArray("application/json") << QByteArray()
                                                 << true << QJsonValue(QJsonValue::Null);
        QTest::newRow("plain text") << QByteArray("text/plain") << QByteArray(R"({"not":"parsed"})")
                                    << false << QJsonValue(QStringLiteral(R"({"not":"parsed"})"));
        QTest::newRow("malformed UTF-8 replaced")
            << QByteArray("text/html")
            << QByteArray("a\xff"
                          "b")
            << false << QJsonValue(QStringLiteral("a\uFFFDb"));
    }
    void bodiesAreDecodedByContentType() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, isJson);
        QFETCH(QJsonValue, decoded);
        server->on("GET", "/body").reply(200, body).header("Content-Type", contentType);
        const auto outcome = run(get(url("/body")));
        QVERIFY(outcome->result->ok());
        QCOMPARE(outcome->response().bodyIsJson, isJson);
        QCOMPARE(outcome->response().body, decoded);
    }

    void answerFramings_data() {
        QTest::addColumn<QString>("framing");
        QTest::newRow("content-length") << "length";
        QTest::newRow("chunked") << "chunked";
        QTest::newRow("close-delimited") << "close";
    }
    void answerFramings() {
        QFETCH(QString, framing);
        QByteArray body = "{\"response\":\"" + QByteArray(5000, 'x') + "\"}";
        ScriptedRoute& route = server->on("GET", "/framed").reply(200, body);
        if (framing == QLatin1String("chunked"))
            route.chunked();
        else if (framing == QLatin1String("close"))
            route.closeDelimited();
        const auto outcome = run(get(url("/framed")));
        QVERIFY(outcome->result->ok());
        QCOMPARE(outcome->response().body.toObject().value("response").toString().size(), 5000);
    }

    void interimAnswerIsSkipped() {
        // A raw server: "100 Continue" first, then the answer.
        QTcpServer raw;
        QVERIFY(raw.listen(QHostAddress::LocalHost));
        connect(&raw, &QTcpServer::newConnection, &raw, [&raw] {
            QTcpSocket* s = raw.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                s->write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                         "Content-Type: application/json\r\n\r\n{}");
                s->disconnectFromHost();
            });
        });
        const auto outcome =
            run(get(QStringLiteral("http://127.0.0.1:%1/x").arg(raw.serverPort())));
        QVERIFY(outcome->result->ok());
        QCOMPARE(outcome->response().statusCode, 200);
    }

    void answerParsing_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("kind"); // -1: success
        QTest::addColumn<int>("status");
        QTest::newRow("no reason phrase") << QByteArray("HTTP/1.1 204\r\n\r\n") << -1 << 204;
        QTest::newRow("bare line feeds")
            << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\n{}") << -1 << 200;
        QTest::newRow("chunk extension and trailer")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "2;x=y\r\n{}\r\n0\r\nT: 1\r\n\r\n")
            << -1 << 200;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n")
                                  << int(RequestError::Kind::Other) << 0;
        QTest::newRow("bad status")
            << QByteArray("HTTP/1.1 2x0 OK\r\n\r\n") << int(RequestError::Kind::Other) << 0;
        QTest::newRow("conflicting lengths")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab")
            << int(RequestError::Kind::Other) << 0;
        QTest::newRow("negative length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n")
            << int(RequestError::Kind::Other) << 0;
        // curl reports a broken chunk framing as a failed read.
        QTest::newRow("bad chunk size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
            << int(RequestError::Kind::ConnectionError) << 0;
        QTest::newRow("header line without colon")
            << QByteArray("HTTP/1.1 200 OK\r\nNoColon\r\n\r\n") << int(RequestError::Kind::Other)
            << 0;
        QTest::newRow("endless header")
            << QByteArray("HTTP/1.1 200 OK\r\nX: " + QByteArray(200000, 'a'))
            << int(RequestError::Kind::Other) << 0;
        QTest::newRow("cut in the head") << QByteArray("HTTP/1.1 200 OK\r\nContent-")
                                         << int(RequestError::Kind::ConnectionError) << 0;
        QTest::newRow("cut in a chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc")
            << int(RequestError::Kind::ConnectionError) << 0;
        QTest::newRow("empty") << QByteArray() << int(RequestError::Kind::ConnectionError) << 0;
    }
    void answerParsing() {
        QFETCH(QByteArray, answer);
        QFETCH(int, kind);
        QFETCH(int, status);
        // A raw server writes the answer, then closes the connection.
        QTcpServer raw;
        QVERIFY(raw.listen(QHostAddress::LocalHost));
        connect(&raw, &QTcpServer::newConnection, &raw, [&raw, answer] {
            QTcpSocket* s = raw.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s, answer] {
                s->readAll();
                s->write(answer);
                s->disconnectFromHost();
            });
        });
        const auto outcome =
            run(get(QStringLiteral("http://127.0.0.1:%1/x").arg(raw.serverPort())));
        if (kind < 0) {
            if (!outcome->result->ok())
                QFAIL(qPrintable(outcome->error().text()));
            QCOMPARE(outcome->response().statusCode, status);
        } else {
            QVERIFY(!outcome->result->ok());
            QCOMPARE(int(outcome->error().kind), kind);
        }
    }

    void badResponses_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QJsonValue>("decoded");
        QTest::newRow("404 with a JSON body")
            << 404 << QByteArray("application/json")
            << QByteArray(R"({"error":"Notebook not found"})")
            << QJsonValue(QJsonObject{{"error", "Notebook not found"}});
        QTest::newRow("500 with a text body")
            << 500 << QByteArray("text/plain") << QByteArray("upstream broke")
            << QJsonValue(QStringLiteral("upstream broke"));
        QTest::newRow("400 with malformed JSON is kept as text")
            << 400 << QByteArray("application/json") << QByteArray("{oops")
            << QJsonValue(QStringLiteral("{oops"));
        QTest::newRow("302 is no success")
            << 302 << QByteArray("text/html") << QByteArray() << QJsonValue(QString());
    }
    void badResponses() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QJsonValue, decoded);
        server->on("DELETE", "/api/notebooks/9").reply(status, body, contentType);
        HttpRequest request = get(url("/api/notebooks/9"));
        request.method = "DELETE";
        const auto outcome = run(request);
        QVERIFY(!outcome->result->ok());
        const RequestError& error = outcome->error();
        QCOMPARE(error.kind, RequestError::Kind::BadResponse);
        QCOMPARE(error.statusCode, std::optional<int>(status));
        QCOMPARE(error.body, decoded);
        QVERIFY(error.message.contains(QString::number(status)));
        QVERIFY(error.text().startsWith(QStringLiteral("Bad response: ")));
        QCOMPARE(server->requestCount(), 1);
    }

    void malformedJsonInSuccessIsAnError() {
        server->on("GET", "/bad").reply(200, R"({"results":[)");
        const auto outcome = run(get(url("/bad")));
        QVERIFY(!outcome->result->ok());
        QCOMPARE(outcome->error().kind, RequestError::Kind::Other);
        QVERIFY(outcome->error().text().startsWith(QStringLiteral("Exception: ")));
        QVERIFY(!outcome->error().statusCode);
    }

    void refusedConnection() {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        } // closed: nothing listens on the port now
        const auto outcome = run(get(QStringLiteral("http://127.0.0.1:%1/x").arg(port)));
        QVERIFY(!outcome->result->ok());
        QCOMPARE(outcome->error().kind, RequestError::Kind::ConnectionError);
        QVERIFY(outcome->error().text().startsWith(QStringLiteral("Connection error: ")));
        QVERIFY(!outcome->error().statusCode);
        QVERIFY(outcome->error().body.isUndefined());
    }

    void droppedConnectionSendsOnce_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("POST") << QByteArray("POST");
        QTest::newRow("GET") << QByteArray("GET");
    }
    void droppedConnectionSendsOnce() {
        QFETCH(QByteArray, method);
        server->on(method, "/api/ai/qwen/chat").drop();
        HttpRequest request = get(url("/api/ai/qwen/chat"));
        request.method = method;
        if (method == "POST")
            request.body = R"({"model":"m"})";
        const auto outcome = run(request);
        QVERIFY(!outcome->result->ok());
        QCOMPARE(outcome->error().kind, RequestError::Kind::ConnectionError);
        settle();
        QCOMPARE(server->requests(method, "/api/ai/qwen/chat").size(), 1);
        QCOMPARE(server->connectionCount(), 2); // the request and the marker
    }

    void answerCutShortIsConnectionError() {
        server->on("GET", "/cut").respond([](const RecordedRequest&) {
            ScriptedAnswer answer;
            answer.body = QByteArray(100, 'x');
            answer.headers = {{"Content-Length", "1000"}}; // promises more than it sends
            return answer;
        });
        const auto outcome = run(get(url("/cut")));
        QVERIFY(!outcome->result->ok());
        QCOMPARE(outcome->error().kind, RequestError::Kind::ConnectionError);
    }

    void stalledAnswerIsReceiveTimeout_data() {
        QTest::addColumn<bool>("midBody");
        QTest::newRow("answer never starts") << false;
        QTest::newRow("answer stalls mid-body") << true;
    }
    void stalledAnswerIsReceiveTimeout() {
        QFETCH(bool, midBody);
        ScriptedRoute& route = server->on("POST", "/api/ai/glm/chat");
        if (midBody)
            route.reply(200, R"({"success":true,"response":"partial answer..."})").stallAfter(20);
        else
            route.hold();
        HttpRequest request = get(url("/api/ai/glm/chat"));
        request.method = "POST";
        request.body = "{}";
        request.sendTimeout = 5s;
        request.receiveTimeout = 150ms;
        const auto outcome = run(request);
        QVERIFY(!outcome->result->ok());
        QCOMPARE(outcome->error().kind, RequestError::Kind::ReceiveTimeout);
        QVERIFY(outcome->error().text().startsWith(QStringLiteral("Receive timeout: ")));
        QCOMPARE(server->requestCount(), 1);
    }

    void slowAnswerWithinTimeoutSucceeds() {
        // The receive time-out is about inactivity: a delay shorter than it is fine.
        server->on("GET", "/slow").reply(200, "{}").delay(30ms);
        HttpRequest request = get(url("/slow"));
        request.receiveTimeout = 5s;
        request.sendTimeout = 5s;
        QVERIFY(run(request)->result->ok());
    }

    void stalledUploadIsSendTimeout() {
        // The server reads the head and then nothing more: once the socket buffers are
        // full (a few MiB on loopback), the upload makes no progress.
        server->on("POST", "/upload").stopReadingBody();
        HttpRequest request = get(url("/upload"));
        request.method = "POST";
        request.body = QByteArray(48 * 1024 * 1024, 'a');
        request.sendTimeout = 300ms;
        request.receiveTimeout = 30s;
        const auto outcome = run(request);
        QVERIFY(!outcome->result->ok());
        QCOMPARE(outcome->error().kind, RequestError::Kind::SendTimeout);
        QVERIFY(outcome->error().text().startsWith(QStringLiteral("Send timeout: ")));
        QCOMPARE(server->requestCount(), 1);
        QVERIFY(!server->requests().at(0).complete);
    }

    void parallelRequestsAreAllOnTheWireAtOnce() {
        constexpr int count = 13;
        server->on("POST", "/api/ai/deepseek/chat").reply(200, R"({"ok":true})").hold();
        QList<std::shared_ptr<Outcome>> outcomes;
        for (int i = 0; i < count; ++i) {
            HttpRequest request = get(url("/api/ai/deepseek/chat"));
            request.method = "POST";
            request.body = QByteArray::number(i);
            outcomes.append(start(request));
        }
        // Nothing is answered until every request has arrived.
        QVERIFY(server->waitForRequests(count));
        QCOMPARE(server->heldCount(), count);
        for (const auto& outcome : outcomes)
            QVERIFY(!outcome->done());
        QCOMPARE(client->pendingCount(), count);
        server->releaseHeld();
        QVERIFY(QTest::qWaitFor([&] {
            return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o->done(); });
        }));
        for (const auto& outcome : outcomes)
            QVERIFY(outcome->result->ok());
        QCOMPARE(server->connectionCount(), count);
        QCOMPARE(client->pendingCount(), 0);
    }

    void requestTargetIsSentAsWritten() {
        server->on("GET", "/api/notebooks/users/3/search/a%20b%2F%E4%B8%AD").reply(200, "{}");
        server->on("GET", "/raw/a%20b%C3%A9").reply(200, "{}");
        QVERIFY(run(get(url("/api/notebooks/users/3/search/a%20b%2F%E4%B8%AD?page=2&pageSize=6#f")))
                    ->result->ok());
        QCOMPARE(server->requests().at(0).target(),
                 QByteArray("/api/notebooks/users/3/search/a%20b%2F%E4%B8%AD?page=2&pageSize=6"));
        // Bytes a request line cannot carry are percent-encoded, nothing else changes.
        QVERIFY(run(get(url("/raw/a bé")))->result->ok());
        QCOMPARE(server->requests().at(1).target(), QByteArray("/raw/a%20b%C3%A9"));
    }

    void dotSegmentsStayAsWritten_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("query");
        // A search for ".." or "." is a keyword, not the parent or the same folder.
        QTest::newRow("keyword of two dots")
            << QByteArray("/api/notebooks/users/3/search/..") << QByteArray("page=1&pageSize=6");
        QTest::newRow("keyword of one dot")
            << QByteArray("/api/notebooks/users/3/search/.") << QByteArray("page=1&pageSize=6");
        QTest::newRow("dots inside the path") << QByteArray("/a/../b/./c") << QByteArray();
    }
    void dotSegmentsStayAsWritten() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, query);
        server->on("GET", path).reply(200, "{}");
        const QByteArray target = query.isEmpty() ? path : path + '?' + query;
        const auto outcome = run(get(url(target.constData())));
        if (!outcome->result->ok())
            QFAIL(qPrintable(outcome->error().text()));
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(server->requests().at(0).target(), target);
    }

    void unusableRequestsFailWithoutSending_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("headerValue");
        QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/x") << QByteArray("v");
        QTest::newRow("no host") << QStringLiteral("http:///x") << QByteArray("v");
        QTest::newRow("bad port") << QStringLiteral("http://127.0.0.1:99999/x") << QByteArray("v");
        QTest::newRow("header injection") << QString() << QByteArray("v\r\nX-Evil: 1");
    }
    void unusableRequestsFailWithoutSending() {
        QFETCH(QString, url);
        QFETCH(QByteArray, headerValue);
        HttpRequest request = get(url.isEmpty() ? this->url("/x") : url);
        request.headers = {{"x-auth-token", headerValue}};
        auto outcome = start(request);
        QVERIFY(!outcome->done()); // never called back from inside send()
        QVERIFY(QTest::qWaitFor([&] { return outcome->done(); }));
        QCOMPARE(outcome->error().kind, RequestError::Kind::Other);
        settle();
        QCOMPARE(server->requestCount(), 1); // the marker only
    }

    void oversizedAnswerIsRefused() {
        client->setMaxResponseBytes(4096);
        server->on("GET", "/huge").reply(200, QByteArray(10000, ' '));
        server->on("GET", "/huge-chunked").reply(200, QByteArray(10000, ' ')).chunked();
        for (const char* path : {"/huge", "/huge-chunked"}) {
            const auto outcome = run(get(url(path)));
            QVERIFY(!outcome->result->ok());
            QCOMPARE(outcome->error().kind, RequestError::Kind::Other);
        }
    }

    void httpsToAPlainServerFailsAsConnectionError() {
        // A plain HTTP server answers the TLS greeting with a plain-text refusal.
        QTcpServer raw;
        QVERIFY(raw.listen(QHostAddress::LocalHost));
        connect(&raw, &QTcpServer::newConnection, &raw, [&raw] {
            QTcpSocket* s = raw.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                s->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                s->disconnectFromHost();
            });
        });
        const auto outcome =
            run(get(QStringLiteral("https://127.0.0.1:%1/x").arg(raw.serverPort())));
        QVERIFY(!outcome->result->ok());
        QCOMPARE(outcome->error().kind, RequestError::Kind::ConnectionError);
    }

    void abortClosesTheConnectionWithoutCallingBack() {
        server->on("POST", "/api/ai/glm/chat").hold();
        HttpRequest request = get(url("/api/ai/glm/chat"));
        request.method = "POST";
        request.body = "{}";
        bool called = false;
        const HttpClient::RequestId id =
            client->send(request, [&called](Result<HttpResponse>) { called = true; });
        QVERIFY(id != 0);
        QVERIFY(server->waitForRequests(1));
        QCOMPARE(server->heldCount(), 1);
        client->abort(id);
        client->abort(id); // a second time does nothing
        QCOMPARE(client->pendingCount(), 0);
        QVERIFY(QTest::qWaitFor([&] { return server->heldCount() == 0; }));
        server->releaseHeld();
        settle();
        QVERIFY(!called);
        QCOMPARE(server->requests("POST", "/api/ai/glm/chat").size(), 1);
    }

    void streamedBodyArrivesPieceByPiece() {
        server->on("POST", "/stream")
            .header("Content-Type", "text/event-stream; charset=utf-8")
            .stream({{0ms, "one "}, {30ms, "two "}, {30ms, "three"}});
        server->on("POST", "/json").reply(200, R"({"whole":true})");
        for (const char* path : {"/stream", "/json"}) {
            HttpRequest request = get(url(path));
            request.method = "POST";
            request.body = "{}";
            request.streamContentType = "Text/Event-Stream";
            QByteArrayList pieces;
            std::shared_ptr<Outcome> outcome;
            bool endedBeforeFirstPiece = false;
            request.onBodyPiece = [&](const QByteArray& piece) {
                if (pieces.isEmpty())
                    endedBeforeFirstPiece = outcome->done();
                pieces.append(piece);
            };
            outcome = start(request);
            QVERIFY(QTest::qWaitFor([&] { return outcome->done(); }));
            QVERIFY(outcome->result->ok());
            if (QByteArray(path) == "/stream") {
                QVERIFY(!endedBeforeFirstPiece);
                QVERIFY(pieces.size() >= 2); // the pauses keep the pieces apart
                QCOMPARE(pieces.join(), QByteArray("one two three"));
                QVERIFY(outcome->response().body.isUndefined());
            } else {
                QVERIFY(pieces.isEmpty()); // another type is collected as usual
                QCOMPARE(outcome->response().body.toObject().value("whole"), QJsonValue(true));
            }
        }
    }

    void streamCutShortIsConnectionError() {
        server->on("GET", "/stream")
            .header("Content-Type", "text/event-stream")
            .stream({{0ms, "data: 1\n\n"}}, ScriptedAnswer::StreamEnd::Drop);
        HttpRequest request = get(url("/stream"));
        request.streamContentType = "text/event-stream";
        QByteArray received;
        request.onBodyPiece = [&received](const QByteArray& piece) { received += piece; };
        const auto outcome = run(request);
        QVERIFY(!outcome->result->ok());
        QCOMPARE(outcome->error().kind, RequestError::Kind::ConnectionError);
        QCOMPARE(received, QByteArray("data: 1\n\n"));
    }

    void receiveTimeoutWatchesAStreamToo() {
        server->on("GET", "/stream")
            .header("Content-Type", "text/event-stream")
            .stream({{0ms, ": hello\n"}, {40ms, ": still here\n"}},
                    ScriptedAnswer::StreamEnd::Hold);
        HttpRequest request = get(url("/stream"));
        request.streamContentType = "text/event-stream";
        request.onBodyPiece = [](const QByteArray&) {};
        request.receiveTimeout = 150ms;
        const auto outcome = run(request);
        QCOMPARE(outcome->error().kind, RequestError::Kind::ReceiveTimeout);
        QVERIFY(QTest::qWaitFor([&] { return server->openConnectionCount() == 0; }));
    }

    void httpsVerifiesAgainstTheGivenCa() {
        QSslServer tls;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QFile certFile(QStringLiteral(QUILLORA_TEST_TLS_DIR "/server.pem"));
        QFile keyFile(QStringLiteral(QUILLORA_TEST_TLS_DIR "/server.key"));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        config.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
        tls.setSslConfiguration(config);
        QVERIFY(tls.listen(QHostAddress::LocalHost));
        connect(&tls, &QTcpServer::pendingConnectionAvailable, &tls, [&tls] {
            QTcpSocket* s = tls.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s] {
                if (!s->readAll().contains("\r\n\r\n"))
                    return;
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         "Content-Length: 12\r\nConnection: close\r\n\r\n{\"tls\":true}");
                s->disconnectFromHost();
            });
        });
        const QString target = QStringLiteral("https://127.0.0.1:%1/x").arg(tls.serverPort());
        // The system's CAs do not know the test CA: the certificate is refused.
        const auto refused = run(get(target));
        QVERIFY(!refused->result->ok());
        QCOMPARE(refused->error().kind, RequestError::Kind::ConnectionError);
        QVERIFY(refused->error().message.contains(QStringLiteral("secure connection")));
        // With the test CA as this client's bundle it is verified and trusted.
        client->setCaBundle(QStringLiteral(QUILLORA_TEST_TLS_DIR "/ca.pem"));
        const auto trusted = run(get(target));
        if (!trusted->result->ok())
            QFAIL(qPrintable(trusted->error().text()));
        QCOMPARE(trusted->response().body.toObject().value("tls"), QJsonValue(true));
    }

    void lateAnswerAfterClientIsGoneTouchesNothing() {
        server->on("POST", "/api/notebooks/create").reply(201, "{}").hold();
        bool called = false;
        HttpRequest request = get(url("/api/notebooks/create"));
        request.method = "POST";
        request.body = "{}";
        client->send(request, [&called](Result<HttpResponse>) { called = true; });
        QVERIFY(server->waitForRequestsTo("POST", "/api/notebooks/create"));
        client.reset(); // the screen closed; its request is not cancelled
        server->releaseHeld();
        settle(); // uses a new client
        QVERIFY(!called);
        QCOMPARE(server->requests("POST", "/api/notebooks/create").size(), 1);
    }

    void callbackMayDestroyTheClient() {
        server->on("GET", "/a").reply(200, "{}");
        bool called = false;
        client->send(get(url("/a")), [this, &called](Result<HttpResponse> r) {
            called = r.ok();
            client.reset();
        });
        QVERIFY(QTest::qWaitFor([&] { return called; }));
        QTest::qWait(0);
        client = std::make_unique<HttpClient>();
    }
};

QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_http_client.moc"
