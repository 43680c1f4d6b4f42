// A small HTTP/1.1 server: one listening socket, connections spread over
// worker threads, requests parsed incrementally so that limits (head size,
// declared body size, the route's own checks of the head) are enforced
// before anything large is buffered, and answers that may be sent later,
// whole or in pieces over time, through a movable responder. Each connection
// holds at most one request and one answer at a time: it reads nothing more
// while its answer is being made or has not been taken by the peer, so
// memory per connection stays bounded whatever the peer does; a streamed
// answer whose peer stops taking it is cut off past a bound.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;
class QTimer;

namespace quillora::server {

struct HttpRequest {
    QByteArray method;
    QByteArray target;   // as sent: raw path plus optional "?query"
    QByteArray rawPath;  // still percent-encoded
    QByteArray rawQuery; // without the "?"
    int versionMinor = 1;
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased
    QByteArray body;
    bool keepAlive = true;
    bool expectContinue = false;
    QHostAddress peer;

    QByteArray header(const QByteArray& lowerName) const;
    // Raw path split at "/" (empty leading segment dropped), each segment decoded.
    QList<QByteArray> pathSegments() const;
    // Query parameter, percent-decoded ("+" is a blank); null when absent.
    QByteArray queryValue(const QByteArray& name) const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool closeAfter = false;

    static HttpResponse json(int status, const QByteArray& body);
};

QByteArray reasonPhrase(int status);
QByteArray serializeResponse(const HttpResponse& response, bool keepAlive);
// The status line and header fields alone (the body is written after them
// without being copied).
QByteArray serializeHead(const HttpResponse& response, bool keepAlive);
// The head of a response whose body follows in pieces: chunked for HTTP/1.1,
// otherwise ended by closing the connection (keepAlive is then false).
QByteArray serializeStreamHead(const HttpResponse& head, bool keepAlive, bool chunked);
QByteArray percentDecode(const QByteArray& in, bool plusIsBlank = false);

struct HttpLimits {
    qsizetype maxHeadBytes = 32 * 1024;
    int maxHeaders = 100;
    qint64 maxBodyBytes = 2 * 1024 * 1024;
    qint64 socketReadBytes = 64 * 1024; // read from the kernel ahead of the parser
    // Request bodies being received, over all connections, at most this
    // many bytes; beyond, 503 for the next one.
    qint64 maxBodiesInMemory = 128 * 1024 * 1024;
    // A streamed answer the peer leaves untaken beyond this is cut off.
    qint64 maxStreamBacklogBytes = 4 * 1024 * 1024;
};

// What all connections of a server share.
struct HttpCounters {
    std::atomic<int> connections{0};
    std::atomic<qint64> bodyBytes{0}; // reserved for bodies being received
};

// Incremental request parser. Feed it the connection's buffer; it consumes
// what it has used.
class RequestParser {
public:
    enum class Result { NeedMore, HeadComplete, Complete, Error };

    explicit RequestParser(HttpLimits limits = {})
        : m_limits(limits) {}
    // Moves through the head and then the body. HeadComplete is reported once
    // per request (so the caller can answer "100 Continue").
    Result parse(QByteArray& buffer);
    HttpRequest takeRequest();
    // The request whose head was just reported, body still to come.
    HttpRequest& head() { return m_request; }
    // Leaves the body to the caller (who drops it) and waits for the next head.
    void skipBody() { m_inBody = false; }
    int errorStatus() const { return m_errorStatus; }
    QByteArray errorMessage() const { return m_errorMessage; }
    bool inBody() const { return m_inBody; }
    bool expectsContinue() const { return m_request.expectContinue; }
    qint64 contentLength() const { return m_contentLength; }

private:
    Result fail(int status, const char* message);
    bool parseHead(const QByteArray& head);

    HttpLimits m_limits;
    HttpRequest m_request;
    bool m_inBody = false;
    qint64 m_contentLength = 0;
    int m_errorStatus = 0;
    QByteArray m_errorMessage;
};

class HttpConnection;

// Sends the one answer of one request, now or later, from the connection's
// thread: whole (send), or as a head followed by body pieces over time
// (startStream, write, end). Dropping it without sending answers 500, and
// dropping it in the middle of a stream cuts the connection, so no request
// hangs and no cut-off answer looks complete.
class HttpResponder {
public:
    HttpResponder() = default;
    HttpResponder(QPointer<HttpConnection> connection, quint64 serial);
    HttpResponder(HttpResponder&& other) noexcept;
    HttpResponder& operator=(HttpResponder&& other) noexcept;
    HttpResponder(const HttpResponder&) = delete;
    HttpResponder& operator=(const HttpResponder&) = delete;
    ~HttpResponder();

    void send(HttpResponse response);
    // Sends the head (status, content type, headers; the body is ignored).
    void startStream(const HttpResponse& head);
    // Sends one piece of the body at once; empty pieces are skipped.
    void write(const QByteArray& piece);
    // Ends the body; the connection then serves its next request.
    void end();
    // The handler runs once if the client goes away before the answer is
    // complete (at once if it already has), so the work for it can stop.
    // A request has one such handler; a later call replaces it.
    void onPeerGone(std::function<void()> handler);

    bool isValid() const { return m_state != State::Done && m_connection; }
    bool isStreaming() const { return m_state == State::Streaming; }

private:
    enum class State { Pending, Streaming, Done };
    void abandon();

