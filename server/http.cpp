#include "http.h"

#include <QDateTime>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace quillora::server {

namespace {

std::atomic<bool> g_logRequests{true};
std::mutex g_logMutex;

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView s) {
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (!isTokenChar(c))
            return false;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool headerHasToken(const QByteArray& value, QByteArrayView token) {
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

void setRequestLogging(bool on) {
    g_logRequests = on;
}

bool requestLoggingEnabled() {
    return g_logRequests;
}

void logRequestLine(const QByteArray& method, const QByteArray& path, int status, double ms) {
    if (!g_logRequests)
        return;
    // The path is cut so that one line stays one line of reasonable size;
    // control bytes cannot occur (the parser refuses them).
    const QByteArray time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    std::lock_guard lock(g_logMutex);
    std::fprintf(stderr, "%s request method=%s path=%s status=%d ms=%.2f\n", time.constData(),
                 method.constData(), path.left(512).constData(), status, ms);
}

QByteArray percentDecode(const QByteArray& in, bool plusIsBlank) {
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%' && i + 2 < in.size()) {
            const int hi = hexValue(in[i + 1]);
            const int lo = hexValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.append(plusIsBlank && c == '+' ? ' ' : c);
    }
    return out;
}

QByteArray HttpRequest::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

QList<QByteArray> HttpRequest::pathSegments() const {
    QList<QByteArray> segments = rawPath.split('/');
    if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst();
    for (QByteArray& s : segments)
        s = percentDecode(s);
    return segments;
}

QByteArray HttpRequest::queryValue(const QByteArray& name) const {
    if (rawQuery.isEmpty())
        return {};
    for (const QByteArray& pair : rawQuery.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = percentDecode(eq < 0 ? pair : pair.left(eq), true);
        if (key == name)
            return eq < 0 ? QByteArray("") : percentDecode(pair.mid(eq + 1), true);
    }
    return {};
}

HttpResponse HttpResponse::json(int status, const QByteArray& body) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 417:
        return "Expectation Failed";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

QByteArray serializeResponse(const HttpResponse& response, bool keepAlive) {
    return serializeHead(response, keepAlive) + response.body;
}

QByteArray serializeHead(const HttpResponse& response, bool keepAlive) {
    QByteArray out;
    out.reserve(160);
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) +
           "\r\n";
    if (!response.body.isEmpty() || response.status >= 200)
        out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    return out;
}

QByteArray serializeStreamHead(const HttpResponse& head, bool keepAlive, bool chunked) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(head.status) + ' ' + reasonPhrase(head.status) + "\r\n";
    out += "Content-Type: " + head.contentType + "\r\n";
    if (chunked)
        out += "Transfer-Encoding: chunked\r\n";
    for (const auto& [name, value] : head.headers)
        out += name + ": " + value + "\r\n";
    out += keepAlive && chunked ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    return out;
}

// ---------------------------------------------------------------- parser

RequestParser::Result RequestParser::fail(int status, const char* message) {
    m_errorStatus = status;
    m_errorMessage = message;
    return Result::Error;
}

RequestParser::Result RequestParser::parse(QByteArray& buffer) {
    if (m_errorStatus)
        return Result::Error;
    if (!m_inBody) {
        qsizetype skip = 0;
        while (skip < buffer.size() && (buffer[skip] == '\r' || buffer[skip] == '\n'))
            ++skip;
        if (skip)
            buffer.remove(0, skip);
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer.size() > m_limits.maxHeadBytes)
                return fail(431, "request head too large");
            return Result::NeedMore;
        }
        if (end + 4 > m_limits.maxHeadBytes)
            return fail(431, "request head too large");
        const QByteArray head = buffer.left(end);
        buffer.remove(0, end + 4);
        m_request = HttpRequest{};
        if (!parseHead(head))
            return Result::Error;
        m_inBody = true;
        return Result::HeadComplete;
    }
    if (buffer.size() < m_contentLength)
        return Result::NeedMore;
    if (buffer.size() == m_contentLength) {
        m_request.body = std::move(buffer); // the usual case: no copy of a large body
        buffer = QByteArray();
    } else {
        m_request.body = buffer.left(m_contentLength);
        buffer.remove(0, m_contentLength);
    }
    m_inBody = false;
    return Result::Complete;
}

