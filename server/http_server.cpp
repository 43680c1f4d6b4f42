/*
 * Accepts connections in the server's thread and hands each descriptor to a worker through a
 * queued call, so a connection is created and used in its worker's thread. The shared counter of
 * open connections is raised at accept and lowered by the worker when a connection ends or can't
 * be taken up. Stopping closes the listener, asks each worker to drain, and finishes when all have
 * drained or the grace time is over. finishStop then cleans up inside each worker before it ends
 * the threads.
 */
#include "http_server.h"

#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillora::server {

HttpWorker::HttpWorker(HandlerFactory factory, HttpLimits limits, HttpTimeouts timeouts,
                       std::shared_ptr<HttpCounters> counters)
    : m_factory(std::move(factory))
    , m_limits(limits)
    , m_timeouts(timeouts)
    , m_counters(std::move(counters)) {}

void HttpWorker::start() {
    // Created here rather than in the constructor, so that the context belongs to the worker's
    // thread.
    m_context = std::make_unique<QObject>();
    m_handlers = m_factory(m_context.get());
}

void HttpWorker::takeSocket(qintptr descriptor) {
    auto* socket = new QTcpSocket;
    // On failure the descriptor still has to be closed by hand, and the count raised at accept is
    // given back.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        m_counters->connections.fetch_sub(1);
        return;
    }
    if (m_draining) {
        socket->abort();
        delete socket;
        m_counters->connections.fetch_sub(1);
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto* connection =
        new HttpConnection(socket, m_limits, m_timeouts, m_handlers, m_counters, this);
    ++m_connections;
    m_connectionsOpen.push_back(connection);
    connect(connection, &HttpConnection::finished, this, [this] {
        --m_connections;
        m_counters->connections.fetch_sub(1);
        // Removes the entries whose connection is already destroyed; one that still exists stays
        // listed until a later sweep.
        std::erase_if(m_connectionsOpen,
                      [](const QPointer<HttpConnection>& p) { return p.isNull(); });
        if (m_draining && m_connections == 0)
            emit drained();
    });
}

void HttpWorker::drain() {
    m_draining = true;
    // Loops over a copy, since a connection finishing during the loop would erase entries from the
    // member list.
    const auto open = m_connectionsOpen;
    for (const QPointer<HttpConnection>& c : open)
        if (c)
            c->closeWhenIdle();
    if (m_connections == 0)
        emit drained();
}

void HttpWorker::cleanup() {
    for (const QPointer<HttpConnection>& c : m_connectionsOpen)
        delete c.data();
    m_connectionsOpen.clear();
    // Handlers go before the context their factory was given, so nothing they keep of it dies
    // under them.
    m_handlers = {};
    m_context.reset();
}

HttpServer::HttpServer(int threads, HttpWorker::HandlerFactory factory, HttpLimits limits,
                       HttpTimeouts timeouts, QObject* parent)
    : QTcpServer(parent) {
    HttpResponse busy = HttpResponse::json(503, R"({"error":"too many connections; try again"})");
    busy.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
    m_refusal = serializeResponse(busy, false);
    // A burst of new connections waits in the kernel rather than being
    // dropped while the accepting thread catches up.
    setListenBacklogSize(1024);
    m_lingerMs = timeouts.lingerMs;
    auto* trim = new QTimer(this);
    connect(trim, &QTimer::timeout, this, &HttpServer::trimAfterBursts);
    trim->start(1000);
    // At least one worker must exist, because incomingConnection divides by their number.
    threads = std::max(1, threads);
    for (int i = 0; i < threads; ++i) {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("http-worker-%1").arg(i));
        auto* worker = new HttpWorker(factory, limits, timeouts, m_counters);
        worker->moveToThread(thread);
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        // The server is the receiver, so this runs in its thread and the count needs no lock.
        connect(worker, &HttpWorker::drained, this, [this] {
            if (++m_drainedCount == int(m_workers.size()))
                finishStop();
        });
        thread->start();
        // Waits until the worker has its handlers, before any socket can reach it. The thread must
        // already run, or this call would block forever.
        QMetaObject::invokeMethod(worker, &HttpWorker::start, Qt::BlockingQueuedConnection);
        m_threads.push_back(thread);
        m_workers.push_back(worker);
    }
}

