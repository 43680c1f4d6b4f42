#include "config.h"

#include "config_catalogue.h"
#include "models.h"

#include <catalogue/builtin_models.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace quillora::server {

const QStringList& vendorNames() {
    static const QStringList names{QStringLiteral("deepseek"), QStringLiteral("qwen"),
                                   QStringLiteral("doubao"), QStringLiteral("glm")};
    return names;
}

QString defaultVendorBaseUrl(const QString& vendor) {
    if (vendor == QLatin1String("deepseek"))
        return QStringLiteral("https://api.deepseek.com/chat/completions");
    if (vendor == QLatin1String("qwen"))
        return QStringLiteral("https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions");
    if (vendor == QLatin1String("doubao"))
        return QStringLiteral("https://ark.cn-beijing.volces.com/api/v3/chat/completions");
    if (vendor == QLatin1String("glm"))
        return QStringLiteral("https://open.bigmodel.cn/api/paas/v4/chat/completions");
    return {};
}

const ModelSettings* Config::findModel(const QString& id) const {
    for (const ModelSettings& m : models)
        if (m.id == id)
            return &m;
    return nullptr;
}

ModelSettings* Config::findModel(const QString& id) {
    return const_cast<ModelSettings*>(std::as_const(*this).findModel(id));
}

QString Config::upstreamModel(const QString& id) const {
    const ModelSettings* model = findModel(id);
    return model ? model->upstream : id;
}

QString ModelSettings::endpoint() const {
    if (const catalogue::Vendor* vendor = catalogue::findVendor(pathVendor))
        return QString::fromLatin1(vendor->endpoint);
    return QStringLiteral("/api/ai/chat");
}

QString Config::sqlitePath() const {
    if (database.startsWith(QLatin1String("sqlite:")))
        return database.mid(7);
    return {};
}

