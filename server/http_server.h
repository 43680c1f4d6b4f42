// The listening socket and its worker threads: each accepted connection
// goes to the next worker in turn and lives in that worker's thread;
// connections beyond the limit get 503 at once.
#pragma once

#include "http_connection.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QThread>
#include <memory>
#include <vector>

namespace quillora::server {

// One worker thread's share of the connections. The factory runs in the
// worker's thread and makes the handler that serves its requests.
class HttpWorker : public QObject {
    Q_OBJECT
public:
    using HandlerFactory = std::function<RequestHandlers(QObject* context)>;
    HttpWorker(HandlerFactory factory, HttpLimits limits, HttpTimeouts timeouts,
               std::shared_ptr<HttpCounters> counters);
    int connectionCount() const { return m_connections; }

public slots:
    void start();
    void takeSocket(qintptr descriptor);
    void drain();
    void cleanup();

signals:
    void drained();

private:
    HandlerFactory m_factory;
    HttpLimits m_limits;
    HttpTimeouts m_timeouts;
    std::shared_ptr<HttpCounters> m_counters;
    RequestHandlers m_handlers;
    std::unique_ptr<QObject> m_context;
    int m_connections = 0;
    bool m_draining = false;
    std::vector<QPointer<HttpConnection>> m_connectionsOpen;
};

class HttpServer : public QTcpServer {
    Q_OBJECT
public:
    HttpServer(int threads, HttpWorker::HandlerFactory factory, HttpLimits limits,
               HttpTimeouts timeouts, QObject* parent = nullptr);
    ~HttpServer() override;
    bool start(const QHostAddress& address, quint16 port);
    // Connections beyond this many get 503 and are closed at once.
    void setMaxConnections(int max) { m_maxConnections = std::max(1, max); }
    int openConnections() const { return m_counters->connections.load(); }
    // Stops accepting, lets requests in progress finish (up to graceMs),
    // then emits stopped().
    void stop(int graceMs);

signals:
    void stopped();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void finishStop();
    void refuseConnection(int fd);
    // Gives the heap's free memory back to the system once a crowd of
    // connections has gone.
    void trimAfterBursts();

    std::vector<QThread*> m_threads;
    std::vector<HttpWorker*> m_workers;
    std::shared_ptr<HttpCounters> m_counters = std::make_shared<HttpCounters>();
    int m_maxConnections = 1'000'000;
    bool m_refusing = false; // logged once per stretch of refusals
    QByteArray m_refusal;
    static constexpr int kMaxRefusedLingering = 64;
    int m_refusedLingering = 0;
    int m_connectionPeak = 0; // since the heap was last trimmed
    int m_lingerMs = 2000;
    size_t m_next = 0;
    int m_drainedCount = 0;
    bool m_stopping = false;
    bool m_stopped = false;
};

} // namespace quillora::server