HttpServer::~HttpServer() {
    close();
    // Joins the threads before they are deleted, as a QThread must not be destroyed while running.
    // After an earlier stop it returns at once.
    finishStop();
    for (QThread* t : m_threads)
        delete t;
}

bool HttpServer::start(const QHostAddress& address, quint16 port) {
    return listen(address, port);
}

void HttpServer::incomingConnection(qintptr descriptor) {
    if (m_stopping) {
        ::close(int(descriptor));
        return;
    }
    if (m_counters->connections.load() >= m_maxConnections) {
        if (!m_refusing)
            std::fprintf(stderr, "quillora-server: %d connections open; new ones get 503\n",
                         m_maxConnections);
        m_refusing = true;
        refuseConnection(int(descriptor));
        return;
    }
    m_refusing = false;
    // Counted here and not in the worker, so that sockets still queued for a worker already count
    // towards the limit.
    m_counters->connections.fetch_add(1);
    HttpWorker* worker = m_workers[m_next++ % m_workers.size()];
    QMetaObject::invokeMethod(
        worker, [worker, descriptor] { worker->takeSocket(descriptor); }, Qt::QueuedConnection);
}

void HttpServer::refuseConnection(int fd) {
    // MSG_DONTWAIT keeps a slow peer from blocking the accepting thread, and MSG_NOSIGNAL keeps a
    // closed one from raising SIGPIPE. A short write is not retried.
    [[maybe_unused]] const auto sent =
        ::send(fd, m_refusal.constData(), size_t(m_refusal.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // Closed at once, the socket would answer the request that is still on
    // its way with a reset, and the peer might lose the 503 with it; a few
    // are kept open a moment to read and drop it.
    if (m_refusedLingering >= kMaxRefusedLingering) {
        ::close(fd);
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        delete socket;
        ::close(fd);
        return;
    }
    ++m_refusedLingering;
    // Tied to destruction, so the count falls whether the peer disconnects or the timer ends the
    // wait.
    connect(socket, &QObject::destroyed, this, [this] { --m_refusedLingering; });
    connect(socket, &QTcpSocket::readyRead, socket,
            [socket] { socket->skip(socket->bytesAvailable()); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(m_lingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void HttpServer::trimAfterBursts() {
    // glibc keeps what thousands of connections and their answers freed in
    // its per-thread heaps, mostly small pieces that no threshold returns;
    // an idle server would keep the peak of the last burst for good.
    const int open = m_counters->connections.load();
    m_connectionPeak = std::max(m_connectionPeak, open);
    // Trims only after a drop of at least 64 that also leaves half the peak or less. From a peak
    // of 200, 120 open is still too many; 90 trims and becomes the new peak.
    if (m_connectionPeak - open < 64 || open > m_connectionPeak / 2)
        return;
    malloc_trim(0);
    m_connectionPeak = open;
}

void HttpServer::stop(int graceMs) {
    if (m_stopping)
        return;
    m_stopping = true;
    close();
    for (HttpWorker* w : m_workers)
        QMetaObject::invokeMethod(w, &HttpWorker::drain, Qt::QueuedConnection);
    QTimer::singleShot(graceMs, this, &HttpServer::finishStop);
}

void HttpServer::finishStop() {
    // The last drained worker and the grace timer can both lead here; only the first call does the
    // work.
    if (m_stopped)
        return;
    m_stopped = true;
    // Cleanup needs the worker's event loop, so it has to come before quit. As it blocks on each
    // worker, it must not be called from a worker's thread.
    for (HttpWorker* w : m_workers)
        QMetaObject::invokeMethod(w, &HttpWorker::cleanup, Qt::BlockingQueuedConnection);
    for (QThread* t : m_threads) {
        t->quit();
        t->wait();
    }
    emit stopped();
}

} // namespace quillora::server