bool RequestParser::parseHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    auto lineAt = [&](qsizetype i) {
        QByteArray l = lines[i];
        if (l.endsWith('\r'))
            l.chop(1);
        return l;
    };
    const QByteArray requestLine = lineAt(0);
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3) {
        fail(400, "malformed request line");
        return false;
    }
    m_request.method = parts[0];
    if (!isToken(m_request.method) || m_request.method.size() > 16) {
        fail(400, "malformed method");
        return false;
    }
    m_request.target = parts[1];
    if (m_request.target.size() > 8192) {
        fail(414, "request target too long");
        return false;
    }
    if (!m_request.target.startsWith('/')) {
        fail(400, "request target must be an absolute path");
        return false;
    }
    for (char c : m_request.target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) {
            fail(400, "request target holds a byte that must be percent-encoded");
            return false;
        }
    }
    if (parts[2] == "HTTP/1.1")
        m_request.versionMinor = 1;
    else if (parts[2] == "HTTP/1.0")
        m_request.versionMinor = 0;
    else if (parts[2].startsWith("HTTP/")) {
        fail(505, "only HTTP/1.0 and HTTP/1.1 are served");
        return false;
    } else {
        fail(400, "malformed request line");
        return false;
    }
    const qsizetype q = m_request.target.indexOf('?');
    m_request.rawPath = q < 0 ? m_request.target : m_request.target.left(q);
    m_request.rawQuery = q < 0 ? QByteArray() : m_request.target.mid(q + 1);
    const qsizetype hash = m_request.rawQuery.indexOf('#');
    if (hash >= 0)
        m_request.rawQuery.truncate(hash);

    bool haveLength = false;
    m_contentLength = 0;
    if (lines.size() - 1 > m_limits.maxHeaders) {
        fail(431, "too many header fields");
        return false;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lineAt(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
            fail(400, "malformed header field");
            return false;
        }
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        for (char c : value) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f) {
                fail(400, "control character in a header field");
                return false;
            }
        }
        if (name == "content-length") {
            bool ok = !value.isEmpty() && value.size() <= 18;
            for (char c : value)
                ok = ok && c >= '0' && c <= '9';
            const qint64 length = ok ? value.toLongLong(&ok) : -1;
            if (!ok || (haveLength && length != m_contentLength)) {
                fail(400, "invalid Content-Length");
                return false;
            }
            haveLength = true;
            m_contentLength = length;
        } else if (name == "transfer-encoding") {
            fail(501, "chunked request bodies are not supported; send Content-Length");
            return false;
        }
        m_request.headers.append({name, value});
    }
    const QByteArray connection = m_request.header("connection");
    m_request.keepAlive = m_request.versionMinor == 1 ? !headerHasToken(connection, "close")
                                                      : headerHasToken(connection, "keep-alive");
    const QByteArray expect = m_request.header("expect");
    if (!expect.isEmpty()) {
        if (expect.compare("100-continue", Qt::CaseInsensitive) != 0) {
            fail(417, "unsupported expectation");
            return false;
        }
        m_request.expectContinue = m_request.versionMinor == 1;
    }
    if (m_contentLength > m_limits.maxBodyBytes) {
        fail(413, "request body too large");
        return false;
    }
    return true;
}

HttpRequest RequestParser::takeRequest() {
    return std::move(m_request);
}

// ---------------------------------------------------------------- responder

HttpResponder::HttpResponder(QPointer<HttpConnection> connection, quint64 serial)
    : m_connection(std::move(connection))
    , m_serial(serial)
    , m_state(State::Pending) {}

