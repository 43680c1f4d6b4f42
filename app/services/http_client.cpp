#include "services/http_client.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

constexpr qint64 maxHeadBytes = 64 * 1024;

// ---------------------------------------------------------------------------------------
// URL handling

struct Target {
    bool tls = false;
    QString host; // without brackets, ACE form
    quint16 port = 0;
    QByteArray hostField; // value of the Host header
    QByteArray path;      // request target: path and query
};

bool isRequestTargetByte(unsigned char b) {
    if (b <= 0x20 || b >= 0x7F)
        return false;
    switch (b) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
    case '#':
        return false;
    default:
        return true;
    }
}

std::optional<Target> parseUrl(const QString& url, QString* error) {
    Target target;
    qsizetype rest = 0;
    if (url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        rest = 7;
    } else if (url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        rest = 8;
        target.tls = true;
    } else {
        *error = QStringLiteral("The URL \"%1\" is not an http or https URL.").arg(url);
        return std::nullopt;
    }
    qsizetype end = rest;
    while (end < url.size() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#')
        ++end;
    const QString authority = url.mid(rest, end - rest);
    QString pathAndQuery = url.mid(end);
    if (const qsizetype hash = pathAndQuery.indexOf(u'#'); hash >= 0)
        pathAndQuery.truncate(hash);

    if (authority.contains(u'@')) {
        *error = QStringLiteral("URLs with user information are not supported.");
        return std::nullopt;
    }
    QString host = authority;
    QString portText;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0) {
            *error = QStringLiteral("The URL's host is malformed.");
            return std::nullopt;
        }
        host = authority.mid(1, close - 1);
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':')) {
                *error = QStringLiteral("The URL's host is malformed.");
                return std::nullopt;
            }
            portText = after.mid(1);
        }
    } else if (const qsizetype colon = authority.lastIndexOf(u':'); colon >= 0) {
        host = authority.left(colon);
        portText = authority.mid(colon + 1);
    }
    int port = target.tls ? 443 : 80;
    if (!portText.isEmpty()) {
        bool ok = false;
        port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535 || !portText.front().isDigit()) {
            *error = QStringLiteral("The URL's port \"%1\" is not valid.").arg(portText);
            return std::nullopt;
        }
    }
    const QByteArray ace = QUrl::toAce(host);
    if (host.isEmpty() || ace.isEmpty()) {
        *error = QStringLiteral("The URL \"%1\" has no valid host.").arg(url);
        return std::nullopt;
    }
    target.host = QString::fromLatin1(ace);
    target.port = static_cast<quint16>(port);
    const bool ipv6 = authority.startsWith(u'[');
    target.hostField = ipv6 ? "[" + ace + "]" : ace;
    if (port != (target.tls ? 443 : 80))
        target.hostField += ':' + QByteArray::number(port);

    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray raw = pathAndQuery.toUtf8();
    if (raw.isEmpty() || raw.front() != '/')
        target.path = "/";
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (isRequestTargetByte(b)) {
            target.path += c;
        } else {
            target.path += '%';
            target.path += hex[b >> 4];
            target.path += hex[b & 0xF];
        }
    }
    return target;
}

bool isTokenChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isValidHeader(const QByteArray& name, const QByteArray& value) {
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenChar))
        return false;
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

