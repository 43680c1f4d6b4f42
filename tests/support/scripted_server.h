#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;

using ScriptedHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request as the scripted server received it, byte for byte (nothing decoded).
struct RecordedRequest {
    QByteArray method;
    QByteArray path;  // raw path, still percent-encoded, without the query
    QByteArray query; // raw query without "?", empty when there is none
    bool hasQuery = false;
    ScriptedHeaders headers; // as received, in order, names as sent
    QByteArray body;
    bool complete = true; // false when the route stopped reading the body
    int connection = 0;   // number of the connection it came on (from 1)

    QByteArray target() const { return hasQuery ? path + '?' + query : path; }
    bool hasHeader(const QByteArray& name) const;
    QByteArray header(const QByteArray& name) const; // first one, case-insensitive
    QList<QByteArray> headerNames() const;           // lower-cased, in order
    QJsonValue json() const;                         // the body parsed as JSON (undefined if not)
};

// What the server does with a request. Built through ScriptedRoute, or returned by a
// responder function.
struct ScriptedAnswer {
    enum class Action {
        Reply, // answer (after `delay`)
        Drop,  // close the connection without answering
        Hold,  // keep the request until ScriptedServer::releaseHeld()
    };
    Action action = Action::Reply;
    int status = 200;
    QByteArray reason; // empty: the usual phrase for the status ("OK", "Not Found", ...)
    bool reasonGiven = false;
    ScriptedHeaders headers;
    QByteArray body;
    QByteArray contentType = "application/json"; // sent when the body is not empty
    std::chrono::milliseconds delay{0};
    std::optional<qsizetype> stallAfter; // send the head and this many body bytes, then stop
    bool chunked = false;                // Transfer-Encoding: chunked, in small chunks
    bool closeDelimited = false;         // no Content-Length; the body ends with the connection
    bool stopReadingBody = false;        // stop reading after the head; never answer
    // A body written over time: each piece as one chunk after its pause (the answer is
    // chunked), then the stream ends as `streamEnd` says. Replaces `body` when not empty.
    struct Piece {
        std::chrono::milliseconds pause{0};
        QByteArray bytes;
    };
    enum class StreamEnd {
        Finish, // the final chunk, then the connection closes
        Drop,   // the connection closes without the final chunk
        Hold,   // the connection stays open, nothing more is written
    };
    QList<Piece> pieces;
    StreamEnd streamEnd = StreamEnd::Finish;
};

// The script of one route (method + path). Every builder call changes the answer and
// returns the route, e.g. server.on("POST", "/api/auth/login").reply(200, R"({"token":"x"})");
class ScriptedRoute {
public:
    using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;

    // Status and body; the content type defaults to application/json.
    ScriptedRoute& reply(int status, const QByteArray& body = {},
                         const QByteArray& contentType = "application/json");
    ScriptedRoute& replyJson(int status, const QJsonValue& json);
    ScriptedRoute& reason(const QByteArray& phrase); // may be empty
    ScriptedRoute& header(const QByteArray& name, const QByteArray& value);
    ScriptedRoute& delay(std::chrono::milliseconds before);
    ScriptedRoute& stallAfter(qsizetype bodyBytes);
    ScriptedRoute& chunked();
    ScriptedRoute& closeDelimited();
    ScriptedRoute& drop();
    ScriptedRoute& hold();
    ScriptedRoute& stopReadingBody();
    // The body as pieces written over time (see ScriptedAnswer::pieces).
    ScriptedRoute& stream(QList<ScriptedAnswer::Piece> pieces,
                          ScriptedAnswer::StreamEnd end = ScriptedAnswer::StreamEnd::Finish);
    // Decide per request (sequences, counting, echoing). Replaces the fixed answer.
    ScriptedRoute& respond(Responder responder);

    // Called once per request.
    ScriptedAnswer answerFor(const RecordedRequest& request) const;
    // Decided from the head alone, so only a fixed answer can stop reading the body.
    bool stopsReadingBody() const { return !m_responder && m_answer.stopReadingBody; }

private:
    ScriptedAnswer m_answer;
    Responder m_responder;
};

// A loopback HTTP/1.1 server for tests, listening on 127.0.0.1 on a free port. It parses
// the requests itself (the path is matched exactly as sent, percent-encoding included),
// records every request it receives, and answers each with its route's script:
//
//   ScriptedServer server;
//   server.on("POST", "/api/auth/login").reply(200, R"({"token":"x"})");
//   server.on("GET", "/api/notebooks/entries/*").reply(200, ...);  // "*" at the end: prefix
//   ... client sends to server.baseUrl() + "/api/auth/login" ...
//   QVERIFY(server.waitForRequests(1));
//   QCOMPARE(server.requests().at(0).body, R"({"email":"a","password":"b"})");
//
// Routes without a script answer 404 {"error":"no scripted answer"}. Each answer closes its
// connection (Connection: close). Calling on() again for a route replaces its script.
// Request bodies are read by their Content-Length (what every client here sends).
// Time values (delay) are real timers: keep them to a few milliseconds in tests.
class ScriptedServer : public QObject {
    Q_OBJECT

public:
    explicit ScriptedServer(QObject* parent = nullptr);
    ~ScriptedServer() override;

    QString baseUrl() const; // "http://127.0.0.1:<port>"
    quint16 port() const;

    ScriptedRoute& on(const QByteArray& method, const QByteArray& path);
    void reset(); // forget all routes and recorded requests

    const QList<RecordedRequest>& requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QByteArray& method, const QByteArray& path) const;
    int requestCount() const { return static_cast<int>(m_requests.size()); }
    int connectionCount() const { return m_connections; }
    // Runs the event loop until at least `count` requests have arrived in total.
    bool waitForRequests(int count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Runs the event loop until at least `count` requests to this route have arrived.
    bool waitForRequestsTo(const QByteArray& method, const QByteArray& path, int count = 1,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Connections whose client has not closed them yet (held or streaming answers among them).
    int openConnectionCount() const;
    int heldCount() const;
    // Answers every held request with its route's answer (ignoring the hold), in arrival order.
    void releaseHeld();

signals:
    void requestReceived(const RecordedRequest& request);

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(Connection* connection);
    void handleRequest(Connection* connection, RecordedRequest request, bool complete);
    void perform(Connection* connection, const ScriptedAnswer& answer);
    void write(Connection* connection, const ScriptedAnswer& answer);
    void writePieces(QTcpSocket* socket, const ScriptedAnswer& answer, int next);
    ScriptedRoute* routeFor(const QByteArray& method, const QByteArray& path);

    QTcpServer* m_server;
    QHash<QByteArray, std::shared_ptr<ScriptedRoute>> m_routes; // key: "METHOD path"
    QList<RecordedRequest> m_requests;
    int m_connections = 0;
    struct Held {
        QPointer<QTcpSocket> socket;
        Connection* connection; // valid while socket is
        ScriptedAnswer answer;
    };
    QList<Held> m_held;
};
