#include "storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillora::server {

namespace {

qint64 monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The database holds password hashes: it, its WAL and its shared-memory
// file are the server's alone, whatever the umask. SQLite gives the WAL
// and the -shm file the mode of the database file, so a new database file
// is made 0600 before SQLite opens it, and files of an earlier, more
// permissive start are tightened.
void keepSqliteFilesPrivate(const QString& path) {
    if (path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:")))
        return;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QByteArray file = native + suffix;
        struct stat st {};
        if (::stat(file.constData(), &st) != 0 || (st.st_mode & 077) == 0)
            continue;
        if (::chmod(file.constData(), st.st_mode & 0700) == 0)
            qWarning("database: %s was open to other users; it is now mode %o", file.constData(),
                     unsigned(st.st_mode & 0700));
        else
            qWarning("database: %s is open to other users and cannot be changed: %s",
                     file.constData(), std::strerror(errno));
    }
}

// While a PostgreSQL database is lost, one thread of the process asks it
// for a connection every 100 ms, and the workers ask nobody: a connection
// attempt may wait for the connect time-out, and a worker waiting there
// would serve nothing meanwhile, nor notice that the database came back
// until its attempt ended. Once the thread gets through, every worker opens
// its connection again with its next request.
class Reconnector {
public:
    ~Reconnector() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // When the thread last got a connection (monotonic ms; 0: never).
    qint64 backAtMs() const { return m_backAtMs; }
    bool watching() {
        std::lock_guard lock(m_mutex);
        return m_watching;
    }
    void watch(const QString& url) {
        std::lock_guard lock(m_mutex);
        if (m_watching)
            return;
        m_watching = true;
        if (m_thread.joinable())
            m_thread.join();
        m_thread = std::thread([this, url] {
            static std::atomic<int> serial{0};
            while (!m_stop) {
                Storage probe(url, QStringLiteral("quillora-reconnect-%1").arg(serial++));
                QString error;
                if (probe.open(&error)) {
                    m_backAtMs = monotonicMs();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kProbeMs));
            }
            std::lock_guard lock(m_mutex);
            m_watching = false;
        });
    }

private:
    static constexpr int kProbeMs = 100;
    std::mutex m_mutex;
    std::thread m_thread;
    bool m_watching = false;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_backAtMs{0};
};

Reconnector& reconnector() {
    static Reconnector instance;
    return instance;
}

} // namespace

void Storage::close() {
    finalizeRawStatements();
    // PostgreSQL's prepared statements end with the session; dropped after
    // the driver is gone they are not deallocated one by one, which on a
    // lost connection would only fail and warn once per statement.
    QHash<QString, QSqlQuery> statements;
    if (m_postgres)
        statements.swap(m_statements);
    m_statements.clear();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
}