QByteArray headerValue(const HttpHeaders& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// ---------------------------------------------------------------------------------------
// Answer parsing

class ResponseParser {
public:
    enum class Status { NeedMore, Done, Failed };

    explicit ResponseParser(qint64 maxBytes)
        : m_maxBytes(maxBytes) {}

    Status feed(const QByteArray& data) {
        m_total += data.size();
        if (m_total > m_maxBytes)
            return fail(QStringLiteral("The answer is larger than %1 bytes.").arg(m_maxBytes));
        m_buffer += data;
        return advance();
    }

    // The peer closed the connection: a close-delimited body ends here.
    Status finishAtEof() {
        if (m_state == State::Done)
            return Status::Done;
        if (m_state == State::Body && m_framing == Framing::UntilClose) {
            m_body += m_buffer;
            m_buffer.clear();
            m_state = State::Done;
            return Status::Done;
        }
        return Status::NeedMore;
    }

    bool started() const { return m_total > 0; }
    const QString& error() const { return m_error; }
    HttpResponse takeResponse(QByteArray* body) {
        *body = std::move(m_body);
        return std::move(m_response);
    }

private:
    enum class State { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };
    enum class Framing { None, Length, Chunked, UntilClose };

    Status fail(const QString& message) {
        m_error = message;
        return Status::Failed;
    }

    // One line without its line ending, or nullopt when it is not complete yet.
    std::optional<QByteArray> takeLine() {
        const qsizetype nl = m_buffer.indexOf('\n');
        if (nl < 0)
            return std::nullopt;
        QByteArray line = m_buffer.left(nl);
        m_buffer.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    }

    Status advance() {
        for (;;) {
            switch (m_state) {
            case State::StatusLine:
            case State::Headers:
            case State::Trailers: {
                std::optional<QByteArray> line = takeLine();
                if (!line) {
                    if (m_state != State::Trailers && m_headBytes + m_buffer.size() > maxHeadBytes)
                        return fail(QStringLiteral("The answer's header is too large."));
                    return Status::NeedMore;
                }
                m_headBytes += line->size() + 2;
                if (m_state != State::Trailers && m_headBytes > maxHeadBytes)
                    return fail(QStringLiteral("The answer's header is too large."));
                if (m_state == State::StatusLine) {
                    if (Status s = parseStatusLine(*line); s != Status::NeedMore)
                        return s;
                } else if (m_state == State::Headers) {
                    if (line->isEmpty()) {
                        if (Status s = endOfHead(); s == Status::Failed)
                            return s;
                    } else if (Status s = parseHeader(*line); s == Status::Failed) {
                        return s;
                    }
                } else if (line->isEmpty()) {
                    m_state = State::Done;
                }
                break;
            }
            case State::Body:
                if (m_framing == Framing::Length) {
                    const qint64 take = std::min<qint64>(m_remaining, m_buffer.size());
                    m_body += m_buffer.left(take);
                    m_buffer.remove(0, take);
                    m_remaining -= take;
                    if (m_remaining == 0)
                        m_state = State::Done;
                    else
                        return Status::NeedMore;
                } else { // until close
                    m_body += m_buffer;
                    m_buffer.clear();
                    return Status::NeedMore;
                }
                break;
            case State::ChunkSize: {
                std::optional<QByteArray> line = takeLine();
                if (!line) {
                    if (m_buffer.size() > 1024)
                        return fail(QStringLiteral("The answer's chunk framing is malformed."));
                    return Status::NeedMore;
                }
                QByteArray sizeText = line->trimmed();
                if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0)
                    sizeText = sizeText.left(semi).trimmed();
                bool ok = false;
                const qint64 size = sizeText.toLongLong(&ok, 16);
                if (!ok || size < 0 || sizeText.isEmpty() || sizeText.size() > 15)
                    return fail(QStringLiteral("The answer's chunk framing is malformed."));
                if (size == 0) {
                    m_state = State::Trailers;
                } else {
                    m_remaining = size;
                    m_state = State::ChunkData;
                }
                break;
            }
            case State::ChunkData: {
                const qint64 take = std::min<qint64>(m_remaining, m_buffer.size());
                m_body += m_buffer.left(take);
                m_buffer.remove(0, take);
                m_remaining -= take;
                if (m_remaining > 0)
                    return Status::NeedMore;
                m_state = State::ChunkEnd;
                break;
            }
            case State::ChunkEnd: {
                std::optional<QByteArray> line = takeLine();
                if (!line)
                    return m_buffer.size() > 2
                               ? fail(QStringLiteral("The answer's chunk framing is malformed."))
                               : Status::NeedMore;
                if (!line->isEmpty())
                    return fail(QStringLiteral("The answer's chunk framing is malformed."));
                m_state = State::ChunkSize;
                break;
            }
            case State::Done:
                return Status::Done;
            }
        }
    }

    Status parseStatusLine(const QByteArray& line) {
        // HTTP/1.x SP 3DIGIT [SP reason]
        if (line.isEmpty())
            return Status::NeedMore; // stray blank line before the status line
        if (!line.startsWith("HTTP/1.") || line.size() < 12 || line[8] != ' ')
            return fail(QStringLiteral("The server's answer is not an HTTP/1.1 answer."));
        bool ok = false;
        const int status = line.mid(9, 3).toInt(&ok);
        if (!ok || status < 100 || status > 999 || (line.size() > 12 && line[12] != ' '))
            return fail(QStringLiteral("The server's answer has a malformed status line."));
        m_response = HttpResponse();
        m_response.statusCode = status;
        m_response.reasonPhrase = QString::fromUtf8(line.mid(13));
        m_state = State::Headers;
        return Status::NeedMore;
    }

    Status parseHeader(const QByteArray& line) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return fail(QStringLiteral("The server's answer has a malformed header line."));
        m_response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        return Status::NeedMore;
    }

    Status endOfHead() {
        const int status = m_response.statusCode;
        if (status >= 100 && status < 200) { // interim answer: the real one follows
            m_state = State::StatusLine;
            return Status::NeedMore;
        }
        const QByteArray transferEncoding =
            headerValue(m_response.headers, "Transfer-Encoding").toLower();
        qint64 length = -1;
        bool sawLength = false;
        for (const auto& [name, value] : m_response.headers) {
            if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
                continue;
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            if (!ok || n < 0 || (sawLength && n != length))
                return fail(QStringLiteral("The answer's Content-Length is not valid."));
            length = n;
            sawLength = true;
        }
        if (status == 204 || status == 304) {
            m_framing = Framing::None;
            m_state = State::Done;
        } else if (!transferEncoding.isEmpty() && transferEncoding.trimmed().endsWith("chunked")) {
            m_framing = Framing::Chunked;
            m_state = State::ChunkSize;
        } else if (sawLength) {
            if (length > m_maxBytes)
                return fail(QStringLiteral("The answer is larger than %1 bytes.").arg(m_maxBytes));
            m_framing = Framing::Length;
            m_remaining = length;
            m_state = length == 0 ? State::Done : State::Body;
        } else {
            m_framing = Framing::UntilClose;
            m_state = State::Body;
        }
        return Status::NeedMore;
    }

    qint64 m_maxBytes;
    qint64 m_total = 0;
    qint64 m_headBytes = 0;
    qint64 m_remaining = 0;
    State m_state = State::StatusLine;
    Framing m_framing = Framing::None;
    QByteArray m_buffer;
    QByteArray m_body;
    HttpResponse m_response;
    QString m_error;
};