HttpResponder::HttpResponder(HttpResponder&& other) noexcept
    : m_connection(std::move(other.m_connection))
    , m_serial(other.m_serial)
    , m_state(std::exchange(other.m_state, State::Done)) {}

HttpResponder& HttpResponder::operator=(HttpResponder&& other) noexcept {
    if (this != &other) {
        abandon();
        m_connection = std::move(other.m_connection);
        m_serial = other.m_serial;
        m_state = std::exchange(other.m_state, State::Done);
    }
    return *this;
}

HttpResponder::~HttpResponder() {
    abandon();
}

void HttpResponder::abandon() {
    const State state = std::exchange(m_state, State::Done);
    if (!m_connection)
        return;
    if (state == State::Pending)
        m_connection->sendResponse(m_serial,
                                   HttpResponse::json(500, R"({"error":"internal error"})"));
    else if (state == State::Streaming)
        m_connection->endStream(m_serial, false);
}

void HttpResponder::send(HttpResponse response) {
    if (m_state != State::Pending)
        return;
    m_state = State::Done;
    if (m_connection)
        m_connection->sendResponse(m_serial, std::move(response));
}

void HttpResponder::startStream(const HttpResponse& head) {
    if (m_state != State::Pending)
        return;
    m_state =
        m_connection && m_connection->startStream(m_serial, head) ? State::Streaming : State::Done;
}

void HttpResponder::write(const QByteArray& piece) {
    if (m_state == State::Streaming && m_connection)
        m_connection->writePiece(m_serial, piece);
}

void HttpResponder::end() {
    if (m_state != State::Streaming)
        return;
    m_state = State::Done;
    if (m_connection)
        m_connection->endStream(m_serial, true);
}

void HttpResponder::onPeerGone(std::function<void()> handler) {
    if (m_state == State::Done)
        return;
    if (!m_connection || !m_connection->setPeerGoneHandler(m_serial, handler))
        handler();
}

// ---------------------------------------------------------------- connection

HttpConnection::HttpConnection(QTcpSocket* socket, HttpLimits limits, HttpTimeouts timeouts,
                               RequestHandlers handlers, std::shared_ptr<HttpCounters> counters,
                               QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_parser(limits)
    , m_timeouts(timeouts)
    , m_handler(std::move(handlers.handle))
    , m_checkHead(std::move(handlers.checkHead))
    , m_limits(limits)
    , m_counters(std::move(counters))
    , m_timer(new QTimer(this)) {
    m_socket->setParent(this);
    // Qt reads no further ahead than this; beyond, the peer's bytes wait in
    // the kernel and TCP flow control slows it down.
    m_socket->setReadBufferSize(limits.socketReadBytes);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::closeNow);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError || !m_busy)
            closeNow();
    });
    m_timer->start(m_timeouts.idleMs);
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() {
    releaseBody();
}

void HttpConnection::releaseBody() {
    if (m_reserved > 0)
        m_counters->bodyBytes.fetch_sub(m_reserved);
    m_reserved = 0;
}

void HttpConnection::onReadyRead() {
    if (m_lingering) {
        m_socket->skip(m_socket->bytesAvailable());
        return;
    }
    // While an answer is being made or waits for the peer to take it,
    // nothing more is read (see processBuffer).
    if (m_busy || m_waitingForDrain || m_closing)
        return;
    processBuffer();
}

void HttpConnection::onBytesWritten() {
    if (m_socket->bytesToWrite() > 0) {
        if (m_waitingForDrain || m_streaming)
            m_timer->start(m_timeouts.idleMs); // the peer is taking it, slowly
        return;
    }
    if (m_streaming) {
        m_timer->stop(); // all taken; the stream goes on
        return;
    }
    if (m_lingering) {
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        return;
    }
    if (m_waitingForDrain) {
        m_waitingForDrain = false;
        m_timer->stop();
        processBuffer();
    }
}

