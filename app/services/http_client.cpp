#include "services/http_client.h"

#include <curlqt/multi_driver.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QStringDecoder>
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

} // namespace

Result<HttpResponse> decodeHttpAnswer(HttpResponse response, const QByteArray& raw) {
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

QByteArray mediaType(const QByteArray& contentType) {
    QByteArray type = contentType;
    if (const qsizetype semi = type.indexOf(';'); semi >= 0)
        type.truncate(semi);
    return type.trimmed().toLower();
}

bool isJsonContentType(const QByteArray& contentType) {
    const QByteArray type = mediaType(contentType);
    if (type == "application/json" || type == "text/json")
        return true;
    const qsizetype slash = type.indexOf('/');
    return slash > 0 && type.endsWith("+json") && type.size() - slash - 1 > 5;
}

QByteArray HttpResponse::header(const QByteArray& name) const {
    return headerValue(headers, name);
}

// ---------------------------------------------------------------------------------------
// One request on a connection of its own.

namespace http_detail {

class HttpExchange : public QObject {
public:
    HttpExchange(HttpClient* client, HttpClient::RequestId id, HttpRequest request,
                 HttpClient::Callback done)
        : QObject(client)
        , m_client(client)
        , m_id(id)
        , m_request(std::move(request))
        , m_done(std::move(done))
        , m_maxBytes(client->maxResponseBytes())
        , m_caBundle(client->caBundle()) {
        client->m_inFlight.append(this);
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &HttpExchange::checkTimeouts);
    }

    ~HttpExchange() override {
        if (m_easy) {
            if (curlqt::MultiDriver* driver = curlqt::MultiDriver::existingForCurrentThread())
                driver->abort(m_easy);
            curl_easy_cleanup(m_easy);
        }
        curl_slist_free_all(m_headerList);
    }

    HttpClient::RequestId id() const { return m_id; }

    // The owning client is going away: run on, but call nobody back.
    void orphan() {
        m_done = nullptr;
        m_request.onBodyPiece = nullptr;
        m_client = nullptr;
        setParent(QCoreApplication::instance());
    }

    // Ends the request without calling back.
    void cancel() {
        m_done = nullptr;
        m_request.onBodyPiece = nullptr;
        finish(RequestError::other(QStringLiteral("The request was cancelled.")));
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
        m_host = target->host;
        m_easy = curl_easy_init();
        if (!m_easy || !configure(*target))
            return failLater(
                RequestError::other(QStringLiteral("The request could not be prepared (%1).")
                                        .arg(QString::fromUtf8(m_errorBuffer))));
        m_sendActivity.start();
        m_receiveActivity.start();
        armDeadline();
        const bool added = curlqt::MultiDriver::forCurrentThread().add(
            m_easy, [this](CURLcode result) { complete(result); });
        if (!added)
            failLater(RequestError::other(QStringLiteral("The request could not be started.")));
    }

private:
    enum class Phase { Sending, Receiving, Done };

    static RequestError connectionError(const QString& message) {
        RequestError error;
        error.kind = RequestError::Kind::ConnectionError;
        error.message = message;
        return error;
    }

    bool configure(const Target& target) {
        CURL* e = m_easy;
        bool ok = curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorBuffer) == CURLE_OK;
        const QByteArray url =
            (target.tls ? "https://" : "http://") + target.hostField + target.path;
        const auto set = [&](CURLoption option, auto value) {
            ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK;
        };
        set(CURLOPT_URL, url.constData()); // curl copies strings it is given
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_NOSIGNAL, 1L);
        // A connection of its own that nobody re-uses: the request cannot be resent.
        set(CURLOPT_FRESH_CONNECT, 1L);
        set(CURLOPT_FORBID_REUSE, 1L);
        set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
        set(CURLOPT_TCP_NODELAY, 1L);
        if (!m_caBundle.isEmpty()) {
            set(CURLOPT_CAINFO, QFile::encodeName(m_caBundle).constData());
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }

        const QByteArray& method = m_request.method;
        if (m_request.body) {
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body->size()));
            set(CURLOPT_POSTFIELDS, m_request.body->constData()); // not copied: kept alive here
            if (method != "POST")
                set(CURLOPT_CUSTOMREQUEST, method.constData());
        } else if (method == "GET") {
            set(CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            set(CURLOPT_NOBODY, 1L);
        } else {
            set(CURLOPT_CUSTOMREQUEST, method.constData());
        }

        // The application's headers in order; an empty value needs curl's "Name;" form.
        // curl's own Accept and Expect, and the form type it gives a body, are switched off.
        bool hasAccept = false, hasExpect = false, hasContentType = false;
        for (const auto& [name, value] : m_request.headers) {
            hasAccept |= name.compare("Accept", Qt::CaseInsensitive) == 0;
            hasExpect |= name.compare("Expect", Qt::CaseInsensitive) == 0;
            hasContentType |= name.compare("Content-Type", Qt::CaseInsensitive) == 0;
            const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
            m_headerList = curl_slist_append(m_headerList, line.constData());
        }
        // The connection serves this request only; say so (curl leaves it out of HTTP/2).
        m_headerList = curl_slist_append(m_headerList, "Connection: close");
        if (!hasAccept)
            m_headerList = curl_slist_append(m_headerList, "Accept:");
        if (!hasExpect)
            m_headerList = curl_slist_append(m_headerList, "Expect:");
        if (m_request.body && !hasContentType)
            m_headerList = curl_slist_append(m_headerList, "Content-Type:");
        set(CURLOPT_HTTPHEADER, m_headerList);

        // Through a proxy, the answer to CONNECT would come first as a complete head of its own
        // ("200 Connection established") and be taken for the server's.
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        set(CURLOPT_HEADERFUNCTION, &HttpExchange::onHeaderLine);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &HttpExchange::onBody);
        set(CURLOPT_WRITEDATA, this);
        set(CURLOPT_XFERINFOFUNCTION, &HttpExchange::onProgress);
        set(CURLOPT_XFERINFODATA, this);
        set(CURLOPT_NOPROGRESS, 0L);
        return ok;
    }

    // --- curl callbacks (inside curl: touch only this exchange's own state) ---

    static size_t onHeaderLine(char* data, size_t, size_t size, void* self) {
        return static_cast<HttpExchange*>(self)->headerLine(QByteArray(data, qsizetype(size)))
                   ? size
                   : 0;
    }

    bool headerLine(const QByteArray& raw) {
        startReceiving();
        m_receiveActivity.start();
        if (m_headDone)
            return true; // trailers of a chunked body
        m_headBytes += raw.size();
        if (m_headBytes > maxHeadBytes) {
            m_failure = RequestError::other(QStringLiteral("The answer's header is too large."));
            return false;
        }
        if (!countBytes(raw.size()))
            return false;
        const QByteArray line = raw.endsWith("\r\n") ? raw.chopped(2) : raw.trimmed();
        if (line.startsWith("HTTP/")) {
            // HTTP/1.1 200 OK, HTTP/2 200; a new head after an interim 1xx answer.
            const qsizetype space = line.indexOf(' ');
            m_head = HttpResponse();
            m_head.httpVersion = line.mid(5, space < 0 ? -1 : space - 5);
            const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
            m_head.statusCode = rest.left(3).toInt();
            m_head.reasonPhrase = QString::fromUtf8(rest.mid(4));
            return true;
        }
        if (line.isEmpty()) {
            if (m_head.statusCode >= 200) {
                m_headDone = true;
                if (!lengthsAgree()) {
                    m_failure = RequestError::other(
                        QStringLiteral("The answer's Content-Length is not valid."));
                    return false;
                }
                const bool ok = m_head.statusCode <= 299;
                m_streaming = ok && m_request.onBodyPiece &&
                              !m_request.streamContentType.isEmpty() &&
                              mediaType(m_head.header("Content-Type")) ==
                                  mediaType(m_request.streamContentType);
            }
            return true;
        }
        if ((line.startsWith(' ') || line.startsWith('\t')) && !m_head.headers.isEmpty()) {
            m_head.headers.last().second += ' ' + line.trimmed(); // folded line
            return true;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            m_failure = RequestError::other(
                QStringLiteral("The server's answer has a malformed header line."));
            return false;
        }
        m_head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        return true;
    }

    // Several Content-Length fields must name one length (curl would take the last).
    bool lengthsAgree() const {
        std::optional<QByteArray> length;
        for (const auto& [name, value] : m_head.headers) {
            if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
                continue;
            if (length && *length != value)
                return false;
            length = value;
        }
        return true;
    }

    static size_t onBody(char* data, size_t, size_t size, void* self) {
        return static_cast<HttpExchange*>(self)->body(data, qsizetype(size)) ? size : 0;
    }

    bool body(const char* data, qsizetype size) {
        if (m_phase == Phase::Done)
            return false;
        startReceiving();
        m_receiveActivity.start();
        if (!countBytes(size))
            return false;
        if (!m_streaming) {
            m_body.append(data, size);
            return true;
        }
        // Handed over from the event loop, outside curl, where the receiver may do anything.
        m_pieces.append(QByteArray(data, size));
        if (!m_deliveryQueued) {
            m_deliveryQueued = true;
            QMetaObject::invokeMethod(this, &HttpExchange::deliverPieces, Qt::QueuedConnection);
        }
        return true;
    }

    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        static_cast<HttpExchange*>(self)->progress(uploaded);
        return 0;
    }

    void progress(curl_off_t uploaded) {
        if (uploaded != m_uploaded) {
            m_uploaded = uploaded;
            m_sendActivity.start();
        }
        if (m_phase != Phase::Sending)
            return;
        // Sent once the connection is made, the head written and the whole body with it.
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(m_easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        const curl_off_t bodySize = m_request.body ? m_request.body->size() : 0;
        if (pretransfer > 0 && uploaded >= bodySize)
            startReceiving();
    }

    bool countBytes(qint64 size) {
        m_received += size;
        if (m_received <= m_maxBytes)
            return true;
        m_failure = RequestError::other(
            QStringLiteral("The answer is larger than %1 bytes.").arg(m_maxBytes));
        return false;
    }

    void startReceiving() {
        if (m_phase != Phase::Sending)
            return;
        m_phase = Phase::Receiving;
        m_receiveActivity.start();
        armDeadline(); // only starts a timer: safe inside curl's callbacks
    }

    // --- from the event loop ---

    // One timer for both time-outs: it wakes at the earliest possible end of the phase's
    // inactivity period and looks whether there was activity meanwhile.
    void armDeadline() {
        const bool sending = m_phase == Phase::Sending;
        const std::optional<std::chrono::milliseconds> limit =
            sending ? m_request.sendTimeout : m_request.receiveTimeout;
        if (!limit) {
            m_deadline.stop();
            return;
        }
        const qint64 idle = (sending ? m_sendActivity : m_receiveActivity).elapsed();
        m_deadline.start(static_cast<int>(std::max<qint64>(0, limit->count() - idle)));
    }

    void checkTimeouts() {
        if (m_phase == Phase::Done)
            return;
        const bool sending = m_phase == Phase::Sending;
        const std::optional<std::chrono::milliseconds> limit =
            sending ? m_request.sendTimeout : m_request.receiveTimeout;
        if (limit && (sending ? m_sendActivity : m_receiveActivity).elapsed() >= limit->count()) {
            RequestError error;
            error.kind =
                sending ? RequestError::Kind::SendTimeout : RequestError::Kind::ReceiveTimeout;
            error.message =
                sending
                    ? QStringLiteral("Sending the request stalled for more than %1 ms.")
                          .arg(limit->count())
                    : QStringLiteral("The answer did not arrive, or stalled, for more than %1 ms.")
                          .arg(limit->count());
            return finish(std::move(error));
        }
        armDeadline();
    }

    void deliverPieces() {
        m_deliveryQueued = false;
        while (!m_pieces.isEmpty() && m_phase != Phase::Done) {
            const QByteArray piece = m_pieces.takeFirst();
            if (!m_request.onBodyPiece)
                continue;
            // The receiver may abort the request or destroy the client: keep a copy.
            const auto receiver = m_request.onBodyPiece;
            QPointer<HttpExchange> alive(this);
            receiver(piece);
            if (!alive)
                return;
        }
    }

    void complete(CURLcode result) {
        if (m_phase == Phase::Done)
            return;
        QPointer<HttpExchange> alive(this);
        deliverPieces(); // whatever arrived with the end still goes first
        if (!alive || m_phase == Phase::Done)
            return;
        if (m_failure)
            return finish(*m_failure);
        if (result == CURLE_OUT_OF_MEMORY && !m_headDone) // curl's limit on one header line
            return finish(RequestError::other(QStringLiteral("The answer's header is too large.")));
        if (result != CURLE_OK)
            return finish(errorFor(result));
        if (!m_headDone)
            return finish(errorFor(m_headBytes > 0 ? CURLE_PARTIAL_FILE : CURLE_GOT_NOTHING));
        if (m_streaming) {
            HttpResponse response = std::move(m_head);
            response.body = QJsonValue(QJsonValue::Undefined);
            return finish(std::move(response));
        }
        finish(decodeHttpAnswer(std::move(m_head), m_body));
    }

    RequestError errorFor(CURLcode code) const {
        const QString detail = m_errorBuffer[0] ? QString::fromUtf8(m_errorBuffer)
                                                : QString::fromUtf8(curl_easy_strerror(code));
        switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
            return connectionError(
                QStringLiteral("Could not connect to %1: %2.").arg(m_host, detail));
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
            return connectionError(
                QStringLiteral("The secure connection to %1 failed: %2.").arg(m_host, detail));
        case CURLE_GOT_NOTHING:
            return connectionError(
                QStringLiteral("The connection to %1 closed without an answer.").arg(m_host));
        case CURLE_PARTIAL_FILE:
            return connectionError(
                QStringLiteral("The connection to %1 closed before the whole answer arrived.")
                    .arg(m_host));
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
        case CURLE_PROXY:
            return connectionError(
                QStringLiteral("The connection to %1 failed: %2.").arg(m_host, detail));
        default:
            return RequestError::other(
                QStringLiteral("The answer from %1 could not be read: %2.").arg(m_host, detail));
        }
    }

    void failLater(RequestError error) {
        QTimer::singleShot(0, this, [this, error = std::move(error)] { finish(error); });
    }

    void finish(Result<HttpResponse> result) {
        if (m_phase == Phase::Done)
            return;
        m_phase = Phase::Done;
        m_deadline.stop();
        if (m_easy) {
            if (curlqt::MultiDriver* driver = curlqt::MultiDriver::existingForCurrentThread())
                driver->abort(m_easy); // closes the connection when it still runs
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
    HttpClient::RequestId m_id;
    HttpRequest m_request;
    HttpClient::Callback m_done;
    qint64 m_maxBytes;
    QString m_caBundle;
    QString m_host;
    CURL* m_easy = nullptr;
    curl_slist* m_headerList = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};

    Phase m_phase = Phase::Sending;
    QTimer m_deadline;
    QElapsedTimer m_sendActivity;
    QElapsedTimer m_receiveActivity;
    curl_off_t m_uploaded = 0;

    HttpResponse m_head;
    bool m_headDone = false;
    qint64 m_headBytes = 0;
    qint64 m_received = 0;
    QByteArray m_body;
    bool m_streaming = false;
    QList<QByteArray> m_pieces;
    bool m_deliveryQueued = false;
    std::optional<RequestError> m_failure;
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

HttpClient::RequestId HttpClient::send(HttpRequest request, Callback done) {
    const RequestId id = ++m_lastId;
    auto* exchange = new http_detail::HttpExchange(this, id, std::move(request), std::move(done));
    exchange->start();
    return id;
}

void HttpClient::abort(RequestId id) {
    for (http_detail::HttpExchange* exchange : std::as_const(m_inFlight)) {
        if (exchange->id() == id)
            return exchange->cancel();
    }
}

int HttpClient::pendingCount() const {
    return static_cast<int>(m_inFlight.size());
}
