// The incremental request parser, apart from any socket: it is given the
// bytes a connection has read so far and enforces the limits on the head
// and the declared body size before anything large is buffered.
#pragma once

#include "http_message.h"

namespace quillora::server {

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

// Feed it the connection's buffer; it consumes what it has used.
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

} // namespace quillora::server
