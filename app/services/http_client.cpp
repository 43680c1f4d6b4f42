#include "services/http_client.h"

#include <curlqt/transfer.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

namespace {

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

RequestError connectionError(const QString& message) {
    RequestError error;
    error.kind = RequestError::Kind::ConnectionError;
    error.message = message;
    return error;
}

RequestError requestErrorFor(const curlqt::Failure& failure, const QString& host) {
    using Kind = curlqt::Failure::Kind;
    const QString& detail = failure.detail;
    switch (failure.kind) {
    case Kind::InvalidRequest:
    case Kind::TooLarge:
        return RequestError::other(detail);
    case Kind::NotStarted:
        return RequestError::other(
            QStringLiteral("The request could not be started (%1).").arg(detail));
    case Kind::HeadTooLarge:
        return RequestError::other(QStringLiteral("The answer's header is too large."));
    case Kind::Unreachable:
        return connectionError(QStringLiteral("Could not connect to %1: %2.").arg(host, detail));
    case Kind::TlsFailed:
        return connectionError(
            QStringLiteral("The secure connection to %1 failed: %2.").arg(host, detail));
    case Kind::NoAnswer:
        return connectionError(
            QStringLiteral("The connection to %1 closed without an answer.").arg(host));
    case Kind::CutShort:
        return connectionError(
            QStringLiteral("The connection to %1 closed before the whole answer arrived.")
                .arg(host));
    case Kind::ConnectionFailed:
        return connectionError(
            QStringLiteral("The connection to %1 failed: %2.").arg(host, detail));
    case Kind::SendTimeout:
    case Kind::ReceiveTimeout: {
        RequestError error;
        error.kind = failure.kind == Kind::SendTimeout ? RequestError::Kind::SendTimeout
                                                       : RequestError::Kind::ReceiveTimeout;
        error.message = detail;
        return error;
    }
    case Kind::Unreadable:
        break;
    }
    return RequestError::other(
        QStringLiteral("The answer from %1 could not be read: %2.").arg(host, detail));
}

Result<HttpResponse> resultOf(curlqt::Outcome outcome, const QString& host) {
    if (outcome.failure)
        return requestErrorFor(*outcome.failure, host);
    HttpResponse response;
    response.statusCode = outcome.head->status;
    response.reasonPhrase = outcome.head->reason;
    response.httpVersion = outcome.head->httpVersion;
    response.headers = std::move(outcome.head->headers);
    if (!outcome.streamed)
        return decodeHttpAnswer(std::move(response), outcome.body);
    response.body = QJsonValue(QJsonValue::Undefined);
    return response;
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
    return curlqt::mediaType(contentType);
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

HttpClient::HttpClient(QObject* parent)
    : QObject(parent) {}

HttpClient::~HttpClient() {
    // Requests in flight are not cut off: they run to their end without calling back.
    for (curlqt::Transfer* transfer : std::exchange(m_inFlight, {}))
        transfer->detach();
}

HttpClient::RequestId HttpClient::send(HttpRequest request, Callback done) {
    const RequestId id = ++m_lastId;
    curlqt::Request transferRequest;
    transferRequest.method = std::move(request.method);
    transferRequest.url = std::move(request.url);
    transferRequest.headers = std::move(request.headers);
    // The connection serves this request only; say so (curl leaves it out of HTTP/2).
    transferRequest.headers.append({QByteArray("Connection"), QByteArray("close")});
    transferRequest.body = std::move(request.body);
    transferRequest.sendTimeout = request.sendTimeout;
    transferRequest.receiveTimeout = request.receiveTimeout;
    transferRequest.maxResponseBytes = m_maxResponseBytes;
    transferRequest.streamContentType = std::move(request.streamContentType);
    transferRequest.caBundle = m_caBundle;
    auto* transfer = new curlqt::Transfer(std::move(transferRequest), this);
    m_inFlight.insert(id, transfer);
    if (request.onBodyPiece)
        transfer->setPieceHandler(std::move(request.onBodyPiece));
    transfer->start([this, id, transfer, done = std::move(done)](curlqt::Outcome outcome) {
        // Leave the client first: the callback may destroy it.
        m_inFlight.remove(id);
        transfer->deleteLater();
        Result<HttpResponse> result = resultOf(std::move(outcome), transfer->host());
        if (done)
            done(std::move(result));
    });
    return id;
}

void HttpClient::abort(RequestId id) {
    if (curlqt::Transfer* transfer = m_inFlight.take(id)) {
        transfer->abort();
        transfer->deleteLater();
    }
}

int HttpClient::pendingCount() const {
    return static_cast<int>(m_inFlight.size());
}
