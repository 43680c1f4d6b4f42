#include "server.h"

#include "api.h"
#include "auth.h"
#include "http.h"
#include "storage.h"

#include <QDir>
#include <QHostAddress>
#include <QThread>
#include <atomic>

namespace quillora::server {

Server::Server(Config config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config)) {}

Server::~Server() {
    delete m_http;
}

bool Server::start(QString* error) {
    if (!initCrypto()) {
        *error = QStringLiteral("libsodium could not be initialised");
        return false;
    }
    setRequestLogging(m_config.logRequests);
    if (!QDir().mkpath(m_config.dataDir)) {
        *error = QStringLiteral("cannot create the data folder %1").arg(m_config.dataDir);
        return false;
    }
    QHostAddress address;
    if (!address.setAddress(m_config.host)) {
        if (m_config.host == QLatin1String("localhost"))
            address = QHostAddress::LocalHost;
        else {
            *error = QStringLiteral("--host must be an IP address, got %1").arg(m_config.host);
            return false;
        }
    }
    {
        static std::atomic<int> serial{0};
        Storage migrator(m_config.database, QStringLiteral("quillora-migrate-%1").arg(serial++));
        if (!migrator.open(error) || !migrator.migrate(error))
            return false;
    }
    const auto secret = loadOrCreateSecret(m_config.jwtSecretFile, error);
    if (!secret)
        return false;

    QMap<QString, VendorGate::Limits> vendorLimits;
    for (const VendorSettings& v : m_config.vendors)
        vendorLimits.insert(v.name, VendorGate::Limits{v.maxConcurrent, v.maxPerMinute});
    auto context = std::make_shared<ServerContext>(ServerContext{
        m_config,
        TokenSigner(*secret),
        std::make_shared<LoginLimiter>(m_config.loginMaxFailuresPerEmail,
                                       m_config.loginMaxFailuresPerAddress,
                                       qint64(m_config.loginWindowSeconds) * 1000),
        PasswordCost{m_config.passwordOpsLimit, size_t(m_config.passwordMemKiB) * 1024},
        {},
        m_config.searchCacheMiB > 0
            ? std::make_shared<SearchCache>(qint64(m_config.searchCacheMiB) * 1024 * 1024)
            : nullptr,
        std::make_shared<VendorGate>(vendorLimits, this)});
    context->dummyHash = hashPassword(randomBytes(16).toHex(), context->passwordCost);
    m_context = context;

    HttpLimits limits;
    limits.maxBodyBytes = m_config.maxBodyBytes;
    HttpTimeouts timeouts{m_config.idleTimeoutMs, m_config.requestTimeoutMs};
    const int threads =
        m_config.threads > 0 ? m_config.threads : std::max(2, QThread::idealThreadCount());
    static std::atomic<int> apiSerial{0};
    auto shared = m_context;
    m_http = new HttpServer(
        threads,
        [shared](QObject* owner) -> RequestHandler {
            auto* api = new Api(shared, QStringLiteral("quillora-api-%1").arg(apiSerial++), owner);
            return [api](HttpRequest&& request, HttpResponder&& responder) {
                api->handle(std::move(request), std::move(responder));
            };
        },
        limits, timeouts);
    connect(m_http, &HttpServer::stopped, this, &Server::stopped);
    if (!m_http->start(address, m_config.port)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(m_config.host)
                     .arg(m_config.port)
                     .arg(m_http->errorString());
        return false;
    }
    return true;
}

quint16 Server::port() const {
    return m_http ? m_http->serverPort() : 0;
}

QString Server::address() const {
    return m_http ? m_http->serverAddress().toString() : QString();
}

void Server::stop() {
    if (m_http)
        m_http->stop(m_config.shutdownGraceMs);
    else
        emit stopped();
}

} // namespace quillora::server