QString decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes); // malformed sequences become U+FFFD
}

// Parses any JSON value, scalars included (QJsonDocument takes only arrays and objects).
std::optional<QJsonValue> parseJsonValue(const QByteArray& bytes, QString* error) {
    if (bytes.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Null);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + bytes + "]", &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("not one value");
        return std::nullopt;
    }
    return doc.array().at(0);
}

// Decodes the body and sorts the answer into success and bad response.
Result<HttpResponse> decodeAnswer(HttpResponse response, const QByteArray& raw) {
    const bool ok = response.statusCode >= 200 && response.statusCode <= 299;
    response.bodyIsJson = isJsonContentType(headerValue(response.headers, "Content-Type"));
    if (response.bodyIsJson) {
        QString jsonError;
        if (std::optional<QJsonValue> value = parseJsonValue(raw, &jsonError)) {
            response.body = *value;
        } else if (ok) {
            return RequestError::other(
                QStringLiteral("The answer's JSON body could not be decoded (%1).").arg(jsonError));
        } else {
            response.bodyIsJson = false;
            response.body = decodeUtf8(raw);
        }
    } else {
        response.body = decodeUtf8(raw);
    }
    if (!ok)
        return RequestError::badResponse(response.statusCode, response.reasonPhrase, response.body);
    return response;
}

} // namespace

bool isJsonContentType(const QByteArray& contentType) {
    QByteArray type = contentType;
    if (const qsizetype semi = type.indexOf(';'); semi >= 0)
        type.truncate(semi);
    type = type.trimmed().toLower();
    if (type == "application/json" || type == "text/json")
        return true;
    const qsizetype slash = type.indexOf('/');
    return slash > 0 && type.endsWith("+json") && type.size() - slash - 1 > 5;
}

QByteArray HttpResponse::header(const QByteArray& name) const {
    return headerValue(headers, name);
}

// ---------------------------------------------------------------------------------------
// One request on its own connection.

namespace http_detail {

class HttpExchange : public QObject {
public:
    HttpExchange(HttpClient* client, HttpRequest request, HttpClient::Callback done)
        : QObject(client)
        , m_client(client)
        , m_request(std::move(request))
        , m_done(std::move(done))
        , m_parser(client->maxResponseBytes()) {
        client->m_inFlight.append(this);
    }

    // The owning client is going away: run on, but call nobody back.
    void orphan() {
        m_done = nullptr;
        m_client = nullptr;
        setParent(QCoreApplication::instance());
    }