    QPointer<HttpConnection> m_connection;
    quint64 m_serial = 0;
    State m_state = State::Done;
};

using RequestHandler = std::function<void(HttpRequest&&, HttpResponder&&)>;
// Looks at a request's head before its body is read: an answer refuses the
// request there (its body is then dropped unread, or the connection closed),
// nullopt lets it go on.
using HeadCheck = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;

struct RequestHandlers {
    RequestHandler handle;
    HeadCheck checkHead; // may be empty
};

struct HttpTimeouts {
    int idleMs = 60'000;    // keep-alive connection without a request, or an answer not taken
    int requestMs = 30'000; // from the first byte of a request to its last
    int lingerMs = 2'000;   // after a refusal, the peer's rest is read and dropped this long
};

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, HttpLimits limits, HttpTimeouts timeouts,
                   RequestHandlers handlers, std::shared_ptr<HttpCounters> counters,
                   QObject* parent);
    ~HttpConnection() override;
    void sendResponse(quint64 serial, HttpResponse response);
    bool startStream(quint64 serial, const HttpResponse& head);
    void writePiece(quint64 serial, const QByteArray& piece);
    // complete: the body ended as it should; otherwise the connection is cut.
    void endStream(quint64 serial, bool complete);
    // Returns false when the client is already gone.
    bool setPeerGoneHandler(quint64 serial, std::function<void()> handler);
    // Finishes the request in progress, if any, and then closes.
    void closeWhenIdle();

signals:
    void finished();

private:
    void onReadyRead();
    void onBytesWritten();
    void onTimeout();
    void processBuffer();
    void sendError(int status, const QByteArray& message);
    // Answers a request refused on its head; its body, if it comes, is
    // dropped as it arrives.
    void refuseHead(const HttpResponse& response);
    // Answers and closes: the write side first, then whatever the peer
    // still sends is read and dropped for a while, so that it sees the
    // answer instead of a reset.
    void refuse(const HttpResponse& response);
    void logLine(int status);
    void closeNow();
    void finishAnswer();
    void abortNow();
    void releaseBody();

    QTcpSocket* m_socket;
    RequestParser m_parser;
    HttpTimeouts m_timeouts;
    RequestHandler m_handler;
    HeadCheck m_checkHead;
    QByteArray m_buffer;
    qint64 m_discard = 0;  // body bytes of a refused request still to drop
    qint64 m_reserved = 0; // this connection's share of HttpCounters::bodyBytes
    HttpLimits m_limits;
    std::shared_ptr<HttpCounters> m_counters;
    QTimer* m_timer;
    bool m_busy = false;
    bool m_waitingForDrain = false; // the last answer is not yet taken by the peer
    bool m_lingering = false;
    bool m_closing = false;
    bool m_keepAlive = true;
    int m_versionMinor = 1;
    bool m_streaming = false;
    bool m_chunked = false;
    int m_streamStatus = 0;
    std::function<void()> m_peerGone;
    quint64 m_serial = 0;
    QByteArray m_logMethod;
    QByteArray m_logPath;
    QElapsedTimer m_started;
};

// One worker thread's share of the connections. The factory runs in the
// worker's thread and makes the handler that serves its requests.
class HttpWorker : public QObject {
    Q_OBJECT
public:
    using HandlerFactory = std::function<RequestHandlers(QObject* context)>;
    HttpWorker(HandlerFactory factory, HttpLimits limits, HttpTimeouts timeouts,
               std::shared_ptr<HttpCounters> counters);
    int connectionCount() const { return m_connections; }

public slots:
    void start();
    void takeSocket(qintptr descriptor);
    void drain();
    void cleanup();

signals:
    void drained();

private:
    HandlerFactory m_factory;
    HttpLimits m_limits;
    HttpTimeouts m_timeouts;
    std::shared_ptr<HttpCounters> m_counters;
    RequestHandlers m_handlers;
    std::unique_ptr<QObject> m_context;
    int m_connections = 0;
    bool m_draining = false;
    std::vector<QPointer<HttpConnection>> m_connectionsOpen;
};

class HttpServer : public QTcpServer {
    Q_OBJECT
public:
    HttpServer(int threads, HttpWorker::HandlerFactory factory, HttpLimits limits,
               HttpTimeouts timeouts, QObject* parent = nullptr);
    ~HttpServer() override;
    bool start(const QHostAddress& address, quint16 port);
    // Connections beyond this many get 503 and are closed at once.
    void setMaxConnections(int max) { m_maxConnections = std::max(1, max); }
    int openConnections() const { return m_counters->connections.load(); }
    // Stops accepting, lets requests in progress finish (up to graceMs),
    // then emits stopped().
    void stop(int graceMs);

signals:
    void stopped();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void finishStop();
    void refuseConnection(int fd);

    std::vector<QThread*> m_threads;
    std::vector<HttpWorker*> m_workers;
    std::shared_ptr<HttpCounters> m_counters = std::make_shared<HttpCounters>();
    int m_maxConnections = 1'000'000;
    bool m_refusing = false; // logged once per stretch of refusals
    QByteArray m_refusal;
    static constexpr int kMaxRefusedLingering = 64;
    int m_refusedLingering = 0;
    int m_lingerMs = 2000;
    size_t m_next = 0;
    int m_drainedCount = 0;
    bool m_stopping = false;
    bool m_stopped = false;
};

void logRequestLine(const QByteArray& method, const QByteArray& path, int status, double ms);
void setRequestLogging(bool on);
bool requestLoggingEnabled();

} // namespace quillora::server