void HttpConnection::onTimeout() {
    if (m_lingering || m_waitingForDrain || m_streaming) {
        // The rest of a refused request, or a peer that does not take its
        // answer: either way the connection ends here (for a stream, as if
        // the peer had gone).
        abortNow();
        return;
    }
    if (m_busy)
        return;
    if (!m_buffer.isEmpty() || m_parser.inBody() || m_discard > 0)
        sendError(408, "request not completed in time");
    else
        closeNow();
}

void HttpConnection::processBuffer() {
    while (!m_busy && !m_waitingForDrain && !m_closing &&
           m_socket->state() == QAbstractSocket::ConnectedState) {
        if (m_discard > 0) {
            if (!m_buffer.isEmpty()) {
                const qint64 n = std::min<qint64>(m_buffer.size(), m_discard);
                m_buffer.remove(0, n);
                m_discard -= n;
            } else if (m_socket->bytesAvailable() > 0) {
                m_discard -= m_socket->skip(std::min(m_socket->bytesAvailable(), m_discard));
            } else {
                if (!m_timer->isActive() || m_timer->interval() != m_timeouts.requestMs)
                    m_timer->start(m_timeouts.requestMs);
                return;
            }
            continue;
        }
        if (m_buffer.isEmpty() && !m_parser.inBody()) {
            if (m_socket->bytesAvailable() > 0) {
                m_buffer += m_socket->readAll();
                continue;
            }
            m_timer->start(m_timeouts.idleMs);
            return;
        }
        const RequestParser::Result r = m_parser.parse(m_buffer);
        switch (r) {
        case RequestParser::Result::NeedMore:
            if (m_socket->bytesAvailable() > 0) {
                m_buffer += m_socket->readAll();
                continue;
            }
            if (!m_timer->isActive() || m_timer->interval() != m_timeouts.requestMs)
                m_timer->start(m_timeouts.requestMs);
            return;
        case RequestParser::Result::Error: {
            const RequestParser& p = m_parser;
            m_logMethod = "-";
            m_logPath = "-";
            m_started.start();
            sendError(p.errorStatus(), p.errorMessage());
            return;
        }
        case RequestParser::Result::HeadComplete:
            m_started.start();
            if (m_parser.contentLength() > 0 && m_checkHead) {
                HttpRequest& head = m_parser.head();
                head.peer = m_socket->peerAddress();
                if (std::optional<HttpResponse> refusal = m_checkHead(head)) {
                    m_logMethod = head.method;
                    m_logPath = head.rawPath;
                    refuseHead(*refusal);
                    continue;
                }
            }
            if (const qint64 length = m_parser.contentLength(); length > 0) {
                // Bodies held while they arrive are bounded over all
                // connections, not only one by one.
                if (m_counters->bodyBytes.fetch_add(length) + length > m_limits.maxBodiesInMemory) {
                    m_counters->bodyBytes.fetch_sub(length);
                    HttpResponse busy = HttpResponse::json(
                        503, R"({"error":"the server is receiving too much at once; try again"})");
                    busy.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
                    m_logMethod = m_parser.head().method;
                    m_logPath = m_parser.head().rawPath;
                    refuseHead(busy);
                    continue;
                }
                m_reserved = length;
            }
            if (m_parser.expectsContinue() && m_parser.contentLength() > m_buffer.size())
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            continue;
        case RequestParser::Result::Complete: {
            m_timer->stop();
            releaseBody();
            HttpRequest request = m_parser.takeRequest();
            request.peer = m_socket->peerAddress();
            m_keepAlive = request.keepAlive;
            m_versionMinor = request.versionMinor;
            m_logMethod = request.method;
            m_logPath = request.rawPath;
            if (!m_started.isValid())
                m_started.start();
            // A large body leaves a large buffer behind; an idle connection
            // should not keep it.
            if (m_buffer.capacity() > 2 * m_socket->readBufferSize())
                m_buffer.squeeze();
            m_busy = true;
            ++m_serial;
            m_handler(std::move(request), HttpResponder(QPointer<HttpConnection>(this), m_serial));
            continue;
        }
        }
    }
}