    void start() {
        QString urlError;
        const std::optional<Target> target = parseUrl(m_request.url, &urlError);
        if (!target)
            return failLater(RequestError::other(urlError));
        for (const auto& [name, value] : m_request.headers)
            if (!isValidHeader(name, value))
                return failLater(RequestError::other(
                    QStringLiteral("The request header \"%1\" has an invalid name or value.")
                        .arg(QString::fromLatin1(name))));
        if (m_request.method.isEmpty() ||
            !std::all_of(m_request.method.begin(), m_request.method.end(), isTokenChar))
            return failLater(RequestError::other(QStringLiteral("The request method is invalid.")));

        m_wire = m_request.method + ' ' + target->path + " HTTP/1.1\r\nHost: " + target->hostField +
                 "\r\n";
        for (const auto& [name, value] : m_request.headers)
            m_wire += name + ": " + value + "\r\n";
        if (m_request.body)
            m_wire += "Content-Length: " + QByteArray::number(m_request.body->size()) + "\r\n";
        m_wire += "Connection: close\r\n\r\n";
        if (m_request.body)
            m_wire += *m_request.body;

        if (m_request.sendTimeout)
            armTimer(m_sendTimer, *m_request.sendTimeout, RequestError::Kind::SendTimeout);
        if (m_request.receiveTimeout)
            armTimer(m_receiveTimer, *m_request.receiveTimeout, RequestError::Kind::ReceiveTimeout);

        if (target->tls) {
            if (!QSslSocket::supportsSsl())
                return failLater(connectionError(QStringLiteral(
                    "TLS is not available on this system, so https cannot be used.")));
            auto* ssl = new QSslSocket(this);
            m_socket = ssl;
            connectSignals();
            connect(ssl, &QSslSocket::encrypted, this, &HttpExchange::onConnected);
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, &HttpExchange::onBytesWritten);
            connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
                QStringList texts;
                for (const QSslError& e : errors)
                    texts << e.errorString();
                m_tlsError = texts.join(QStringLiteral("; "));
            });
            ssl->connectToHostEncrypted(target->host, target->port);
        } else {
            m_socket = new QTcpSocket(this);
            connectSignals();
            connect(m_socket, &QTcpSocket::connected, this, &HttpExchange::onConnected);
            m_socket->connectToHost(target->host, target->port);
        }
        m_host = target->host;
    }

