/*
 * Cuts a growing byte buffer into requests, a head first and then its body. parse is called again
 * as bytes arrive: it waits for the blank line that ends a head, has parseHead fill m_request and
 * m_contentLength from it, then waits for that many body bytes. m_inBody remembers between calls
 * which half comes next. Bytes that were used leave the buffer, so what remains belongs to the
 * next step. The first failure is final, because parse returns Error for as long as a status is
 * set.
 */
#include "http_parser.h"

namespace quillora::server {

namespace {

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

bool headerHasToken(const QByteArray& value, QByteArrayView token) {
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

// The status must not be 0, which parse reads as no error. parse passes the returned Error on;
// parseHead ignores it and returns false.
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
        // Line ends in front of a head are dropped; left in, they would make an empty request line
        // and a 400.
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
        // A head can arrive complete in one read and never meet the check above, so its size, with
        // the four closing bytes, is checked here too.
        if (end + 4 > m_limits.maxHeadBytes)
            return fail(431, "request head too large");
        const QByteArray head = buffer.left(end);
        buffer.remove(0, end + 4);
        // Starts from an empty request, so no header of the previous one carries over.
        m_request = HttpRequest{};
        if (!parseHead(head))
            return Result::Error;
        m_inBody = true;
        // Reported even when the length is 0; the next call then completes with an empty body.
        return Result::HeadComplete;
    }
    if (buffer.size() < m_contentLength)
        return Result::NeedMore;
    if (buffer.size() == m_contentLength) {
        m_request.body = std::move(buffer); // the usual case: no copy of a large body
        buffer = QByteArray();
    } else {
        // More than this body has arrived: the surplus is the start of the next request and stays
        // in the buffer.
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
    // Exactly two spaces are allowed: "GET  / HTTP/1.1" splits into four parts, one of them empty,
    // and is refused.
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
    // "/a?b=1#c" gives the path "/a" and the query "b=1".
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
        // Refuses a missing colon (-1) and an empty name (0). The token check also refuses a blank
        // before the colon and a continuation line that starts with one.
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
            fail(400, "malformed header field");
            return false;
        }
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        for (char c : value) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and be
            // refused as control characters.
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f) {
                fail(400, "control character in a header field");
                return false;
            }
        }
        if (name == "content-length") {
            // Eighteen digits always fit a qint64, and the digit check keeps out the signs
            // toLongLong would accept, as in "+5".
            bool ok = !value.isEmpty() && value.size() <= 18;
            for (char c : value)
                ok = ok && c >= '0' && c <= '9';
            const qint64 length = ok ? value.toLongLong(&ok) : -1;
            // A repeated length is accepted if the number is the same, so "5" and "05" agree while
            // "5" and "6" fail.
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
    // Checked on the declared length, before parse starts to wait for the body.
    if (m_contentLength > m_limits.maxBodyBytes) {
        fail(413, "request body too large");
        return false;
    }
    return true;
}

// Meant for after Complete: it moves the request out, and the next head starts a new one.
HttpRequest RequestParser::takeRequest() {
    return std::move(m_request);
}

} // namespace quillora::server