namespace {

struct Option {
    const char* name;
    const char* valueName;
    const char* help;
};

// Every setting by its option name; the environment variable is QUILLORA_
// plus the name upper-cased with "-" as "_", the INI key the name itself.
const Option kOptions[] = {
    {"host", "address", "Address to listen on (default 127.0.0.1)."},
    {"port", "port", "Port to listen on (default 8787; 0 picks a free one)."},
    {"database", "url",
     "sqlite:PATH or postgresql://user@host/db (default: sqlite in the data folder)."},
    {"data-dir", "path", "Data folder (default: the XDG data folder, .../quillora)."},
    {"token-days", "days", "Lifetime of login tokens in days (default 7)."},
    {"threads", "n", "Worker threads (default: one per core)."},
    {"max-body-bytes", "bytes", "Largest request body accepted (default 2097152)."},
    {"login-max-failures-per-pair", "n",
     "Failed logins for one e-mail from one client address within the window before 429 "
     "(default 5; 0 disables)."},
    {"login-max-failures-per-address", "n",
     "Failed logins per client address within the window before 429 (default 20; 0 disables)."},
    {"login-max-failures-per-email", "n",
     "Failed logins for one e-mail from all addresses within the window after which every "
     "further attempt for it is delayed, never refused (default 100; 0 disables)."},
    {"login-slow-delay-ms", "ms", "That delay (default 2000)."},
    {"logins-per-address", "n",
     "Successful logins per client address within the login window before 429 (default 60; 0 "
     "disables)."},
    {"login-window-seconds", "s", "Window of the failed-login limits (default 900)."},
    {"registrations-per-address", "n",
     "Registrations per client address within the window before 429 (default 10; 0 disables)."},
    {"registration-window-seconds", "s", "Window of the registration limit (default 3600)."},
    {"password-threads", "n",
     "Threads that hash and check passwords (default: half the cores, at least 1)."},
    {"password-queue", "n",
     "Password jobs that may wait for those threads; beyond, 503 (default 16)."},
    {"max-connections", "n",
     "Open connections at most; beyond, 503 and close (default: from the open-file limit)."},
    {"bodies-in-memory-mib", "MiB",
     "Request bodies being received, over all connections, at most this much; beyond, 503 "
     "(default 128)."},
    {"database-retry-ms", "ms",
     "Longest wait between attempts to reconnect to the database (default 1000)."},
    {"vendor-timeout-ms", "ms", "Inactivity time-out of vendor requests (default 60000)."},
    {"vendor-max-answer-ms", "ms",
     "A vendor's answer that takes longer than this in all ends with 504, freeing its slot "
     "(default 600000)."},
    {"vendor-lease-ms", "ms",
     "With PostgreSQL, servers share the vendors' limits through leases they renew; a stopped "
     "server's lapse after this (default 30000)."},
    {"max-streams-per-user", "n",
     "Live answers one account may have at once; beyond, 429 (default 16; 0: no limit)."},
    {"min-read-bytes-per-second", "bytes",
     "A client that takes less of a waiting answer than this per second over the window is "
     "disconnected (default 1024; 0: no minimum)."},
    {"min-read-window-ms", "ms", "That window (default 30000)."},
    {"offline-stream-delay-ms", "ms",
     "Pause between the pieces of a streamed offline answer (default 20)."},
    {"stream-keep-alive-ms", "ms",
     "A keep-alive comment after this long without an event in a stream (default 15000)."},
    {"shutdown-grace-ms", "ms", "Time given to requests in progress on SIGTERM (default 30000)."},
    {"idle-timeout-ms", "ms",
     "Keep-alive connections without a request are closed after this (default 60000)."},
    {"request-timeout-ms", "ms", "A request must arrive completely within this (default 30000)."},
    {"password-ops-limit", "n", "Argon2id passes for new password hashes (default 2)."},
    {"password-mem-kib", "KiB", "Argon2id memory for new password hashes (default 65536)."},
    {"jwt-secret-file", "path",
     "Token signing secret (default DATA_DIR/jwt-secret, created on first run)."},
    {"log-requests", "on|off", "One log line per request (default on)."},
    {"search-cache-mib", "MiB",
     "Memory for remembered search results, per process (default 64; 0 disables)."},
    {"conversation-retention-days", "days",
     "Delete conversations not updated for this many days (default 0: keep them)."},
    {"trust-forwarded-for", "on|off",
     "Take the client address from X-Forwarded-For (only behind a proxy that sets it; default "
     "off)."},
};

QString envName(const QString& option) {
    return QStringLiteral("QUILLORA_") +
           QString(option).toUpper().replace(QLatin1Char('-'), QLatin1Char('_'));
}

bool toInt(const QString& text, qint64 min, qint64 max, qint64* out) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

} // namespace

