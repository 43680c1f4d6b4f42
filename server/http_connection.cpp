#include "http_connection.h"

#include "access_log.h"

#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <utility>

namespace quillora::server {

namespace {
// Writes at least this large are handed to the socket as they are: Qt then
// shares their bytes instead of copying them into its buffer.
constexpr qsizetype kDirectWriteMax = 32 * 1024;
} // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, HttpLimits limits, HttpTimeouts timeouts,
                               RequestHandlers handlers, std::shared_ptr<HttpCounters> counters,
                               QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_parser(limits)
    , m_timeouts(timeouts)
    , m_handler(std::move(handlers.handle))
    , m_checkHead(std::move(handlers.checkHead))
    , m_logPathOf(std::move(handlers.logPath))
    , m_limits(limits)
    , m_counters(std::move(counters))
    , m_timer(new QTimer(this))
    , m_rateTimer(new QTimer(this)) {
    m_socket->setParent(this);
    // Qt reads no further ahead than this; beyond, the peer's bytes wait in
    // the kernel and TCP flow control slows it down.
    m_socket->setReadBufferSize(limits.socketReadBytes);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(m_rateTimer, &QTimer::timeout, this, &HttpConnection::checkReadRate);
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

void HttpConnection::onBytesWritten(qint64 bytes) {
    m_taken += bytes;
    if (m_socket->bytesToWrite() > 0) {
        // The peer is taking it, slowly.
        if (m_streaming)
            watchIdle();
        else if (m_waitingForDrain)
            m_timer->start(m_timeouts.idleMs);
        return;
    }
    if (m_streaming) {
        if (unacknowledged() == 0)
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

qint64 HttpConnection::unacknowledged() const {
    // What the kernel holds that the peer has not acknowledged yet: a slow
    // reader's answer may sit there rather than in the socket's own buffer.
    int queued = 0;
    if (::ioctl(int(m_socket->socketDescriptor()), SIOCOUTQ, &queued) != 0)
        queued = 0;
    return queued;
}

void HttpConnection::watchReadRate() {
    if (m_timeouts.minReadBytesPerSecond <= 0 || m_rateTimer->isActive())
        return;
    m_pendingAtCheck = m_socket->bytesToWrite() + unacknowledged();
    m_takenAtCheck = m_taken - unacknowledged();
    m_rateTimer->start(m_timeouts.minReadWindowMs);
}

void HttpConnection::checkReadRate() {
    const qint64 inKernel = unacknowledged();
    const qint64 pending = m_socket->bytesToWrite() + inKernel;
    const qint64 taken = m_taken - inKernel; // by the peer, acknowledged
    const qint64 minimum =
        qint64(m_timeouts.minReadBytesPerSecond) * m_timeouts.minReadWindowMs / 1000;
    // A peer is slow when it took less than the minimum although more
    // than it took was waiting for it from the window's start on: not when
    // the answer itself comes slowly, nor when it took all there was.
    const qint64 tookNow = taken - m_takenAtCheck;
    const bool slow = tookNow < minimum && tookNow < m_pendingAtCheck;
    m_pendingAtCheck = pending;
    m_takenAtCheck = taken;
    if (pending == 0)
        m_rateTimer->stop();
    if (slow) {
        // As if the peer had gone: a stream's work stops, and the answer's
        // bytes are let go, those in the kernel's buffer too (a reset, not
        // a close that would still deliver them at the peer's pace).
        const linger reset{1, 0};
        ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                     sizeof reset);
        abortNow();
    }
}

void HttpConnection::watchIdle() {
    m_ackedAtIdleWatch = m_taken - unacknowledged();
    m_timer->start(m_timeouts.idleMs);
}

void HttpConnection::onTimeout() {
    if (m_streaming) {
        // A stream's bytes may wait in the kernel rather than in the
        // socket's buffer (see writeStreamBytes): what the peer acknowledged
        // since the watch began counts as taking them.
        const qint64 inKernel = unacknowledged();
        if (m_socket->bytesToWrite() + inKernel == 0)
            return; // all taken
        if (m_taken - inKernel > m_ackedAtIdleWatch) {
            watchIdle();
            return;
        }
        abortNow(); // as if the peer had gone
        return;
    }
    if (m_lingering || m_waitingForDrain) {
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
    if (requestLoggingEnabled())
        logRequestLine(m_logMethod, m_logPathOf ? m_logPathOf(m_logPath) : m_logPath, status, ms);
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
    writeStreamBytes(serializeStreamHead(head, m_keepAlive, m_chunked));
    m_socket->flush();
    return true;
}

void HttpConnection::writeStreamBytes(const QByteArray& bytes) {
    // While the socket's buffer is empty a stream's bytes go straight to the
    // kernel, and only what it does not take yet to that buffer: Qt keeps a
    // 32 KiB block for the buffer for the rest of the connection's life once
    // it has been used, copying every smaller write into it, and a stream
    // that waits for a slow reader would hold it all that time.
    qsizetype sent = 0;
    if (m_socket->bytesToWrite() == 0 && bytes.size() < kDirectWriteMax) {
        const ssize_t n = ::send(int(m_socket->socketDescriptor()), bytes.constData(),
                                 size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent = n;
            m_taken += n;
        }
    }
    // What the kernel refused, an error included, is the socket's to write or
    // to report.
    if (sent < bytes.size())
        m_socket->write(sent == 0 ? bytes : bytes.sliced(sent));
}

void HttpConnection::writePiece(quint64 serial, const QByteArray& piece) {
    if (serial != m_serial || !m_streaming || piece.isEmpty() ||
        m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    writeStreamBytes(m_chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n"
                               : piece);
    m_socket->flush();
    const qint64 backlog = m_socket->bytesToWrite();
    if (backlog > m_limits.maxStreamBacklogBytes) {
        // The peer has stopped taking the answer: the stream ends here as if
        // it had gone, rather than piling up what it does not read.
        abortNow();
        return;
    }
    // A peer that takes nothing for the idle time is gone (see onTimeout),
    // and one that takes too little is cut (see checkReadRate).
    if (!m_timer->isActive() && backlog + unacknowledged() > 0)
        watchIdle();
    watchReadRate();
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
        writeStreamBytes(QByteArrayLiteral("0\r\n\r\n"));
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
    watchReadRate();
    if (m_socket->bytesToWrite() > 0) {
        m_waitingForDrain = true;
        m_timer->start(m_timeouts.idleMs);
        return;
    }
    // Answers given from inside the handler return to processBuffer's loop;
    // answers given later pick up any request that was sent meanwhile.
    QMetaObject::invokeMethod(this, &HttpConnection::processBuffer, Qt::QueuedConnection);
}

qint64 HttpConnection::backlog(quint64 serial) const {
    return serial == m_serial && m_streaming ? m_socket->bytesToWrite() + unacknowledged() : 0;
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
    watchReadRate();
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
    m_rateTimer->stop();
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

} // namespace quillora::server
