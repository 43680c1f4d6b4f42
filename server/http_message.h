// HTTP/1.1 messages as the server sees them: a parsed request, an answer to
// send, and the bytes an answer is written as.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>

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

} // namespace quillora::server