private:
    enum class Phase { Connecting, Sending, Receiving, Done };

    static RequestError connectionError(const QString& message) {
        RequestError error;
        error.kind = RequestError::Kind::ConnectionError;
        error.message = message;
        return error;
    }

    void armTimer(QTimer& timer, std::chrono::milliseconds duration, RequestError::Kind kind) {
        timer.setSingleShot(true);
        timer.setInterval(duration);
        connect(&timer, &QTimer::timeout, this, [this, kind, duration] {
            RequestError error;
            error.kind = kind;
            error.message =
                kind == RequestError::Kind::SendTimeout
                    ? QStringLiteral("Sending the request stalled for more than %1 ms.")
                          .arg(duration.count())
                    : QStringLiteral("The answer did not arrive, or stalled, for more than %1 ms.")
                          .arg(duration.count());
            finish(std::move(error));
        });
    }

    void connectSignals() {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(m_socket, &QAbstractSocket::bytesWritten, this, &HttpExchange::onBytesWritten);
        connect(m_socket, &QAbstractSocket::readyRead, this, &HttpExchange::onReadyRead);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onSocketError);
        connect(m_socket, &QAbstractSocket::disconnected, this, &HttpExchange::onDisconnected);
        if (m_request.sendTimeout)
            m_sendTimer.start();
    }

    void onConnected() {
        if (m_phase != Phase::Connecting)
            return;
        m_phase = Phase::Sending;
        if (m_request.sendTimeout)
            m_sendTimer.start();
        m_socket->write(m_wire);
        m_wire.clear();
        m_wire.squeeze();
    }

    void onBytesWritten() {
        if (m_phase != Phase::Sending)
            return;
        auto* ssl = qobject_cast<QSslSocket*>(m_socket);
        if (m_socket->bytesToWrite() > 0 || (ssl && ssl->encryptedBytesToWrite() > 0)) {
            if (m_request.sendTimeout)
                m_sendTimer.start(); // progress: the inactivity period starts again
            return;
        }
        startReceiving();
    }

    void startReceiving() {
        m_phase = Phase::Receiving;
        m_sendTimer.stop();
        if (m_request.receiveTimeout)
            m_receiveTimer.start();
    }

    void onReadyRead() {
        if (m_phase == Phase::Done)
            return;
        const QByteArray data = m_socket->readAll();
        if (data.isEmpty())
            return;
        if (m_phase != Phase::Receiving)
            startReceiving(); // the server answers before taking the whole request
        else if (m_request.receiveTimeout)
            m_receiveTimer.start();
        switch (m_parser.feed(data)) {
        case ResponseParser::Status::Done:
            return complete();
        case ResponseParser::Status::Failed:
            return finish(RequestError::other(m_parser.error()));
        case ResponseParser::Status::NeedMore:
            return;
        }
    }

    void onSocketError(QAbstractSocket::SocketError error) {
        if (m_phase == Phase::Done)
            return;
        if (error == QAbstractSocket::RemoteHostClosedError)
            return onDisconnected();
        if (m_socket->bytesAvailable() > 0)
            onReadyRead();
        if (m_phase == Phase::Done)
            return;
        QString message;
        if (error == QAbstractSocket::SslHandshakeFailedError)
            message = QStringLiteral("The secure connection to %1 failed: %2.")
                          .arg(m_host, m_tlsError.isEmpty() ? m_socket->errorString() : m_tlsError);
        else if (m_phase == Phase::Connecting)
            message =
                QStringLiteral("Could not connect to %1: %2.").arg(m_host, m_socket->errorString());
        else
            message = QStringLiteral("The connection to %1 failed: %2.")
                          .arg(m_host, m_socket->errorString());
        finish(connectionError(message));
    }

    void onDisconnected() {
        if (m_phase == Phase::Done)
            return;
        if (m_socket->bytesAvailable() > 0)
            onReadyRead();
        if (m_phase == Phase::Done)
            return;
        if (m_parser.finishAtEof() == ResponseParser::Status::Done)
            return complete();
        finish(connectionError(
            m_parser.started()
                ? QStringLiteral("The connection to %1 closed before the whole answer arrived.")
                      .arg(m_host)
                : QStringLiteral("The connection to %1 closed without an answer.").arg(m_host)));
    }

    void complete() {
        QByteArray raw;
        HttpResponse response = m_parser.takeResponse(&raw);
        finish(decodeAnswer(std::move(response), raw));
    }

    void failLater(RequestError error) {
        QTimer::singleShot(0, this, [this, error = std::move(error)] { finish(error); });
    }

    void finish(Result<HttpResponse> result) {
        if (m_phase == Phase::Done)
            return;
        m_phase = Phase::Done;
        m_sendTimer.stop();
        m_receiveTimer.stop();
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
        }
        HttpClient::Callback done = std::move(m_done);
        m_done = nullptr;
        // Leave the client first: the callback may destroy it, and with it its children.
        if (m_client) {
            m_client->m_inFlight.removeOne(this);
            m_client = nullptr;
        }
        setParent(nullptr);
        deleteLater();
        if (done)
            done(std::move(result));
    }

    HttpClient* m_client;
    HttpRequest m_request;
    HttpClient::Callback m_done;
    ResponseParser m_parser;
    QByteArray m_wire;
    QString m_host;
    QString m_tlsError;
    QTcpSocket* m_socket = nullptr;
    QTimer m_sendTimer;
    QTimer m_receiveTimer;
    Phase m_phase = Phase::Connecting;
};

} // namespace http_detail

HttpClient::HttpClient(QObject* parent)
    : QObject(parent) {}

HttpClient::~HttpClient() {
    const QList<http_detail::HttpExchange*> inFlight = std::exchange(m_inFlight, {});
    for (http_detail::HttpExchange* exchange : inFlight) {
        if (QCoreApplication::instance())
            exchange->orphan();
        else
            delete exchange;
    }
}

void HttpClient::send(HttpRequest request, Callback done) {
    auto* exchange = new http_detail::HttpExchange(this, std::move(request), std::move(done));
    exchange->start();
}

Result<HttpResponse> parseHttpAnswer(const QList<QByteArray>& pieces, qint64 maxBytes) {
    ResponseParser parser(maxBytes);
    ResponseParser::Status status = ResponseParser::Status::NeedMore;
    for (const QByteArray& piece : pieces) {
        status = parser.feed(piece);
        if (status != ResponseParser::Status::NeedMore)
            break;
    }
    if (status == ResponseParser::Status::NeedMore)
        status = parser.finishAtEof();
    if (status == ResponseParser::Status::Failed)
        return RequestError::other(parser.error());
    if (status == ResponseParser::Status::NeedMore) {
        RequestError error;
        error.kind = RequestError::Kind::ConnectionError;
        error.message = QStringLiteral("The connection closed before the whole answer arrived.");
        return error;
    }
    QByteArray raw;
    HttpResponse response = parser.takeResponse(&raw);
    return decodeAnswer(std::move(response), raw);
}

int HttpClient::pendingCount() const {
    return static_cast<int>(m_inFlight.size());
}
