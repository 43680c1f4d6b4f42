#include "storage.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QVariant>
#include <atomic>
#include <mutex>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quillora::server {

namespace {

// Below this much free space in the SQLite database's folder the server
// reports itself unhealthy before writes start failing.
constexpr qint64 kMinFreeBytes = 16 * 1024 * 1024;

// What a failed statement says about the database. broken: the connection
// must be opened again before it can serve.
StorageError::Kind classifySqlite(int code, bool* broken) {
    switch (code & 0xff) {
    case SQLITE_FULL:
        return StorageError::Kind::Full;
    case SQLITE_READONLY:
        return StorageError::Kind::ReadOnly;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        *broken = true;
        return StorageError::Kind::Unavailable;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StorageError::Kind::Unavailable;
    default:
        return StorageError::Kind::Failed;
    }
}

StorageError::Kind classify(const QSqlError& error, bool postgres, bool* broken) {
    const QString code = error.nativeErrorCode();
    if (!postgres) {
        // Qt's SQLite driver types every failed step as a connection error,
        // a full disk and a broken constraint alike: SQLite's own code says
        // what happened.
        bool ok = false;
        const int n = code.toInt(&ok);
        if (ok)
            return classifySqlite(n, broken);
        if (error.type() == QSqlError::ConnectionError) {
            *broken = true;
            return StorageError::Kind::Unavailable;
        }
        return StorageError::Kind::Failed;
    }
    if (error.type() == QSqlError::ConnectionError) {
        *broken = true;
        return StorageError::Kind::Unavailable;
    }
    // libpq gives no SQLSTATE when the connection itself is gone.
    if (code.isEmpty() || code.startsWith(QLatin1String("08")) ||
        code.startsWith(QLatin1String("57P"))) {
        *broken = true;
        return StorageError::Kind::Unavailable;
    }
    if (code == QLatin1String("53100"))
        return StorageError::Kind::Full;
    if (code.startsWith(QLatin1String("53")))
        return StorageError::Kind::Unavailable;
    if (code == QLatin1String("25006"))
        return StorageError::Kind::ReadOnly;
    return StorageError::Kind::Failed;
}

const char* kindText(StorageError::Kind kind) {
    switch (kind) {
    case StorageError::Kind::Full:
        return "storage is full";
    case StorageError::Kind::ReadOnly:
        return "the database is read-only";
    case StorageError::Kind::Unavailable:
        return "the database is not available";
    case StorageError::Kind::Failed:
        break;
    }
    return "a database statement failed";
}

std::mutex g_healthMutex;
std::atomic<StorageError::Kind> g_health{StorageError::Kind::Failed}; // Failed: healthy

} // namespace

namespace database_health {

void noteFailure(StorageError::Kind kind, const QString& cause) {
    std::lock_guard lock(g_healthMutex);
    if (g_health.load() == kind)
        return;
    g_health = kind;
    // One line, however many lines the driver's message has.
    qWarning("database: %s: %s", kindText(kind), qPrintable(cause.simplified().left(500)));
}

void noteSuccess(bool wrote) {
    const StorageError::Kind now = g_health.load(std::memory_order_relaxed);
    if (now == StorageError::Kind::Failed)
        return;
    // A read says nothing about room or write access.
    if (!wrote && now != StorageError::Kind::Unavailable)
        return;
    std::lock_guard lock(g_healthMutex);
    if (g_health.load() == StorageError::Kind::Failed)
        return;
    g_health = StorageError::Kind::Failed;
    qWarning("database: available again");
}

StorageError::Kind lastFailure() {
    return g_health.load();
}

namespace {
std::atomic<quint64> g_connectionsLost{0};
}

void noteConnectionLost() {
    ++g_connectionsLost;
}

quint64 connectionsLost() {
    return g_connectionsLost.load();
}

} // namespace database_health

void Storage::fail(const QSqlError& error, const char* what) {
    bool broken = false;
    StorageError::Kind kind = classify(error, m_postgres, &broken);
    if (broken || !m_db.isOpen()) {
        if (!m_broken)
            database_health::noteConnectionLost();
        m_broken = true;
        kind = StorageError::Kind::Unavailable;
    }
    const QString text = QString::fromLatin1(what) + QStringLiteral(": ") + error.text();
    if (kind != StorageError::Kind::Failed)
        database_health::noteFailure(kind, text);
    throw StorageError(text.toStdString(), kind);
}

void Storage::rawFailure(int sqliteCode, const QString& message) {
    bool broken = false;
    const StorageError::Kind kind = classifySqlite(sqliteCode, &broken);
    m_broken = m_broken || broken;
    const QString text = QStringLiteral("search: ") + message;
    if (kind != StorageError::Kind::Failed)
        database_health::noteFailure(kind, text);
    throw StorageError(text.toStdString(), kind);
}

void Storage::checkWritable() {
    if (m_postgres)
        return;
    // A database file the server may not write fills the WAL without end
    // (its checkpoints fail); refuse writes instead.
    const QString path = m_url.mid(7);
    const QByteArray file = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::access(file.constData(), W_OK) != 0 || ::access(folder.constData(), W_OK) != 0) {
        const QString text = QStringLiteral("%1 or its folder is not writable").arg(path);
        database_health::noteFailure(StorageError::Kind::ReadOnly, text);
        throw StorageError(text.toStdString(), StorageError::Kind::ReadOnly);
    }
}

void Storage::checkHealth() {
    databaseId();
    if (m_postgres) {
        QSqlQuery& q = prepared(QStringLiteral(
            "SELECT pg_is_in_recovery() OR current_setting('default_transaction_read_only') = "
            "'on'"));
        exec(q, "health");
        const bool readOnly = q.next() && q.value(0).toBool();
        q.finish();
        if (readOnly) {
            database_health::noteFailure(StorageError::Kind::ReadOnly,
                                         QStringLiteral("PostgreSQL accepts no writes"));
            throw StorageError("PostgreSQL accepts no writes", StorageError::Kind::ReadOnly);
        }
    } else {
        checkWritable();
        const QByteArray folder = QFile::encodeName(QFileInfo(m_url.mid(7)).absolutePath());
        struct statvfs fs {};
        if (::statvfs(folder.constData(), &fs) == 0 &&
            qint64(fs.f_bavail) * qint64(fs.f_frsize) < kMinFreeBytes) {
            const QString text = QStringLiteral("less than %1 MiB free beside %2")
                                     .arg(kMinFreeBytes / (1024 * 1024))
                                     .arg(m_url.mid(7));
            database_health::noteFailure(StorageError::Kind::Full, text);
            throw StorageError(text.toStdString(), StorageError::Kind::Full);
        }
    }
    // After a write failed for want of space, only a write shows that
    // there is room again.
    if (database_health::lastFailure() == StorageError::Kind::Full) {
        begin(true);
        try {
            execSql(QStringLiteral("UPDATE database_identity SET id = id"), "health write");
            commit();
        } catch (...) {
            rollback();
            throw;
        }
    }
    database_health::noteSuccess(true);
}

} // namespace quillora::server
