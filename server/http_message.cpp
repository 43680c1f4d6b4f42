#include "http_message.h"

namespace quillora::server {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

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

} // namespace quillora::server
