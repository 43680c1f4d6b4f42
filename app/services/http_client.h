#pragma once

#include "services/request_error.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace http_detail {
class HttpExchange;
}

// Header fields as (name, value) pairs, in the order they are sent or received.
using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    // Absolute http:// or https:// URL as one text. The path and query are sent as
    // written, except that bytes a request line cannot carry (blanks, controls,
    // non-ASCII, "<>\^`{|} and the double quote) are percent-encoded; a fragment is dropped.
    QString url;
    // Application headers, sent in this order. The client itself adds only the transport
    // headers Host, Content-Length (when there is a body) and Connection: close.
    HttpHeaders headers;
    // Sent with a Content-Length when set (an empty body is sent as Content-Length: 0).
    std::optional<QByteArray> body;
    // Inactivity time-outs; none when unset. The send time-out runs from the start until
    // the request is fully written and restarts whenever bytes leave (so it also covers
    // connecting); the receive time-out runs from then until the answer is complete and
    // restarts whenever bytes arrive.
    std::optional<std::chrono::milliseconds> sendTimeout;
    std::optional<std::chrono::milliseconds> receiveTimeout;
};

struct HttpResponse {
    int statusCode = 0;
    QString reasonPhrase; // of the status line, e.g. "OK"
    HttpHeaders headers;
    // JSON content types (application/json, text/json, */*+json) are decoded into a
    // JSON value (an empty body gives null); any other body is a JSON string holding the
    // body decoded from UTF-8 with malformed bytes replaced.
    QJsonValue body;
    bool bodyIsJson = false;

    // First header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const;
};

// A small HTTP/1.1 client of our own over QTcpSocket / QSslSocket, one per screen
// state (parented to it). It is used instead of QNetworkAccessManager because in Qt 6.4
// QNAM (a) resends a request, POST included, when its connection drops before the answer,
// while a request must never be sent twice; (b) opens at most 6 connections per host,
// so 13 parallel chat requests would go out in waves; (c) adds headers of its own
// (Accept-Encoding, Accept-Language, User-Agent); and (d) cannot tell a send time-out from
// a receive time-out.
//
// Each request gets its own connection (Connection: close) and is written exactly once:
// there is no retry and no connection reuse. All requests started together are on the wire
// at once. https uses QSslSocket with the system's CA certificates and normal certificate
// and host-name verification; a TLS failure is a ConnectionError. Answers are read with
// Content-Length, chunked or close-delimited framing; interim 1xx answers are skipped.
//
// Outcomes (the callback runs once, on this thread, never from inside send()):
//  - status 200..299: the HttpResponse (the caller tests the exact status itself);
//  - any other status: RequestError BadResponse with status, decoded body and message;
//  - no connection / connection lost before the whole answer: ConnectionError;
//  - time-outs: SendTimeout / ReceiveTimeout;
//  - an unusable URL or header, an answer that is not HTTP, larger than the limit, or a
//    2xx answer with a JSON content type whose body is not valid JSON: Other.
//    (For a non-2xx answer with invalid JSON the body is handed over as text instead.)
//
// When the client is destroyed, requests in flight are not cancelled: they run to their
// end (time-outs included) and their results are dropped without calling back.
class HttpClient : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(Result<HttpResponse>)>;

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    void send(HttpRequest request, Callback done);

    // Largest answer accepted (status line, headers and body together); 64 MiB by default.
    void setMaxResponseBytes(qint64 bytes) { m_maxResponseBytes = bytes; }
    qint64 maxResponseBytes() const { return m_maxResponseBytes; }

    // Requests started and not yet ended.
    int pendingCount() const;

private:
    friend class http_detail::HttpExchange;
    qint64 m_maxResponseBytes = 64 * 1024 * 1024;
    QList<http_detail::HttpExchange*> m_inFlight;
};

// Reads one answer from the bytes a connection delivered (in these pieces) up to its end,
// exactly as HttpClient does, including the body decoding and the status rules. For the
// parser's tests and fuzzing.
Result<HttpResponse> parseHttpAnswer(const QList<QByteArray>& pieces,
                                     qint64 maxBytes = 64 * 1024 * 1024);

// True for application/json, text/json and any type whose subtype ends in "+json"
// (parameters such as charset ignored, case-insensitive).
bool isJsonContentType(const QByteArray& contentType);
