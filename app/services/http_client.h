#pragma once

#include "services/request_error.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace curlqt {
class Transfer;
}

// Header fields as (name, value) pairs, in the order they are sent or received.
using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    // Absolute http:// or https:// URL as one text. The path and query are sent as
    // written, dot segments ("..") included, except that bytes a request line cannot carry
    // (blanks, controls, non-ASCII, "<>\^`{|} and the double quote) are percent-encoded; a
    // fragment is dropped.
    QString url;
    // Application headers, sent in this order. Besides them only the transport's own go
    // out: Host, Connection: close, Content-Length when there is a body (with HTTP/2 its
    // pseudo-headers instead of Host and Connection).
    HttpHeaders headers;
    // Sent with a Content-Length when set (an empty body is sent as Content-Length: 0).
    std::optional<QByteArray> body;
    // Inactivity time-outs; none when unset. The send time-out runs from the start until
    // the request is fully written and restarts whenever bytes leave (so it also covers
    // connecting); the receive time-out runs from then until the answer is complete and
    // restarts whenever bytes arrive.
    std::optional<std::chrono::milliseconds> sendTimeout;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    // Streaming: a 2xx answer whose media type is `streamContentType` (compared without
    // case and parameters) is not collected. Each piece of its body goes to `onBodyPiece`
    // as it arrives, in order, from the event loop; the final callback then gets the
    // response with an undefined body. Other answers are collected as usual.
    QByteArray streamContentType;
    std::function<void(const QByteArray& piece)> onBodyPiece;
};

struct HttpResponse {
    int statusCode = 0;
    QString reasonPhrase;   // of the status line, e.g. "OK" (HTTP/2 has none)
    QByteArray httpVersion; // as the status line names it: "1.0", "1.1", "2", "3"
    HttpHeaders headers;
    // JSON content types (application/json, text/json, */*+json) are decoded into a
    // JSON value (an empty body gives null); any other body is a JSON string holding the
    // body decoded from UTF-8 with malformed bytes replaced.
    QJsonValue body;
    bool bodyIsJson = false;

    // First header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const;
};

// The client's HTTP, one object per screen state (parented to it), on the transfer engine
// of libs/curlqt (libcurl run from the thread's event loop). Requirements it keeps that a
// stock HTTP stack does not:
//
// Each request gets a connection of its own, used for nothing else and closed after it, so
// it is written exactly once: curl resends a request only when a re-used connection proves
// dead, and none is ever re-used (not even for HTTP/2 multiplexing, for the same reason).
// All requests started together are on the wire at once. Only the application's headers
// and the transport's own go out (curl's default Accept and Expect: 100-continue are
// switched off). The send and receive inactivity time-outs are told apart. https verifies
// certificates and host names against the system's CA certificates (or the bundle given
// with setCaBundle); a TLS failure is a ConnectionError. HTTP/2 is used where a TLS server
// offers it; proxies come from the environment as curl reads it (https_proxy, no_proxy,
// ...). Interim 1xx answers are skipped; redirects are not followed.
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
// end (time-outs included) and their results are dropped without calling back. abort()
// ends one at once.
class HttpClient : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(Result<HttpResponse>)>;
    using RequestId = quint64;

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // Returns an id for abort(), never 0.
    RequestId send(HttpRequest request, Callback done);
    // Ends the request at once (its connection closes); neither its callback nor its body
    // pieces run any more. Nothing happens for a request that has ended.
    void abort(RequestId id);

    // Largest answer accepted (headers and body together); 64 MiB by default. A streamed
    // body counts too.
    void setMaxResponseBytes(qint64 bytes) { m_maxResponseBytes = bytes; }
    qint64 maxResponseBytes() const { return m_maxResponseBytes; }

    // A file of PEM CA certificates that https requests of this client trust instead of
    // the system's (e.g. a test's own CA). Empty: the system's.
    void setCaBundle(const QString& path) { m_caBundle = path; }
    QString caBundle() const { return m_caBundle; }

    // Requests started and not yet ended.
    int pendingCount() const;

private:
    qint64 m_maxResponseBytes = 64 * 1024 * 1024;
    QString m_caBundle;
    RequestId m_lastId = 0;
    QHash<RequestId, curlqt::Transfer*> m_inFlight; // children of this client
};

// Decodes a collected body by the answer's Content-Type and sorts the answer into success
// (2xx) and bad response, exactly as HttpClient does.
Result<HttpResponse> decodeHttpAnswer(HttpResponse head, const QByteArray& body);

// True for application/json, text/json and any type whose subtype ends in "+json"
// (parameters such as charset ignored, case-insensitive).
bool isJsonContentType(const QByteArray& contentType);

// The media type of a Content-Type value: lower-cased, without parameters and blanks.
QByteArray mediaType(const QByteArray& contentType);
