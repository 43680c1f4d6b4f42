#include "server.h"

#include "access_log.h"
#include "api.h"
#include "api_routes.h"
#include "auth.h"
#include "conversation_pruner.h"
#include "http_server.h"
#include "search_index_fill.h"
#include "storage.h"
#include "vendor_leases.h"

#include <QDir>
#include <QHostAddress>
#include <QThread>
#include <atomic>
#include <sys/resource.h>

namespace quillora::server {

namespace {

// Raises the soft limit on open files to the hard one (service managers
// often leave it at 1024) and answers the limit now in force.
rlim_t raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur;
}

} // namespace

Server::Server(Config config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config)) {}

Server::~Server() {
    m_indexFill.reset();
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
    QString databaseId;
    {
        static std::atomic<int> serial{0};
        Storage migrator(m_config.database, QStringLiteral("quillora-migrate-%1").arg(serial++));
        if (!migrator.open(error) || !migrator.migrate(error))
            return false;
        try {
            databaseId = migrator.databaseId();
        } catch (const StorageError& e) {
            *error = QString::fromUtf8(e.what());
            return false;
        }
    }
    const auto secret = loadOrCreateSecret(m_config.jwtSecretFile, error);
    if (!secret)
        return false;

    const int passwordThreads = m_config.passwordThreads > 0
                                    ? m_config.passwordThreads
                                    : std::max(1, QThread::idealThreadCount() / 2);
    QMap<QString, VendorGate::Limits> vendorLimits;
    for (const VendorSettings& v : m_config.vendors)
        vendorLimits.insert(v.name, VendorGate::Limits{v.maxConcurrent, v.maxPerMinute});
    auto context = std::make_shared<ServerContext>(ServerContext{
        m_config,
        TokenSigner(*secret, databaseId),
        std::make_shared<LoginLimiter>(LoginLimiter::Thresholds{m_config.loginMaxFailuresPerPair,
                                                                m_config.loginMaxFailuresPerAddress,
                                                                m_config.loginMaxFailuresPerEmail,
                                                                m_config.loginsPerAddress},
                                       qint64(m_config.loginWindowSeconds) * 1000),
        std::make_shared<WindowCounter>(qint64(m_config.registrationWindowSeconds) * 1000),
        std::make_shared<PasswordPool>(passwordThreads, m_config.passwordQueue),
        PasswordCost{m_config.passwordOpsLimit, size_t(m_config.passwordMemKiB) * 1024},
        {},
        m_config.searchCacheMiB > 0
            ? std::make_shared<SearchCache>(qint64(m_config.searchCacheMiB) * 1024 * 1024)
            : nullptr,
        std::make_shared<VendorGate>(vendorLimits, this, VendorGate::Clock{},
                                     m_config.database.startsWith(QLatin1String("sqlite:"))
                                         ? nullptr
                                         : std::make_shared<DatabaseVendorLeases>(
                                               m_config.database, qint64(m_config.vendorLeaseMs))),
        std::make_shared<StreamSlots>(m_config.maxStreamsPerUser)});
    context->dummyHash = hashPassword(randomBytes(16).toHex(), context->passwordCost);
    context->answers = std::make_shared<AnswerStore>(m_config.database);
    m_context = context;

    HttpLimits limits;
    limits.maxBodyBytes = m_config.maxBodyBytes;
    limits.maxBodiesInMemory =
        std::max(qint64(m_config.bodiesInMemoryMiB) * 1024 * 1024, m_config.maxBodyBytes);
    limits.maxStreamBacklogBytes = m_config.streamBacklogBytes;
    HttpTimeouts timeouts;
    timeouts.idleMs = m_config.idleTimeoutMs;
    timeouts.requestMs = m_config.requestTimeoutMs;
    timeouts.minReadBytesPerSecond = m_config.minReadBytesPerSecond;
    timeouts.minReadWindowMs = m_config.minReadWindowMs;
    const int threads =
        m_config.threads > 0 ? m_config.threads : std::max(2, QThread::idealThreadCount());
    static std::atomic<int> apiSerial{0};
    auto shared = m_context;
    m_http = new HttpServer(
        threads,
        [shared](QObject* owner) -> RequestHandlers {
            auto* api = new Api(shared, QStringLiteral("quillora-api-%1").arg(apiSerial++), owner);
            return RequestHandlers{[api](HttpRequest&& request, HttpResponder&& responder) {
                                       api->handle(std::move(request), std::move(responder));
                                   },
                                   [api](const HttpRequest& head) { return api->checkHead(head); },
                                   pathForLog};
        },
        limits, timeouts);
    // Every connection is a file; so are the database connections, the
    // vendor connections and the server's own files, kept in reserve.
    const qint64 files = qint64(std::min<rlim_t>(raiseOpenFileLimit(), 1 << 30));
    const qint64 reserve = 128 + 16 * qint64(threads);
    m_http->setMaxConnections(m_config.maxConnections > 0
                                  ? m_config.maxConnections
                                  : int(std::max<qint64>(16, files - reserve)));
    connect(m_http, &HttpServer::stopped, this, &Server::stopped);
    if (m_config.conversationRetentionDays > 0)
        m_pruner = new ConversationPruner(m_config.database, m_config.conversationRetentionDays,
                                          m_config.conversationPruneIntervalMs, this);
    if (!m_config.database.startsWith(QLatin1String("sqlite:"))) {
        m_indexFill =
            std::make_unique<SearchIndexFill>(m_config.database, m_config.databaseRetryMs);
        m_indexFill->start(QThread::LowPriority);
    }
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