void HttpConnection::logLine(int status) {
    const double ms = m_started.isValid() ? m_started.nsecsElapsed() / 1e6 : 0.0;
    logRequestLine(m_logMethod, m_logPath, status, ms);
    m_started.invalidate();
}

void HttpConnection::sendResponse(quint64 serial, HttpResponse response) {
    if (serial != m_serial || !m_busy || m_streaming)
        return;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_busy = false;
        m_peerGone = nullptr;
        return;
    }
    m_keepAlive = m_keepAlive && !m_closing && !response.closeAfter;
    m_socket->write(serializeHead(response, m_keepAlive));
    m_socket->write(response.body); // shared with the socket's buffer, not copied
    logLine(response.status);
    finishAnswer();
}

bool HttpConnection::startStream(quint64 serial, const HttpResponse& head) {
    if (serial != m_serial || !m_busy || m_streaming ||
        m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // Without chunked encoding (HTTP/1.0) the body ends with the connection.
    m_chunked = m_versionMinor == 1;
    m_keepAlive = m_keepAlive && m_chunked && !m_closing && !head.closeAfter;
    m_streaming = true;
    m_streamStatus = head.status;
    m_socket->write(serializeStreamHead(head, m_keepAlive, m_chunked));
    m_socket->flush();
    return true;
}

void HttpConnection::writePiece(quint64 serial, const QByteArray& piece) {
    if (serial != m_serial || !m_streaming || piece.isEmpty() ||
        m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_chunked)
        m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    else
        m_socket->write(piece);
    m_socket->flush();
    const qint64 backlog = m_socket->bytesToWrite();
    if (backlog > m_limits.maxStreamBacklogBytes) {
        // The peer has stopped taking the answer: the stream ends here as if
        // it had gone, rather than piling up what it does not read.
        abortNow();
        return;
    }
    // A peer that takes nothing for the idle time is gone (see onTimeout).
    if (backlog > 0 && !m_timer->isActive())
        m_timer->start(m_timeouts.idleMs);
}

void HttpConnection::endStream(quint64 serial, bool complete) {
    if (serial != m_serial || !m_streaming)
        return;
    m_streaming = false;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_busy = false;
        m_peerGone = nullptr;
        return;
    }
    logLine(m_streamStatus);
    if (!complete) {
        // The body broke off: cutting the connection is the only way to tell
        // the client that what it has is not the whole answer.
        m_busy = false;
        m_peerGone = nullptr;
        abortNow();
        return;
    }
    if (m_chunked)
        m_socket->write("0\r\n\r\n");
    finishAnswer();
}

void HttpConnection::finishAnswer() {
    m_busy = false;
    m_peerGone = nullptr;
    m_timer->stop();
    if (!m_keepAlive) {
        m_closing = true;
        m_socket->disconnectFromHost();
        return;
    }
    // Hand as much as the kernel takes now; what it does not take yet is
    // the one answer this connection may hold, and no further request is
    // read until the peer has taken it.
    m_socket->flush();
    if (m_socket->bytesToWrite() > 0) {
        m_waitingForDrain = true;
        m_timer->start(m_timeouts.idleMs);
        return;
    }
    // Answers given from inside the handler return to processBuffer's loop;
    // answers given later pick up any request that was sent meanwhile.
    QMetaObject::invokeMethod(this, &HttpConnection::processBuffer, Qt::QueuedConnection);
}