bool Storage::open(QString* error) {
    close();
    // Stays set when opening fails, so that the next statement tries again
    // (after the back-off) instead of using a half-made connection.
    m_broken = true;
    if (m_postgres) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        const QUrl url(m_url);
        if (!url.isValid()) {
            *error = QStringLiteral("invalid PostgreSQL URL");
            return false;
        }
        QUrlQuery query(url);
        QString host = url.host();
        int port = url.port(5432);
        QString user = url.userName();
        QString password = url.password();
        QStringList options;
        bool hasConnectTimeout = false;
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (key == QLatin1String("host"))
                host = value;
            else if (key == QLatin1String("port"))
                port = value.toInt();
            else if (key == QLatin1String("user"))
                user = value;
            else if (key == QLatin1String("password"))
                password = value;
            else if (key.contains(QLatin1Char(';')) || value.contains(QLatin1Char(';'))) {
                *error = QStringLiteral("invalid PostgreSQL URL parameter");
                return false;
            } else {
                options << key + QLatin1Char('=') + value;
                hasConnectTimeout = hasConnectTimeout || key == QLatin1String("connect_timeout");
            }
        }
        // libpq waits for an unreachable host without end unless told.
        if (!hasConnectTimeout)
            options << QStringLiteral("connect_timeout=5");
        m_db.setHostName(host);
        m_db.setPort(port);
        m_db.setUserName(user);
        m_db.setPassword(password);
        QString dbName = url.path();
        if (dbName.startsWith(QLatin1Char('/')))
            dbName.remove(0, 1);
        m_db.setDatabaseName(dbName.isEmpty() ? user : dbName);
        m_db.setConnectOptions(options.join(QLatin1Char(';')));
        if (!m_db.open()) {
            *error =
                QStringLiteral("cannot connect to PostgreSQL: %1").arg(m_db.lastError().text());
            return false;
        }
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("SET client_min_messages TO WARNING")) ||
            (m_lazyCommits && !q.exec(QStringLiteral("SET synchronous_commit TO off")))) {
            *error = QStringLiteral("cannot set up the PostgreSQL session: %1")
                         .arg(q.lastError().text());
            return false;
        }
    } else {
        const QString path = m_url.mid(7);
        QDir().mkpath(QFileInfo(path).absolutePath());
        keepSqliteFilesPrivate(path);
        // Before the process's first SQLite connection: no count of SQLite's
        // memory in use. Keeping it takes one mutex of the whole process on
        // every allocation, and a search allocates for every text it
        // matches, so two searches on two threads (each with a connection
        // of its own) took turns at it: a long keyword's search took 34 ms
        // at p95 beside another instead of 20 ms alone. Once SQLite is
        // initialised the call is refused, harmlessly.
        static std::once_flag memoryCount;
        std::call_once(memoryCount, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(path);
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));
        if (!m_db.open()) {
            *error = QStringLiteral("cannot open %1: %2").arg(path, m_db.lastError().text());
            return false;
        }
        if (!registerSqliteFunctions(error))
            return false;
        {
            // WAL lets readers run beside the one writer; synchronous=FULL
            // makes every commit durable before the answer leaves.
            QSqlQuery q(m_db);
            if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next() ||
                q.value(0).toString().toLower() != QLatin1String("wal")) {
                *error = QStringLiteral("cannot switch %1 to WAL mode").arg(path);
                return false;
            }
            for (const char* pragma :
                 {m_lazyCommits ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL",
                  "PRAGMA foreign_keys=ON", "PRAGMA cache_size=-65536",
                  "PRAGMA mmap_size=268435456"}) {
                if (!q.exec(QString::fromLatin1(pragma))) {
                    *error = QStringLiteral("cannot set up %1: %2").arg(path, q.lastError().text());
                    return false;
                }
            }
        }
    }
    m_broken = false;
    m_openedEpoch = database_health::connectionsLost();
    return true;
}

void Storage::setReconnectBackoff(int firstMs, int maxMs) {
    m_firstBackoffMs = std::max(1, firstMs);
    m_maxBackoffMs = std::max(m_firstBackoffMs, maxMs);
}

void Storage::checkConnection() {
    // A connection opened before another one of the process found the
    // database gone is most likely dead too: opened again before its
    // request fails on it.
    if (!m_broken && m_postgres && m_openedEpoch != database_health::connectionsLost())
        m_broken = true;
    if (!m_broken)
        return;
    const qint64 now = monotonicMs();
    if (m_postgres) {
        if (m_lostAtMs == 0)
            m_lostAtMs = now;
        // Only the first to find the database gone tries here; while the
        // reconnecting thread has not got through, the others do not wait.
        if (reconnector().watching() && reconnector().backAtMs() <= m_lostAtMs) {
            reconnector().watch(m_url);
            throw StorageError("the database connection is lost; reconnecting",
                               StorageError::Kind::Unavailable);
        }
        QString error;
        if (!open(&error)) {
            reconnector().watch(m_url);
            m_lostAtMs = monotonicMs();
            database_health::noteFailure(StorageError::Kind::Unavailable, error);
            throw StorageError(error.toStdString(), StorageError::Kind::Unavailable);
        }
        m_lostAtMs = 0;
        return;
    }
    // A database that is down is asked again after a short wait, not by
    // every request: each attempt may cost a time-out.
    if (now < m_retryAtMs)
        throw StorageError("the database connection is lost; reconnecting",
                           StorageError::Kind::Unavailable);
    QString error;
    if (!open(&error)) {
        m_backoffMs = m_backoffMs ? std::min(2 * m_backoffMs, m_maxBackoffMs) : m_firstBackoffMs;
        m_retryAtMs = now + m_backoffMs;
        database_health::noteFailure(StorageError::Kind::Unavailable, error);
        throw StorageError(error.toStdString(), StorageError::Kind::Unavailable);
    }
    m_backoffMs = 0;
}

} // namespace quillora::server
