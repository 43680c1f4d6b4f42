// Settings of quillora-server: command line, then QUILLORA_* environment
// variables, then an optional INI file, then built-in defaults.
#pragma once

#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace quillora::server {

// The wire protocol a provider speaks.
enum class ProviderKind { OpenAi, Anthropic };

// A provider: the four built-in vendors (deepseek, qwen, doubao, glm) and those a
// [provider.NAME] section adds.
struct VendorSettings {
    QString name;
    ProviderKind kind = ProviderKind::OpenAi;
    QString baseUrl; // the full URL of its chat endpoint
    QString apiKey;  // never logged
    // Without a key the offline model answers; a provider added without key-env (a local
    // server) takes requests without a key.
    bool needsKey = true;
    int maxConcurrent = 8; // requests on the wire at once; more wait in a queue
    int maxPerMinute = 0;  // requests started in any 60 s; 0: no limit
};

// A model of the catalogue: the thirteen built-in ones and those a [model.ID] section adds.
struct ModelSettings {
    QString id;       // what the client sends as "model"
    QString provider; // the provider that serves it
    QString upstream; // the model name the provider knows it by
    QString label;    // how users see it
    int context = 0;  // the context window in tokens
    bool images = false;
    bool hidden = false; // neither listed nor served
    // For the thirteen: the built-in vendor whose chat path the client posts to.
    QString pathVendor;

    // The path a client posts its chat to.
    QString endpoint() const;
};

struct Config {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 8787;
    QString database; // "sqlite:PATH" or "postgresql://..."
    QString dataDir;
    int tokenDays = 7;
    int threads = 0; // 0: one per core
    qint64 maxBodyBytes = 2 * 1024 * 1024;
    // Failed logins: a lock per (e-mail, client address) pair and per
    // address, only a delay per e-mail, so that a stranger cannot lock the
    // owner of an address out.
    int loginMaxFailuresPerPair = 5;
    int loginMaxFailuresPerAddress = 20;
    int loginMaxFailuresPerEmail = 100; // then each attempt is delayed
    int loginsPerAddress = 60;          // successful logins within the window; 0: no limit
    int loginSlowDelayMs = 2000;
    int loginWindowSeconds = 900;
    int registrationsPerAddress = 10; // 0: no limit
    int registrationWindowSeconds = 3600;
    int passwordThreads = 0;     // 0: half the cores, at least one
    int passwordQueue = 16;      // hash jobs waiting beyond the running ones
    int maxConnections = 0;      // 0: sized to the open-file limit
    int bodiesInMemoryMiB = 128; // request bodies being received, all connections together
    int databaseRetryMs = 1000;  // longest wait between reconnection attempts
    int vendorTimeoutMs = 60'000;
    int vendorMaxAnswerMs = 600'000; // a vendor's answer ends after this long in all
    int vendorLeaseMs = 30'000; // PostgreSQL: a crashed server's vendor slots come back after this
    int maxStreamsPerUser = 16; // live answers one account may have at once; 0: no limit
    // A peer that takes less than this much of a waiting answer per second,
    // measured over the window, is cut off (0: no minimum).
    int minReadBytesPerSecond = 1024;
    int minReadWindowMs = 30'000;
    int offlineStreamDelayMs = 20;  // between the pieces of a streamed offline answer
    int streamKeepAliveMs = 15'000; // a comment after this long without an event
    int shutdownGraceMs = 30'000;
    int idleTimeoutMs = 60'000;
    int requestTimeoutMs = 30'000;
    unsigned long long passwordOpsLimit = 2;
    qint64 passwordMemKiB = 64 * 1024;
    QString jwtSecretFile; // default: DATA_DIR/jwt-secret
    bool logRequests = true;
    int searchCacheMiB = 64;        // remembered search results; 0: none
    bool trustForwardedFor = false; // behind a reverse proxy that sets X-Forwarded-For
    int retryAfterUnitMs = 1000;    // one second of a vendor's Retry-After (tests shorten it)
    qint64 streamBacklogBytes = 4 * 1024 * 1024; // a live answer left untaken beyond this ends
    int conversationRetentionDays = 0;           // 0: conversations are kept
    int conversationPruneIntervalMs = 3'600'000; // between retention runs (tests shorten it)
    QMap<QString, VendorSettings> vendors;       // by provider name
    QStringList providerOrder;                   // the four built-in ones first, then as configured
    // The model catalogue in the order the client offers it, hidden models included.
    QList<ModelSettings> models;

    // The model of an id, hidden or not; nullptr for an id outside the catalogue.
    const ModelSettings* findModel(const QString& id) const;
    ModelSettings* findModel(const QString& id);
    // The model name sent to the provider (the id itself for an unknown id).
    QString upstreamModel(const QString& id) const;

    QString sqlitePath() const; // empty for PostgreSQL
};

const QStringList& vendorNames();
QString defaultVendorBaseUrl(const QString& vendor);

// CheckVendors: the command line asked for check-vendors instead of serving.
enum class ConfigOutcome { Run, CheckVendors, ExitOk, ExitError };

// Parses arguments (argv[0] included) into config; fills message with the
// text to print for --help, --version or an error.
ConfigOutcome loadConfig(const QStringList& arguments, const QProcessEnvironment& env,
                         Config* config, QString* message);

} // namespace quillora::server