bool HttpConnection::setPeerGoneHandler(quint64 serial, std::function<void()> handler) {
    if (serial != m_serial || !m_busy || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    m_peerGone = std::move(handler);
    return true;
}

void HttpConnection::sendError(int status, const QByteArray& message) {
    // The connection is closed because the rest of the stream cannot be
    // trusted.
    refuse(HttpResponse::json(status, "{\"error\":\"" + message + "\"}")); // messages are literals
}

void HttpConnection::refuseHead(const HttpResponse& response) {
    const HttpRequest& head = m_parser.head();
    // A client waiting for "100 Continue" may or may not send its body
    // now, so the stream cannot go on; likewise for a body too large to be
    // worth dropping byte by byte.
    if (head.expectContinue || !head.keepAlive || response.status == 413 ||
        m_parser.contentLength() > m_limits.maxBodyBytes) {
        refuse(response);
        return;
    }
    m_discard = m_parser.contentLength();
    m_parser.skipBody();
    m_socket->write(serializeResponse(response, true));
    logLine(response.status);
    m_socket->flush();
    if (m_socket->bytesToWrite() > 0) {
        m_waitingForDrain = true;
        m_timer->start(m_timeouts.idleMs);
    }
}

void HttpConnection::refuse(const HttpResponse& response) {
    m_socket->write(serializeResponse(response, false));
    logLine(response.status);
    m_closing = true;
    m_lingering = true;
    m_busy = false;
    m_waitingForDrain = false;
    m_buffer = QByteArray();
    m_timer->start(m_timeouts.lingerMs);
    m_socket->flush();
    if (m_socket->bytesToWrite() == 0)
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_socket->skip(m_socket->bytesAvailable());
}

void HttpConnection::closeWhenIdle() {
    m_closing = true;
    if (!m_busy) {
        m_timer->stop();
        m_socket->disconnectFromHost();
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            closeNow();
    }
}

void HttpConnection::abortNow() {
    m_socket->abort();
    closeNow();
}

void HttpConnection::closeNow() {
    if (m_timer)
        m_timer->stop();
    if (m_socket->state() != QAbstractSocket::UnconnectedState && !m_closing)
        m_socket->abort();
    if (m_busy) {
        // The client went away before its answer was complete ("499" as
        // proxies log it).
        logLine(499);
        m_streaming = false;
        m_busy = false;
        if (auto handler = std::exchange(m_peerGone, nullptr))
            handler();
    }
    if (!property("finishedSent").toBool()) {
        setProperty("finishedSent", true);
        emit finished();
        deleteLater();
    }
}

// ---------------------------------------------------------------- workers

HttpWorker::HttpWorker(HandlerFactory factory, HttpLimits limits, HttpTimeouts timeouts,
                       std::shared_ptr<HttpCounters> counters)
    : m_factory(std::move(factory))
    , m_limits(limits)
    , m_timeouts(timeouts)
    , m_counters(std::move(counters)) {}

void HttpWorker::start() {
    m_context = std::make_unique<QObject>();
    m_handlers = m_factory(m_context.get());
}

void HttpWorker::takeSocket(qintptr descriptor) {
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        m_counters->connections.fetch_sub(1);
        return;
    }
    if (m_draining) {
        socket->abort();
        delete socket;
        m_counters->connections.fetch_sub(1);
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto* connection =
        new HttpConnection(socket, m_limits, m_timeouts, m_handlers, m_counters, this);
    ++m_connections;
    m_connectionsOpen.push_back(connection);
    connect(connection, &HttpConnection::finished, this, [this] {
        --m_connections;
        m_counters->connections.fetch_sub(1);
        std::erase_if(m_connectionsOpen,
                      [](const QPointer<HttpConnection>& p) { return p.isNull(); });
        if (m_draining && m_connections == 0)
            emit drained();
    });
}

void HttpWorker::drain() {
    m_draining = true;
    const auto open = m_connectionsOpen;
    for (const QPointer<HttpConnection>& c : open)
        if (c)
            c->closeWhenIdle();
    if (m_connections == 0)
        emit drained();
}

void HttpWorker::cleanup() {
    for (const QPointer<HttpConnection>& c : m_connectionsOpen)
        delete c.data();
    m_connectionsOpen.clear();
    m_handlers = {};
    m_context.reset();
}

HttpServer::HttpServer(int threads, HttpWorker::HandlerFactory factory, HttpLimits limits,
                       HttpTimeouts timeouts, QObject* parent)
    : QTcpServer(parent) {
    HttpResponse busy = HttpResponse::json(503, R"({"error":"too many connections; try again"})");
    busy.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
    m_refusal = serializeResponse(busy, false);
    // A burst of new connections waits in the kernel rather than being
    // dropped while the accepting thread catches up.
    setListenBacklogSize(1024);
    m_lingerMs = timeouts.lingerMs;
    threads = std::max(1, threads);
    for (int i = 0; i < threads; ++i) {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("http-worker-%1").arg(i));
        auto* worker = new HttpWorker(factory, limits, timeouts, m_counters);
        worker->moveToThread(thread);
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        connect(worker, &HttpWorker::drained, this, [this] {
            if (++m_drainedCount == int(m_workers.size()))
                finishStop();
        });
        thread->start();
        QMetaObject::invokeMethod(worker, &HttpWorker::start, Qt::BlockingQueuedConnection);
        m_threads.push_back(thread);
        m_workers.push_back(worker);
    }
}

