// quillora-server as an object: checks the settings, migrates the database,
// loads the token secret and serves HTTP on worker threads.
#pragma once

#include "config.h"

#include <QObject>
#include <memory>

namespace quillora::server {

class ConversationPruner;
class HttpServer;
class SearchIndexFill;
struct ServerContext;

class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(Config config, QObject* parent = nullptr);
    ~Server() override;

    bool start(QString* error);
    quint16 port() const;
    QString address() const;
    // Graceful: no new connections, requests in progress finish (within the
    // configured grace), then stopped() is emitted.
    void stop();

signals:
    void stopped();

private:
    Config m_config;
    std::shared_ptr<const ServerContext> m_context;
    HttpServer* m_http = nullptr;
    ConversationPruner* m_pruner = nullptr;
    std::unique_ptr<SearchIndexFill> m_indexFill;
};

} // namespace quillora::server