ConfigOutcome loadConfig(const QStringList& arguments, const QProcessEnvironment& env,
                         Config* config, QString* message) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Quillora backend: accounts, notebooks, search and the model proxy.\n\n"
        "quillora-server check-vendors [options]: send each catalogue model a one-token\n"
        "request with these settings, print the results, exit 1 if a configured vendor fails."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Print the version."));
    const QCommandLineOption configOption(
        QStringLiteral("config"),
        QStringLiteral("INI file with settings (keys as the option names)."),
        QStringLiteral("path"));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addOption(configOption);
    const QCommandLineOption modelMapOption(
        QStringLiteral("model-map"),
        QStringLiteral(
            "Send catalogue model ID to its vendor as UPSTREAM (repeatable; also the INI "
            "section [models] and QUILLORA_MODEL_MAP=\"ID=UPSTREAM ...\")."),
        QStringLiteral("ID=UPSTREAM"));
    parser.addOption(modelMapOption);
    QStringList names;
    for (const Option& o : kOptions) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(o.name),
                                            QString::fromLatin1(o.help),
                                            QString::fromLatin1(o.valueName)));
        names << QString::fromLatin1(o.name);
    }
    for (const QString& v : vendorNames()) {
        parser.addOption(QCommandLineOption(v + QStringLiteral("-base-url"),
                                            QStringLiteral("Chat-completions URL of %1.").arg(v),
                                            QStringLiteral("url")));
        parser.addOption(
            QCommandLineOption(v + QStringLiteral("-api-key"),
                               QStringLiteral("API key of %1 (prefer the environment or a key "
                                              "file: the command line is visible to other users).")
                                   .arg(v),
                               QStringLiteral("key")));
        parser.addOption(QCommandLineOption(
            v + QStringLiteral("-api-key-file"),
            QStringLiteral("File holding the API key of %1.").arg(v), QStringLiteral("path")));
        parser.addOption(
            QCommandLineOption(v + QStringLiteral("-max-concurrent"),
                               QStringLiteral("Requests to %1 on the wire at once; more wait in a "
                                              "fair queue (default 8).")
                                   .arg(v),
                               QStringLiteral("n")));
        parser.addOption(QCommandLineOption(
            v + QStringLiteral("-max-per-minute"),
            QStringLiteral("Requests to %1 started per minute (default 0: no limit).").arg(v),
            QStringLiteral("n")));
        names << v + QStringLiteral("-base-url") << v + QStringLiteral("-api-key")
              << v + QStringLiteral("-api-key-file") << v + QStringLiteral("-max-concurrent")
              << v + QStringLiteral("-max-per-minute");
    }
    if (!parser.parse(arguments)) {
        *message = parser.errorText();
        return ConfigOutcome::ExitError;
    }
    if (parser.isSet(helpOption)) {
        *message = parser.helpText();
        return ConfigOutcome::ExitOk;
    }
    if (parser.isSet(versionOption)) {
        *message = QStringLiteral("quillora-server %1").arg(QCoreApplication::applicationVersion());
        return ConfigOutcome::ExitOk;
    }
    QStringList positional = parser.positionalArguments();
    const bool checkVendors =
        !positional.isEmpty() && positional.first() == QLatin1String("check-vendors");
    if (checkVendors)
        positional.removeFirst();
    if (!positional.isEmpty()) {
        *message = QStringLiteral("unexpected argument: %1").arg(positional.first());
        return ConfigOutcome::ExitError;
    }

    QString configPath = parser.value(configOption);
    if (configPath.isEmpty())
        configPath = env.value(QStringLiteral("QUILLORA_CONFIG"));
    std::unique_ptr<QSettings> file;
    if (!configPath.isEmpty()) {
        if (!QFile::exists(configPath)) {
            *message = QStringLiteral("config file not found: %1").arg(configPath);
            return ConfigOutcome::ExitError;
        }
        file = std::make_unique<QSettings>(configPath, QSettings::IniFormat);
        if (file->status() != QSettings::NoError) {
            *message = QStringLiteral("cannot read config file %1").arg(configPath);
            return ConfigOutcome::ExitError;
        }
        if (const auto unknown =
                unknownSetting(*file, names + QStringList{QStringLiteral("model-map")})) {
            *message = *unknown + QStringLiteral(" (%1)").arg(configPath);
            return ConfigOutcome::ExitError;
        }
    }
    auto value = [&](const QString& name) -> std::optional<QString> {
        if (parser.isSet(name))
            return parser.value(name);
        if (env.contains(envName(name)))
            return env.value(envName(name));
        if (file && file->contains(name))
            return file->value(name).toString();
        return std::nullopt;
    };

    Config c;
    QString error;
    auto integer = [&](const char* name, qint64 min, qint64 max, auto* target) {
        const auto v = value(QString::fromLatin1(name));
        if (!v)
            return;
        qint64 n = 0;
        if (!toInt(*v, min, max, &n)) {
            if (error.isEmpty())
                error = QStringLiteral("--%1 must be an integer from %2 to %3, got \"%4\"")
                            .arg(QLatin1String(name))
                            .arg(min)
                            .arg(max)
                            .arg(*v);
            return;
        }
        *target = static_cast<std::remove_pointer_t<decltype(target)>>(n);
    };
    if (auto v = value(QStringLiteral("host")))
        c.host = *v;
    integer("port", 0, 65535, &c.port);
    integer("token-days", 1, 3650, &c.tokenDays);
    integer("threads", 0, 256, &c.threads);
    integer("max-body-bytes", 1024, qint64(1) << 30, &c.maxBodyBytes);
    integer("login-max-failures-per-pair", 0, 1'000'000, &c.loginMaxFailuresPerPair);
    integer("login-max-failures-per-address", 0, 1'000'000, &c.loginMaxFailuresPerAddress);
    integer("login-max-failures-per-email", 0, 1'000'000, &c.loginMaxFailuresPerEmail);
    integer("login-slow-delay-ms", 0, 60'000, &c.loginSlowDelayMs);
    integer("logins-per-address", 0, 1'000'000, &c.loginsPerAddress);
    integer("login-window-seconds", 1, 86'400 * 30, &c.loginWindowSeconds);
    integer("registrations-per-address", 0, 1'000'000, &c.registrationsPerAddress);
    integer("registration-window-seconds", 1, 86'400 * 30, &c.registrationWindowSeconds);
    integer("password-threads", 0, 256, &c.passwordThreads);
    integer("password-queue", 0, 100'000, &c.passwordQueue);
    integer("max-connections", 0, 10'000'000, &c.maxConnections);
    integer("bodies-in-memory-mib", 1, 1024 * 1024, &c.bodiesInMemoryMiB);
    integer("database-retry-ms", 1, 60'000, &c.databaseRetryMs);
    integer("vendor-timeout-ms", 1, 3'600'000, &c.vendorTimeoutMs);
    integer("vendor-max-answer-ms", 1, 86'400'000, &c.vendorMaxAnswerMs);
    integer("vendor-lease-ms", 100, 3'600'000, &c.vendorLeaseMs);
    integer("max-streams-per-user", 0, 1'000'000, &c.maxStreamsPerUser);
    integer("min-read-bytes-per-second", 0, 1 << 30, &c.minReadBytesPerSecond);
    integer("min-read-window-ms", 1, 3'600'000, &c.minReadWindowMs);
    integer("offline-stream-delay-ms", 0, 60'000, &c.offlineStreamDelayMs);
    integer("stream-keep-alive-ms", 1, 3'600'000, &c.streamKeepAliveMs);
    integer("shutdown-grace-ms", 0, 3'600'000, &c.shutdownGraceMs);
    integer("idle-timeout-ms", 1, 3'600'000, &c.idleTimeoutMs);
    integer("request-timeout-ms", 1, 3'600'000, &c.requestTimeoutMs);
    integer("password-ops-limit", 1, 100, &c.passwordOpsLimit);
    integer("password-mem-kib", 8, 4 * 1024 * 1024, &c.passwordMemKiB);
    integer("search-cache-mib", 0, 1024 * 1024, &c.searchCacheMiB);
    integer("conversation-retention-days", 0, 100'000, &c.conversationRetentionDays);
    auto boolean = [&](const char* name, bool* target) {
        const auto v = value(QString::fromLatin1(name));
        if (!v)
            return;
        const QString t = v->trimmed().toLower();
        if (t == QLatin1String("on") || t == QLatin1String("1") || t == QLatin1String("true"))
            *target = true;
        else if (t == QLatin1String("off") || t == QLatin1String("0") ||
                 t == QLatin1String("false"))
            *target = false;
        else if (error.isEmpty())
            error = QStringLiteral("--%1 must be on or off").arg(QLatin1String(name));
    };
    boolean("log-requests", &c.logRequests);
    boolean("trust-forwarded-for", &c.trustForwardedFor);
    if (!error.isEmpty()) {
        *message = error;
        return ConfigOutcome::ExitError;
    }

    if (auto v = value(QStringLiteral("data-dir")); v && !v->isEmpty()) {
        c.dataDir = *v;
    } else {
        const QString xdg = env.value(QStringLiteral("XDG_DATA_HOME"));
        c.dataDir = !xdg.isEmpty()
                        ? xdg + QStringLiteral("/quillora")
                        : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                              QStringLiteral("/quillora");
    }
    c.dataDir = QDir::cleanPath(QDir(c.dataDir).absolutePath());
    if (auto v = value(QStringLiteral("database")); v && !v->isEmpty())
        c.database = *v;
    else
        c.database = QStringLiteral("sqlite:") + c.dataDir + QStringLiteral("/quillora.sqlite3");
    if (!c.database.startsWith(QLatin1String("sqlite:")) &&
        !c.database.startsWith(QLatin1String("postgresql://")) &&
        !c.database.startsWith(QLatin1String("postgres://"))) {
        *message = QStringLiteral("--database must start with sqlite: or postgresql://");
        return ConfigOutcome::ExitError;
    }
    if (c.database == QLatin1String("sqlite:")) {
        *message = QStringLiteral("--database sqlite: needs a file path");
        return ConfigOutcome::ExitError;
    }
    if (auto v = value(QStringLiteral("jwt-secret-file")); v && !v->isEmpty())
        c.jwtSecretFile = *v;
    else
        c.jwtSecretFile = c.dataDir + QStringLiteral("/jwt-secret");

    for (const QString& v : vendorNames()) {
        VendorSettings s;
        s.name = v;
        s.baseUrl = defaultVendorBaseUrl(v);
        if (file && !applyProviderSection(*file, env, &s, message))
            return ConfigOutcome::ExitError;
        s.baseUrl = value(v + QStringLiteral("-base-url")).value_or(s.baseUrl);
        const QUrl url(s.baseUrl);
        if (!url.isValid() ||
            (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
            *message = QStringLiteral("--%1-base-url must be an http(s) URL").arg(v);
            return ConfigOutcome::ExitError;
        }
        s.apiKey = value(v + QStringLiteral("-api-key")).value_or(s.apiKey);
        if (auto path = value(v + QStringLiteral("-api-key-file")); path && !path->isEmpty()) {
            QFile f(*path);
            if (!f.open(QIODevice::ReadOnly)) {
                *message = QStringLiteral("cannot read %1 (--%2-api-key-file)").arg(*path, v);
                return ConfigOutcome::ExitError;
            }
            s.apiKey = QString::fromUtf8(f.readAll()).trimmed();
        }
        s.apiKey = s.apiKey.trimmed();
        integer(qPrintable(v + QStringLiteral("-max-concurrent")), 1, 10'000, &s.maxConcurrent);
        integer(qPrintable(v + QStringLiteral("-max-per-minute")), 0, 1'000'000, &s.maxPerMinute);
        c.vendors.insert(v, s);
    }
    if (!error.isEmpty()) {
        *message = error;
        return ConfigOutcome::ExitError;
    }
    c.providerOrder = vendorNames();
    c.models = builtinModelSettings();
    if (file && !readCatalogueSections(*file, iniSectionOrder(configPath), env, &c, message))
        return ConfigOutcome::ExitError;

    // The model map: the INI section first, then the environment, then the
    // command line, each entry replacing an earlier one for the same id.
    QStringList pairs;
    const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    if (file) {
        file->beginGroup(QStringLiteral("models"));
        for (const QString& id : file->childKeys())
            pairs << id + QLatin1Char('=') + file->value(id).toString();
        file->endGroup();
        pairs << file->value(QStringLiteral("model-map"))
                     .toString()
                     .split(separators, Qt::SkipEmptyParts);
    }
    pairs << env.value(QStringLiteral("QUILLORA_MODEL_MAP")).split(separators, Qt::SkipEmptyParts);
    pairs << parser.values(modelMapOption);
    for (const QString& pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString id = pair.left(eq).trimmed();
        const QString upstream = pair.mid(eq + 1).trimmed();
        ModelSettings* model = c.findModel(id);
        if (eq < 0 || !model) {
            *message = QStringLiteral("--model-map needs CATALOGUE_ID=UPSTREAM with one of the "
                                      "catalogue's model ids, got \"%1\"")
                           .arg(pair.left(200));
            return ConfigOutcome::ExitError;
        }
        const bool printable =
            std::all_of(upstream.begin(), upstream.end(), [](QChar ch) { return ch.isPrint(); });
        if (upstream.isEmpty() || upstream.size() > 200 || !printable) {
            *message = QStringLiteral("--model-map: the upstream model for %1 must be 1 to 200 "
                                      "printable characters")
                           .arg(id);
            return ConfigOutcome::ExitError;
        }
        model->upstream = upstream;
    }
    *config = c;
    return checkVendors ? ConfigOutcome::CheckVendors : ConfigOutcome::Run;
}

} // namespace quillora::server
