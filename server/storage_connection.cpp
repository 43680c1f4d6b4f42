#include "storage.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <algorithm>
#include <chrono>

namespace quillora::server {

namespace {

qint64 monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    return true;
}

void Storage::setReconnectBackoff(int firstMs, int maxMs) {
    m_firstBackoffMs = std::max(1, firstMs);
    m_maxBackoffMs = std::max(m_firstBackoffMs, maxMs);
}

void Storage::checkConnection() {
    if (!m_broken)
        return;
    // A database that is down is asked again after a short wait, not by
    // every request: each attempt may cost a connect time-out.
    const qint64 now = monotonicMs();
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