HttpServer::~HttpServer() {
    close();
    finishStop();
    for (QThread* t : m_threads)
        delete t;
}

bool HttpServer::start(const QHostAddress& address, quint16 port) {
    return listen(address, port);
}

void HttpServer::incomingConnection(qintptr descriptor) {
    if (m_stopping) {
        ::close(int(descriptor));
        return;
    }
    if (m_counters->connections.load() >= m_maxConnections) {
        if (!m_refusing)
            std::fprintf(stderr, "quillora-server: %d connections open; new ones get 503\n",
                         m_maxConnections);
        m_refusing = true;
        refuseConnection(int(descriptor));
        return;
    }
    m_refusing = false;
    m_counters->connections.fetch_add(1);
    HttpWorker* worker = m_workers[m_next++ % m_workers.size()];
    QMetaObject::invokeMethod(
        worker, [worker, descriptor] { worker->takeSocket(descriptor); }, Qt::QueuedConnection);
}

void HttpServer::refuseConnection(int fd) {
    [[maybe_unused]] const auto sent =
        ::send(fd, m_refusal.constData(), size_t(m_refusal.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // Closed at once, the socket would answer the request that is still on
    // its way with a reset, and the peer might lose the 503 with it; a few
    // are kept open a moment to read and drop it.
    if (m_refusedLingering >= kMaxRefusedLingering) {
        ::close(fd);
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        delete socket;
        ::close(fd);
        return;
    }
    ++m_refusedLingering;
    connect(socket, &QObject::destroyed, this, [this] { --m_refusedLingering; });
    connect(socket, &QTcpSocket::readyRead, socket,
            [socket] { socket->skip(socket->bytesAvailable()); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(m_lingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void HttpServer::stop(int graceMs) {
    if (m_stopping)
        return;
    m_stopping = true;
    close();
    for (HttpWorker* w : m_workers)
        QMetaObject::invokeMethod(w, &HttpWorker::drain, Qt::QueuedConnection);
    QTimer::singleShot(graceMs, this, &HttpServer::finishStop);
}

void HttpServer::finishStop() {
    if (m_stopped)
        return;
    m_stopped = true;
    for (HttpWorker* w : m_workers)
        QMetaObject::invokeMethod(w, &HttpWorker::cleanup, Qt::BlockingQueuedConnection);
    for (QThread* t : m_threads) {
        t->quit();
        t->wait();
    }
    emit stopped();
}

} // namespace quillora::server
