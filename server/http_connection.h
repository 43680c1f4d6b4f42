// One client connection: reads requests through the parser, refuses what
// the limits or the route's check of the head refuse, and writes the answer
// its handler gives through the responder. It holds at most one request and
// one answer at a time: it reads nothing more while its answer is being made
// or has not been taken by the peer, so memory per connection stays bounded
// whatever the peer does; a streamed answer whose peer stops taking it is
// cut off past a bound.
#pragma once

#include "http_parser.h"
#include "http_responder.h"

#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

class QTcpSocket;
class QTimer;

namespace quillora::server {

// What all connections of a server share.
struct HttpCounters {
    std::atomic<int> connections{0};
    std::atomic<qint64> bodyBytes{0}; // reserved for bodies being received
};

struct HttpTimeouts {
    int idleMs = 60'000;    // keep-alive connection without a request, or an answer not taken
    int requestMs = 30'000; // from the first byte of a request to its last
    int lingerMs = 2'000;   // after a refusal, the peer's rest is read and dropped this long
    // A peer that takes less than this much per second of an answer that
    // waits for it, over a window, is cut off: taking a byte now and then
    // would otherwise hold the answer in memory for as long as it likes.
    int minReadBytesPerSecond = 0; // 0: no minimum
    int minReadWindowMs = 30'000;
};

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, HttpLimits limits, HttpTimeouts timeouts,
                   RequestHandlers handlers, std::shared_ptr<HttpCounters> counters,
                   QObject* parent);
    ~HttpConnection() override;
    void sendResponse(quint64 serial, HttpResponse response);
    bool startStream(quint64 serial, const HttpResponse& head);
    void writePiece(quint64 serial, const QByteArray& piece);
    // complete: the body ended as it should; otherwise the connection is cut.
    void endStream(quint64 serial, bool complete);
    // Bytes of the stream the peer has not taken yet: in the socket's buffer
    // or unacknowledged in the kernel's.
    qint64 backlog(quint64 serial) const;
    // Returns false when the client is already gone.
    bool setPeerGoneHandler(quint64 serial, std::function<void()> handler);
    // Finishes the request in progress, if any, and then closes.
    void closeWhenIdle();

signals:
    void finished();

private:
    void onReadyRead();
    void onBytesWritten(qint64 bytes);
    void onTimeout();
    // From now on, a peer that acknowledges nothing for the idle time is gone.
    void watchIdle();
    void writeStreamBytes(const QByteArray& bytes);
    // An answer waits in the socket's buffer: from now on, how fast the
    // peer takes it counts.
    void watchReadRate();
    void checkReadRate();
    qint64 unacknowledged() const;
    void processBuffer();
    void sendError(int status, const QByteArray& message);
    // Answers a request refused on its head; its body, if it comes, is
    // dropped as it arrives.
    void refuseHead(const HttpResponse& response);
    // Answers and closes: the write side first, then whatever the peer
    // still sends is read and dropped for a while, so that it sees the
    // answer instead of a reset.
    void refuse(const HttpResponse& response);
    void logLine(int status);
    void closeNow();
    void finishAnswer();
    void abortNow();
    void releaseBody();

    QTcpSocket* m_socket;
    RequestParser m_parser;
    HttpTimeouts m_timeouts;
    RequestHandler m_handler;
    HeadCheck m_checkHead;
    LogPath m_logPathOf;
    QByteArray m_buffer;
    qint64 m_discard = 0;  // body bytes of a refused request still to drop
    qint64 m_reserved = 0; // this connection's share of HttpCounters::bodyBytes
    HttpLimits m_limits;
    std::shared_ptr<HttpCounters> m_counters;
    QTimer* m_timer;
    QTimer* m_rateTimer;
    qint64 m_taken = 0;            // bytes the kernel has taken from this connection
    qint64 m_takenAtCheck = 0;     // ... and the peer had acknowledged, at the window's start
    qint64 m_pendingAtCheck = 0;   // bytes waiting for the peer then
    qint64 m_ackedAtIdleWatch = 0; // bytes the peer had acknowledged when the idle watch began
    bool m_busy = false;
    bool m_waitingForDrain = false; // the last answer is not yet taken by the peer
    bool m_lingering = false;
    bool m_closing = false;
    bool m_keepAlive = true;
    int m_versionMinor = 1;
    bool m_streaming = false;
    bool m_chunked = false;
    int m_streamStatus = 0;
    std::function<void()> m_peerGone;
    quint64 m_serial = 0;
    QByteArray m_logMethod;
    QByteArray m_logPath;
    QElapsedTimer m_started;
};

} // namespace quillora::server
