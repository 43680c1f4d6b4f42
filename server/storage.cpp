#include "storage.h"

#include "search_cache.h"
#include "search_grams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quillora::server {

namespace {

// Entries are indexed for search under (user id << 32) | entry id, so that
// one user's entries form one rowid range of the full-text tables and a
// search never touches other users' entries.
constexpr qint64 kEntryIdLimit = qint64(1) << 32;

void gramsFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 2) {
        sqlite3_result_error(ctx, "quillora_grams takes two arguments", -1);
        return;
    }
    auto text = [&](int i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        return p ? QString::fromUtf8(p, sqlite3_value_bytes(argv[i])) : QString();
    };
    const QByteArray tokens = gramTokens(text(0), text(1));
    sqlite3_result_text(ctx, tokens.constData(), int(tokens.size()), SQLITE_TRANSIENT);
}

const char* const kSqliteMigrations[] = {
    // 1: tables
    R"(CREATE TABLE users (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         email TEXT NOT NULL,
         email_key TEXT NOT NULL UNIQUE,
         username TEXT NOT NULL,
         password_hash TEXT NOT NULL,
         created_ms INTEGER NOT NULL);
       CREATE TABLE notebooks (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         name TEXT NOT NULL,
         created_ms INTEGER NOT NULL,
         entry_count INTEGER NOT NULL DEFAULT 0);
       CREATE INDEX notebooks_user ON notebooks(user_id, id);
       CREATE TABLE entries (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         notebook_id INTEGER NOT NULL REFERENCES notebooks(id) ON DELETE CASCADE,
         user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         api_name TEXT NOT NULL,
         prompt TEXT NOT NULL,
         answer TEXT NOT NULL,
         timestampmillisasid INTEGER,
         created_ms INTEGER NOT NULL);
       CREATE INDEX entries_notebook ON entries(notebook_id, id);
       CREATE INDEX entries_user ON entries(user_id, id))",
    // 2: search indexes, kept in step by triggers
    R"(CREATE VIRTUAL TABLE entries_trigram USING fts5(prompt, answer, content='', tokenize='trigram');
       CREATE VIRTUAL TABLE entries_grams USING fts5(grams, content='', detail=none, tokenize='ascii');
       CREATE TRIGGER entries_search_insert AFTER INSERT ON entries BEGIN
         INSERT INTO entries_trigram(rowid, prompt, answer)
           VALUES ((new.user_id << 32) | new.id, new.prompt, new.answer);
         INSERT INTO entries_grams(rowid, grams)
           VALUES ((new.user_id << 32) | new.id, quillora_grams(new.prompt, new.answer));
       END;
       CREATE TRIGGER entries_search_delete AFTER DELETE ON entries BEGIN
         INSERT INTO entries_trigram(entries_trigram, rowid, prompt, answer)
           VALUES ('delete', (old.user_id << 32) | old.id, old.prompt, old.answer);
         INSERT INTO entries_grams(entries_grams, rowid, grams)
           VALUES ('delete', (old.user_id << 32) | old.id, quillora_grams(old.prompt, old.answer));
       END;
       INSERT INTO entries_trigram(rowid, prompt, answer)
         SELECT (user_id << 32) | id, prompt, answer FROM entries;
       INSERT INTO entries_grams(rowid, grams)
         SELECT (user_id << 32) | id, quillora_grams(prompt, answer) FROM entries)",
    // 3: a per-user change counter, bumped in the transaction of every write
    // to the user's entries (cascades from deleted notebooks included); it
    // tells every server process on this database when remembered search
    // results are out of date.
    R"(ALTER TABLE users ADD COLUMN search_version INTEGER NOT NULL DEFAULT 0;
       CREATE TRIGGER entries_version_insert AFTER INSERT ON entries BEGIN
         UPDATE users SET search_version = search_version + 1 WHERE id = new.user_id;
       END;
       CREATE TRIGGER entries_version_delete AFTER DELETE ON entries BEGIN
         UPDATE users SET search_version = search_version + 1 WHERE id = old.user_id;
       END;
       CREATE TRIGGER entries_version_update AFTER UPDATE ON entries BEGIN
         UPDATE users SET search_version = search_version + 1
           WHERE id = old.user_id OR id = new.user_id;
       END;)",
    // 4: the log of each user's recent changes: which entry each counter
    // value stands for, the last 256 per user (kChangeLogDepth). A server
    // holding search results of an older counter value brings them up to
    // date from it instead of searching the whole index again.
    R"(CREATE TABLE search_changes (
         user_id INTEGER NOT NULL,
         version INTEGER NOT NULL,
         entry_id INTEGER NOT NULL,
         PRIMARY KEY (user_id, version)) WITHOUT ROWID;
       DROP TRIGGER entries_version_insert;
       DROP TRIGGER entries_version_delete;
       DROP TRIGGER entries_version_update;
       CREATE TRIGGER entries_version_insert AFTER INSERT ON entries BEGIN
         UPDATE users SET search_version = search_version + 1 WHERE id = new.user_id;
         INSERT INTO search_changes (user_id, version, entry_id)
           SELECT id, search_version, new.id FROM users WHERE id = new.user_id;
         DELETE FROM search_changes WHERE user_id = new.user_id AND version <=
           (SELECT search_version FROM users WHERE id = new.user_id) - 256;
       END;
       CREATE TRIGGER entries_version_delete AFTER DELETE ON entries BEGIN
         UPDATE users SET search_version = search_version + 1 WHERE id = old.user_id;
         INSERT INTO search_changes (user_id, version, entry_id)
           SELECT id, search_version, old.id FROM users WHERE id = old.user_id;
         DELETE FROM search_changes WHERE user_id = old.user_id AND version <=
           (SELECT search_version FROM users WHERE id = old.user_id) - 256;
       END;
       CREATE TRIGGER entries_version_update AFTER UPDATE ON entries BEGIN
         UPDATE users SET search_version = search_version + 1 WHERE id = old.user_id;
         INSERT INTO search_changes (user_id, version, entry_id)
           SELECT id, search_version, old.id FROM users WHERE id = old.user_id;
         UPDATE users SET search_version = search_version + 1 WHERE id = new.user_id;
         INSERT INTO search_changes (user_id, version, entry_id)
           SELECT id, search_version, new.id FROM users WHERE id = new.user_id;
       END;)",
    // 5: the database's identity (applied separately: the id is random).
    "",
};

const char* const kPostgresMigrations[] = {
    R"(CREATE TABLE users (
         id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
         email TEXT NOT NULL,
         email_key TEXT NOT NULL UNIQUE,
         username TEXT NOT NULL,
         password_hash TEXT NOT NULL,
         created_ms BIGINT NOT NULL);
       CREATE TABLE notebooks (
         id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
         user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         name TEXT NOT NULL,
         created_ms BIGINT NOT NULL,
         entry_count BIGINT NOT NULL DEFAULT 0);
       CREATE INDEX notebooks_user ON notebooks(user_id, id);
       CREATE TABLE entries (
         id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
         notebook_id BIGINT NOT NULL REFERENCES notebooks(id) ON DELETE CASCADE,
         user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         api_name TEXT NOT NULL,
         prompt TEXT NOT NULL,
         answer TEXT NOT NULL,
         timestampmillisasid BIGINT,
         created_ms BIGINT NOT NULL);
       CREATE INDEX entries_notebook ON entries(notebook_id, id);
       CREATE INDEX entries_user ON entries(user_id, id))",
    // 2: trigram indexes (pg_trgm); applied separately because the extension
    // may be unavailable, in which case search still works without them.
    "",
    // 3: the per-user change counter (see the SQLite schema); applied
    // separately because a function body holds semicolons.
    "",
    // 4: the log of recent changes (see the SQLite schema), likewise.
    "",
    // 5: the database's identity, as on SQLite.
    "",
};

// Migration 3 on PostgreSQL, statement by statement.
const char* const kPostgresSearchVersion[] = {
    "ALTER TABLE users ADD COLUMN search_version BIGINT NOT NULL DEFAULT 0",
    R"(CREATE OR REPLACE FUNCTION quillora_bump_search_version() RETURNS trigger
       LANGUAGE plpgsql AS $$
       BEGIN
         IF TG_OP <> 'DELETE' THEN
           UPDATE users SET search_version = search_version + 1 WHERE id = NEW.user_id;
         END IF;
         IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND OLD.user_id <> NEW.user_id) THEN
           UPDATE users SET search_version = search_version + 1 WHERE id = OLD.user_id;
         END IF;
         RETURN NULL;
       END $$)",
    R"(CREATE TRIGGER entries_search_version AFTER INSERT OR UPDATE OR DELETE ON entries
       FOR EACH ROW EXECUTE FUNCTION quillora_bump_search_version())",
};

// Migration 4 on PostgreSQL: the change log, written by the same trigger.
const char* const kPostgresChangeLog[] = {
    R"(CREATE TABLE search_changes (
         user_id BIGINT NOT NULL,
         version BIGINT NOT NULL,
         entry_id BIGINT NOT NULL,
         PRIMARY KEY (user_id, version)))",
    R"(CREATE OR REPLACE FUNCTION quillora_bump_search_version() RETURNS trigger
       LANGUAGE plpgsql AS $$
       DECLARE
         v BIGINT;
       BEGIN
         IF TG_OP <> 'INSERT' THEN
           UPDATE users SET search_version = search_version + 1 WHERE id = OLD.user_id
             RETURNING search_version INTO v;
           IF FOUND THEN
             INSERT INTO search_changes (user_id, version, entry_id) VALUES (OLD.user_id, v, OLD.id);
             DELETE FROM search_changes WHERE user_id = OLD.user_id AND version <= v - 256;
           END IF;
         END IF;
         IF TG_OP <> 'DELETE' THEN
           UPDATE users SET search_version = search_version + 1 WHERE id = NEW.user_id
             RETURNING search_version INTO v;
           IF FOUND THEN
             INSERT INTO search_changes (user_id, version, entry_id) VALUES (NEW.user_id, v, NEW.id);
             DELETE FROM search_changes WHERE user_id = NEW.user_id AND version <= v - 256;
           END IF;
         END IF;
         RETURN NULL;
       END $$)",
};

// How many changes per user the log keeps (the 256 in the triggers above).
constexpr qint64 kChangeLogDepth = 256;

constexpr int kMigrationCount = 5;

// Below this much free space in the SQLite database's folder the server
// reports itself unhealthy before writes start failing.
constexpr qint64 kMinFreeBytes = 16 * 1024 * 1024;

qint64 monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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
    if (error.type() == QSqlError::ConnectionError) {
        *broken = true;
        return StorageError::Kind::Unavailable;
    }
    if (!postgres) {
        bool ok = false;
        const int n = code.toInt(&ok);
        return ok ? classifySqlite(n, broken) : StorageError::Kind::Failed;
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

QString likePattern(const QString& keyword) {
    QString escaped;
    escaped.reserve(keyword.size() + 8);
    for (QChar c : keyword) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped.append(QLatin1Char('\\'));
        escaped.append(c);
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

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

} // namespace database_health

Storage::Storage(QString url, QString connectionName)
    : m_url(std::move(url))
    , m_name(std::move(connectionName)) {
    m_postgres = !m_url.startsWith(QLatin1String("sqlite:"));
}

Storage::~Storage() {
    close();
}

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
        if (!q.exec(QStringLiteral("SET client_min_messages TO WARNING"))) {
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
            for (const char* pragma : {"PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON",
                                       "PRAGMA cache_size=-65536", "PRAGMA mmap_size=268435456"}) {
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

bool Storage::registerSqliteFunctions(QString* error) {
    const QVariant handle = m_db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
        *error = QStringLiteral("the SQLite driver gives no database handle");
        return false;
    }
    sqlite3* db = *static_cast<sqlite3* const*>(handle.data());
    if (!db || sqlite3_create_function_v2(
                   db, "quillora_grams", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                   nullptr, gramsFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = QStringLiteral("cannot register the search function with SQLite");
        return false;
    }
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

void Storage::fail(const QSqlError& error, const char* what) {
    bool broken = false;
    StorageError::Kind kind = classify(error, m_postgres, &broken);
    if (broken || !m_db.isOpen()) {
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

QSqlQuery& Storage::prepared(const QString& sql) {
    checkConnection();
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            fail(q.lastError(), "prepare");
        it = m_statements.insert(sql, q);
    }
    return *it;
}

void Storage::exec(QSqlQuery& q, const char* what) {
    if (!q.exec())
        fail(q.lastError(), what);
    database_health::noteSuccess(false);
}

void Storage::execSql(const QString& sql, const char* what) {
    QSqlQuery q(m_db);
    if (!q.exec(sql))
        fail(q.lastError(), what);
}

void Storage::begin(bool write) {
    checkConnection();
    if (write)
        checkWritable();
    m_writing = write;
    execSql(m_postgres ? QStringLiteral("BEGIN")
                       : (write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")),
            "begin");
}

void Storage::beginSnapshot() {
    checkConnection();
    // PostgreSQL reads in READ COMMITTED take a new snapshot per statement;
    // the search reads the change counter and the matches in one.
    m_writing = false;
    execSql(m_postgres ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                       : QStringLiteral("BEGIN"),
            "begin");
}

void Storage::commit() {
    execSql(QStringLiteral("COMMIT"), "commit");
    database_health::noteSuccess(m_writing);
}

void Storage::rollback() {
    if (m_broken || !m_db.isOpen())
        return;
    QSqlQuery q(m_db);
    q.exec(QStringLiteral("ROLLBACK"));
}

QString Storage::databaseId() {
    QSqlQuery& q = prepared(QStringLiteral("SELECT id FROM database_identity"));
    exec(q, "database identity");
    const QString id = q.next() ? q.value(0).toString() : QString();
    q.finish();
    if (id.isEmpty())
        throw StorageError("the database has no identity row");
    return id;
}

bool Storage::userExists(qint64 userId) {
    QSqlQuery& q = prepared(QStringLiteral("SELECT 1 FROM users WHERE id = ?"));
    q.addBindValue(userId);
    exec(q, "find user");
    const bool found = q.next();
    q.finish();
    return found;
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

int Storage::schemaVersion() {
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT max(version) FROM schema_version")) || !q.next())
        return 0;
    return q.value(0).toInt();
}

bool Storage::applyMigration(int version, QString* error) {
    if (version == 5) {
        QSqlQuery q(m_db);
        QByteArray id(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(id.data()), 4);
        if (!q.exec(QStringLiteral("CREATE TABLE database_identity (id TEXT NOT NULL)")) ||
            !q.prepare(QStringLiteral("INSERT INTO database_identity (id) VALUES (?)"))) {
            *error = QStringLiteral("migration 5 failed: %1").arg(q.lastError().text());
            return false;
        }
        q.addBindValue(QString::fromLatin1(id.toHex()));
        if (!q.exec()) {
            *error = QStringLiteral("migration 5 failed: %1").arg(q.lastError().text());
            return false;
        }
        return true;
    }
    if (m_postgres && version == 2) {
        // pg_trgm lets the substring search use an index. Without the
        // extension the search still answers, by a scan.
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("SAVEPOINT trgm"));
        if (q.exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm")) &&
            q.exec(QStringLiteral(
                "CREATE INDEX entries_prompt_trgm ON entries USING gin (prompt gin_trgm_ops)")) &&
            q.exec(QStringLiteral(
                "CREATE INDEX entries_answer_trgm ON entries USING gin (answer gin_trgm_ops)"))) {
            q.exec(QStringLiteral("RELEASE SAVEPOINT trgm"));
        } else {
            qWarning("pg_trgm is not available (%s); search runs without a trigram index",
                     qPrintable(q.lastError().text()));
            q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT trgm"));
        }
        return true;
    }
    if (m_postgres && (version == 3 || version == 4)) {
        QSqlQuery q(m_db);
        const auto run = [&](const auto& statements) {
            for (const char* statement : statements) {
                if (!q.exec(QString::fromUtf8(statement))) {
                    *error = QStringLiteral("migration %1 failed: %2")
                                 .arg(version)
                                 .arg(q.lastError().text());
                    return false;
                }
            }
            return true;
        };
        return version == 3 ? run(kPostgresSearchVersion) : run(kPostgresChangeLog);
    }
    const char* script =
        m_postgres ? kPostgresMigrations[version - 1] : kSqliteMigrations[version - 1];
    // Statements are separated by ";\n" outside trigger bodies; triggers end
    // with "END;" and are kept whole.
    const QString text = QString::fromUtf8(script);
    QStringList statements;
    QString current;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        current += line + QLatin1Char('\n');
        const QString t = line.trimmed();
        const bool inTrigger = current.contains(QLatin1String("CREATE TRIGGER")) &&
                               !t.startsWith(QLatin1String("END;"));
        if (t.endsWith(QLatin1Char(';')) && !inTrigger) {
            statements << current.trimmed();
            current.clear();
        }
    }
    if (!current.trimmed().isEmpty())
        statements << current.trimmed();
    QSqlQuery q(m_db);
    for (QString s : statements) {
        if (s.endsWith(QLatin1Char(';')) && !s.endsWith(QLatin1String("END;")))
            s.chop(1);
        if (!q.exec(s)) {
            *error =
                QStringLiteral("migration %1 failed: %2").arg(version).arg(q.lastError().text());
            return false;
        }
    }
    return true;
}

bool Storage::migrate(QString* error) {
    try {
        begin(true);
        if (m_postgres)
            execSql(QStringLiteral("SELECT pg_advisory_xact_lock(72700311)"), "migration lock");
        execSql(
            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"),
            "schema_version");
        const int current = schemaVersion();
        if (current > kMigrationCount) {
            rollback();
            *error =
                QStringLiteral("the database has schema version %1, newer than this server (%2)")
                    .arg(current)
                    .arg(kMigrationCount);
            return false;
        }
        for (int v = current + 1; v <= kMigrationCount; ++v) {
            if (!applyMigration(v, error)) {
                rollback();
                return false;
            }
            execSql(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(v),
                    "schema_version");
        }
        commit();
    } catch (const StorageError& e) {
        rollback();
        *error = QString::fromUtf8(e.what());
        return false;
    }
    m_statements.clear();
    return true;
}

std::optional<qint64> Storage::createUser(const QString& email, const QString& emailKey,
                                          const QString& username, const QByteArray& hash,
                                          qint64 nowMs) {
    if (findUserByEmailKey(emailKey))
        return std::nullopt;
    checkWritable();
    QSqlQuery& q = prepared(
        QStringLiteral("INSERT INTO users (email, email_key, username, password_hash, created_ms) "
                       "VALUES (?, ?, ?, ?, ?) RETURNING id"));
    q.addBindValue(email);
    q.addBindValue(emailKey);
    q.addBindValue(username);
    q.addBindValue(QString::fromLatin1(hash));
    q.addBindValue(nowMs);
    if (!q.exec()) {
        const QSqlError error = q.lastError();
        q.finish();
        // Lost a race against another registration of the same address.
        if (findUserByEmailKey(emailKey))
            return std::nullopt;
        fail(error, "create user");
    }
    database_health::noteSuccess(true);
    if (!q.next())
        throw StorageError("create user returned no id");
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    // The search index keys entries by (user id << 32) | entry id.
    if (!m_postgres && id >= (qint64(1) << 31))
        throw StorageError("user ids exhausted");
    return id;
}

std::optional<UserRecord> Storage::findUserByEmailKey(const QString& emailKey) {
    QSqlQuery& q =
        prepared(QStringLiteral("SELECT id, email, password_hash FROM users WHERE email_key = ?"));
    q.addBindValue(emailKey);
    exec(q, "find user");
    std::optional<UserRecord> user;
    if (q.next())
        user = UserRecord{q.value(0).toLongLong(), q.value(1).toString(),
                          q.value(2).toString().toLatin1()};
    q.finish();
    return user;
}

QList<NotebookRecord> Storage::listNotebooks(qint64 userId) {
    QSqlQuery& q = prepared(QStringLiteral(
        "SELECT id, name, created_ms FROM notebooks WHERE user_id = ? ORDER BY id DESC"));
    q.addBindValue(userId);
    exec(q, "list notebooks");
    QList<NotebookRecord> out;
    while (q.next())
        out.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toLongLong()});
    q.finish();
    return out;
}

std::optional<NotebookRecord> Storage::createNotebook(qint64 userId, const QString& name,
                                                      qint64 nowMs) {
    checkWritable();
    QSqlQuery& q = prepared(QStringLiteral(
        "INSERT INTO notebooks (user_id, name, created_ms) "
        "SELECT ?, ?, ? WHERE EXISTS (SELECT 1 FROM users WHERE id = ?) RETURNING id"));
    q.addBindValue(userId);
    q.addBindValue(name);
    q.addBindValue(nowMs);
    q.addBindValue(userId);
    exec(q, "create notebook");
    std::optional<NotebookRecord> out;
    if (q.next())
        out = NotebookRecord{q.value(0).toLongLong(), name, nowMs};
    q.finish();
    return out;
}

bool Storage::deleteNotebook(qint64 userId, qint64 notebookId) {
    checkWritable();
    QSqlQuery& q = prepared(QStringLiteral("DELETE FROM notebooks WHERE id = ? AND user_id = ?"));
    q.addBindValue(notebookId);
    q.addBindValue(userId);
    exec(q, "delete notebook");
    const bool deleted = q.numRowsAffected() > 0;
    q.finish();
    return deleted;
}

std::optional<EntryRecord> Storage::addEntry(qint64 userId, qint64 notebookId,
                                             const QString& apiName, const QString& prompt,
                                             const QString& answer,
                                             std::optional<qint64> timestampMillis, qint64 nowMs) {
    begin(true);
    try {
        QSqlQuery& own = prepared(QStringLiteral(
            "UPDATE notebooks SET entry_count = entry_count + 1 WHERE id = ? AND user_id = ?"));
        own.addBindValue(notebookId);
        own.addBindValue(userId);
        exec(own, "count entry");
        const bool owned = own.numRowsAffected() > 0;
        own.finish();
        if (!owned) {
            rollback();
            return std::nullopt;
        }
        QSqlQuery& q = prepared(QStringLiteral(
            "INSERT INTO entries (notebook_id, user_id, api_name, prompt, answer, "
            "timestampmillisasid, created_ms) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id"));
        q.addBindValue(notebookId);
        q.addBindValue(userId);
        q.addBindValue(apiName);
        q.addBindValue(prompt);
        q.addBindValue(answer);
        q.addBindValue(timestampMillis ? QVariant(*timestampMillis)
                                       : QVariant(QMetaType(QMetaType::LongLong)));
        q.addBindValue(nowMs);
        exec(q, "add entry");
        if (!q.next())
            throw StorageError("add entry returned no id");
        EntryRecord e{q.value(0).toLongLong(), notebookId, apiName, prompt, answer,
                      timestampMillis,         nowMs};
        q.finish();
        if (!m_postgres && e.id >= kEntryIdLimit)
            throw StorageError("entry ids exhausted");
        commit();
        return e;
    } catch (...) {
        rollback();
        throw;
    }
}

bool Storage::deleteEntry(qint64 userId, qint64 entryId) {
    begin(true);
    try {
        // The notebook row first, then the entry (and through its trigger
        // the user's row): the order in which adding an entry takes them,
        // so that concurrent writers on PostgreSQL cannot deadlock.
        QSqlQuery& c = prepared(
            QStringLiteral("UPDATE notebooks SET entry_count = entry_count - 1 WHERE id = "
                           "(SELECT notebook_id FROM entries WHERE id = ? AND user_id = ?)"));
        c.addBindValue(entryId);
        c.addBindValue(userId);
        exec(c, "count entry");
        const bool found = c.numRowsAffected() > 0;
        c.finish();
        if (!found) {
            rollback();
            return false;
        }
        QSqlQuery& q = prepared(QStringLiteral("DELETE FROM entries WHERE id = ? AND user_id = ?"));
        q.addBindValue(entryId);
        q.addBindValue(userId);
        exec(q, "delete entry");
        const bool deleted = q.numRowsAffected() > 0;
        q.finish();
        if (!deleted) { // deleted by a concurrent request in the meantime
            rollback();
            return false;
        }
        commit();
        return true;
    } catch (...) {
        rollback();
        throw;
    }
}

std::optional<EntryRecord> Storage::updateEntryAnswer(qint64 userId, qint64 entryId,
                                                      const QString& answer) {
    begin(true);
    try {
        QSqlQuery& r = prepared(
            QStringLiteral("SELECT id, notebook_id, api_name, prompt, answer, timestampmillisasid, "
                           "created_ms FROM entries WHERE id = ? AND user_id = ?"));
        r.addBindValue(entryId);
        r.addBindValue(userId);
        exec(r, "read entry");
        if (!r.next()) {
            r.finish();
            rollback();
            return std::nullopt;
        }
        EntryRecord e = readEntry(r);
        r.finish();
        // The change counter's trigger runs on this update, so remembered
        // search results are brought up to date like after any other write.
        QSqlQuery& q =
            prepared(QStringLiteral("UPDATE entries SET answer = ? WHERE id = ? AND user_id = ?"));
        q.addBindValue(answer);
        q.addBindValue(entryId);
        q.addBindValue(userId);
        exec(q, "update entry");
        q.finish();
        if (!m_postgres) {
            // The SQLite search tables hold no content of their own: take the
            // old text out and put the new one in (PostgreSQL's indexes follow
            // the table by themselves).
            const qint64 rowid = (userId << 32) | entryId;
            QSqlQuery& out = prepared(QStringLiteral(
                "INSERT INTO entries_trigram(entries_trigram, rowid, prompt, answer) "
                "VALUES ('delete', ?, ?, ?)"));
            out.addBindValue(rowid);
            out.addBindValue(e.prompt);
            out.addBindValue(e.answer);
            exec(out, "update search index");
            out.finish();
            QSqlQuery& outGrams =
                prepared(QStringLiteral("INSERT INTO entries_grams(entries_grams, rowid, grams) "
                                        "VALUES ('delete', ?, quillora_grams(?, ?))"));
            outGrams.addBindValue(rowid);
            outGrams.addBindValue(e.prompt);
            outGrams.addBindValue(e.answer);
            exec(outGrams, "update search index");
            outGrams.finish();
            QSqlQuery& in = prepared(QStringLiteral(
                "INSERT INTO entries_trigram(rowid, prompt, answer) VALUES (?, ?, ?)"));
            in.addBindValue(rowid);
            in.addBindValue(e.prompt);
            in.addBindValue(answer);
            exec(in, "update search index");
            in.finish();
            QSqlQuery& inGrams = prepared(QStringLiteral(
                "INSERT INTO entries_grams(rowid, grams) VALUES (?, quillora_grams(?, ?))"));
            inGrams.addBindValue(rowid);
            inGrams.addBindValue(e.prompt);
            inGrams.addBindValue(answer);
            exec(inGrams, "update search index");
            inGrams.finish();
        }
        commit();
        e.answer = answer;
        return e;
    } catch (...) {
        rollback();
        throw;
    }
}

EntryRecord Storage::readEntry(const QSqlQuery& q) const {
    EntryRecord e;
    e.id = q.value(0).toLongLong();
    e.notebookId = q.value(1).toLongLong();
    e.apiName = q.value(2).toString();
    e.prompt = q.value(3).toString();
    e.answer = q.value(4).toString();
    if (!q.value(5).isNull())
        e.timestampMillis = q.value(5).toLongLong();
    e.createdMs = q.value(6).toLongLong();
    return e;
}

std::optional<EntryPage> Storage::entriesPage(qint64 userId, qint64 notebookId, qint64 page,
                                              qint64 pageSize) {
    QSqlQuery& c =
        prepared(QStringLiteral("SELECT entry_count FROM notebooks WHERE id = ? AND user_id = ?"));
    c.addBindValue(notebookId);
    c.addBindValue(userId);
    exec(c, "count entries");
    if (!c.next()) {
        c.finish();
        return std::nullopt;
    }
    EntryPage out;
    out.total = c.value(0).toLongLong();
    c.finish();
    const qint64 offset = (page - 1) * pageSize;
    if (offset >= out.total)
        return out;
    QSqlQuery& q = prepared(QStringLiteral(
        "SELECT id, notebook_id, api_name, prompt, answer, timestampmillisasid, created_ms "
        "FROM entries WHERE notebook_id = ? ORDER BY id DESC LIMIT ? OFFSET ?"));
    q.addBindValue(notebookId);
    q.addBindValue(pageSize);
    q.addBindValue(offset);
    exec(q, "entries page");
    while (q.next())
        out.entries.append(readEntry(q));
    q.finish();
    return out;
}

std::optional<qint64> Storage::searchVersion(qint64 userId) {
    QSqlQuery& q = prepared(QStringLiteral("SELECT search_version FROM users WHERE id = ?"));
    q.addBindValue(userId);
    exec(q, "search version");
    std::optional<qint64> version;
    if (q.next())
        version = q.value(0).toLongLong();
    q.finish();
    return version;
}

void Storage::finalizeRawStatements() {
    for (sqlite3_stmt* statement : std::as_const(m_rawStatements))
        sqlite3_finalize(statement);
    m_rawStatements.clear();
}

QList<qint64> Storage::sqliteMatchingIds(const char* sql, const QByteArray& match, qint64 low,
                                         qint64 high) {
    // Straight on the SQLite handle: a common keyword matches nearly every
    // entry, and reading those ids through QSqlQuery costs more than the
    // index lookup itself.
    checkConnection();
    const QVariant handle = m_db.driver()->handle();
    sqlite3* db = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
                      ? *static_cast<sqlite3* const*>(handle.data())
                      : nullptr;
    if (!db)
        throw StorageError("search: the SQLite driver gives no database handle");
    sqlite3_stmt*& statement = m_rawStatements[sql];
    if (!statement) {
        const int rc =
            sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_finalize(statement);
            m_rawStatements.remove(sql);
            rawFailure(rc, message);
        }
    }
    sqlite3_bind_text(statement, 1, match.constData(), int(match.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 2, low);
    sqlite3_bind_int64(statement, 3, high);
    QList<qint64> ids;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        ids.append(sqlite3_column_int64(statement, 0) & (kEntryIdLimit - 1));
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (rc != SQLITE_DONE)
        rawFailure(rc, QString::fromUtf8(sqlite3_errstr(rc)));
    database_health::noteSuccess(false);
    return ids;
}

QList<qint64> Storage::matchingIds(qint64 userId, const QString& keyword) {
    if (m_postgres) {
        const QString pattern = likePattern(keyword);
        QSqlQuery& q =
            prepared(QStringLiteral("SELECT id FROM entries WHERE user_id = ? AND "
                                    "(prompt ILIKE ? ESCAPE '\\' OR answer ILIKE ? ESCAPE '\\') "
                                    "ORDER BY id DESC"));
        q.addBindValue(userId);
        q.addBindValue(pattern);
        q.addBindValue(pattern);
        exec(q, "search");
        QList<qint64> ids;
        while (q.next())
            ids.append(q.value(0).toLongLong());
        q.finish();
        return ids;
    }
    // One pass over the index gives both the total and the order: the
    // matching rowids, newest first.
    const qint64 low = userId << 32;
    const qint64 high = low | (kEntryIdLimit - 1);
    if (foldedCodePoints(keyword).size() <= 3)
        return sqliteMatchingIds("SELECT rowid FROM entries_grams WHERE entries_grams MATCH ? "
                                 "AND rowid BETWEEN ? AND ? ORDER BY rowid DESC",
                                 gramToken(keyword), low, high);
    return sqliteMatchingIds("SELECT rowid FROM entries_trigram WHERE entries_trigram MATCH ? "
                             "AND rowid BETWEEN ? AND ? ORDER BY rowid DESC",
                             trigramPhrase(keyword).toUtf8(), low, high);
}

bool Storage::entryMatches(qint64 userId, qint64 entryId, const QString& keyword) {
    QSqlQuery* q;
    if (m_postgres) {
        const QString pattern = likePattern(keyword);
        q = &prepared(QStringLiteral("SELECT 1 FROM entries WHERE id = ? AND user_id = ? AND "
                                     "(prompt ILIKE ? ESCAPE '\\' OR answer ILIKE ? ESCAPE '\\')"));
        q->addBindValue(entryId);
        q->addBindValue(userId);
        q->addBindValue(pattern);
        q->addBindValue(pattern);
    } else {
        const bool shortKeyword = foldedCodePoints(keyword).size() <= 3;
        q = &prepared(shortKeyword ? QStringLiteral("SELECT 1 FROM entries_grams WHERE "
                                                    "entries_grams MATCH ? AND rowid = ?")
                                   : QStringLiteral("SELECT 1 FROM entries_trigram WHERE "
                                                    "entries_trigram MATCH ? AND rowid = ?"));
        q->addBindValue(shortKeyword ? QString::fromLatin1(gramToken(keyword))
                                     : trigramPhrase(keyword));
        q->addBindValue((userId << 32) | entryId);
    }
    exec(*q, "search change");
    const bool found = q->next();
    q->finish();
    return found;
}

std::optional<QList<qint64>> Storage::updatedIds(qint64 userId, const QString& keyword, qint64 from,
                                                 qint64 to, const QList<qint64>& ids) {
    // The log names the entry behind every counter value in (from, to];
    // when it no longer reaches back to from, search afresh.
    if (to - from > kChangeLogDepth)
        return std::nullopt;
    QSqlQuery& q = prepared(QStringLiteral("SELECT entry_id FROM search_changes "
                                           "WHERE user_id = ? AND version > ? AND version <= ?"));
    q.addBindValue(userId);
    q.addBindValue(from);
    q.addBindValue(to);
    exec(q, "search changes");
    QList<qint64> changed;
    while (q.next())
        changed.append(q.value(0).toLongLong());
    q.finish();
    if (changed.size() != to - from)
        return std::nullopt;
    std::sort(changed.begin(), changed.end(), std::greater<>());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    // Entries never change while they exist and ids are never reused, so a
    // changed entry belongs to the list exactly when it exists now and
    // matches; every other entry is as it was.
    QList<qint64> added;
    for (qint64 id : std::as_const(changed))
        if (entryMatches(userId, id, keyword))
            added.append(id);
    QList<qint64> out;
    out.reserve(ids.size() + added.size());
    auto next = added.cbegin();
    auto gone = changed.cbegin();
    for (qint64 id : ids) {
        for (; next != added.cend() && *next > id; ++next)
            out.append(*next);
        while (gone != changed.cend() && *gone > id)
            ++gone;
        if (gone == changed.cend() || *gone != id)
            out.append(id);
    }
    for (; next != added.cend(); ++next)
        out.append(*next);
    return out;
}

QList<EntryRecord> Storage::entriesByIds(qint64 userId, const QList<qint64>& ids) {
    // One statement for the whole page: on PostgreSQL every statement is a
    // round trip to another process, and a page is read on every search.
    QString placeholders = QStringLiteral("?");
    for (qsizetype i = 1; i < ids.size(); ++i)
        placeholders += QStringLiteral(",?");
    QSqlQuery& e = prepared(
        QStringLiteral("SELECT id, notebook_id, api_name, prompt, answer, timestampmillisasid, "
                       "created_ms FROM entries WHERE user_id = ? AND id IN (%1)")
            .arg(placeholders));
    e.addBindValue(userId);
    for (qint64 id : ids)
        e.addBindValue(id);
    exec(e, "search entries");
    QHash<qint64, EntryRecord> found;
    while (e.next()) {
        EntryRecord entry = readEntry(e);
        found.insert(entry.id, std::move(entry));
    }
    e.finish();
    // The page keeps the order of the matches; an id gone since they were
    // listed is left out, as a missing row was before.
    QList<EntryRecord> out;
    out.reserve(ids.size());
    for (qint64 id : ids)
        if (const auto it = found.constFind(id); it != found.cend())
            out.append(*it);
    return out;
}

EntryPage Storage::search(qint64 userId, const QString& keyword, qint64 page, qint64 pageSize) {
    EntryPage out;
    // One snapshot: the change counter, the matches and the page's rows
    // agree with each other.
    beginSnapshot();
    try {
        const std::optional<qint64> version = searchVersion(userId);
        if (!version) {
            commit();
            return out;
        }
        std::optional<QList<qint64>> ids;
        std::optional<SearchCache::Hit> hit;
        if (m_searchCache)
            hit = m_searchCache->find(userId, keyword);
        if (hit && hit->version == *version)
            ids = hit->ids;
        else if (hit && hit->version < *version)
            ids = updatedIds(userId, keyword, hit->version, *version, hit->ids);
        if (!ids)
            ids = matchingIds(userId, keyword);
        if (m_searchCache && !(hit && hit->version == *version))
            m_searchCache->insert(userId, keyword, *version, *ids);
        out.total = ids->size();
        const qint64 offset = (page - 1) * pageSize;
        if (offset < out.total) {
            const qint64 last = std::min(out.total, offset + pageSize);
            out.entries = entriesByIds(userId, ids->mid(offset, last - offset));
        }
        commit();
    } catch (...) {
        rollback();
        throw;
    }
    return out;
}

void Storage::setBulkLoad(bool on) {
    if (m_postgres)
        return;
    m_statements.clear();
    // While loading: no journal sync, and the full-text indexes collect
    // large segments without merging; at the end one merge and the usual
    // settings again.
    QStringList pragmas;
    for (const char* table : {"entries_trigram", "entries_grams"}) {
        const QString t = QString::fromLatin1(table);
        if (on) {
            pragmas
                << QStringLiteral("INSERT INTO %1(%1, rank) VALUES('automerge', 0)").arg(t)
                << QStringLiteral("INSERT INTO %1(%1, rank) VALUES('crisismerge', 64)").arg(t)
                << QStringLiteral("INSERT INTO %1(%1, rank) VALUES('hashsize', 268435456)").arg(t);
        } else {
            pragmas
                << QStringLiteral("INSERT INTO %1(%1) VALUES('optimize')").arg(t)
                << QStringLiteral("INSERT INTO %1(%1, rank) VALUES('automerge', 4)").arg(t)
                << QStringLiteral("INSERT INTO %1(%1, rank) VALUES('crisismerge', 16)").arg(t)
                << QStringLiteral("INSERT INTO %1(%1, rank) VALUES('hashsize', 1048576)").arg(t);
        }
    }
    if (on)
        pragmas << "PRAGMA journal_mode=MEMORY"
                << "PRAGMA synchronous=OFF"
                << "PRAGMA cache_size=-524288";
    else
        pragmas << "PRAGMA journal_mode=WAL"
                << "PRAGMA synchronous=FULL"
                << "PRAGMA cache_size=-65536";
    for (const QString& p : pragmas) {
        QSqlQuery q(m_db);
        if (!q.exec(p))
            throw StorageError("bulk load: " + q.lastError().text().toStdString());
    }
}

bool Storage::importEntries(qint64 userId, qint64 notebookId, const QList<EntryRecord>& entries) {
    begin(true);
    try {
        QSqlQuery& own = prepared(QStringLiteral(
            "UPDATE notebooks SET entry_count = entry_count + ? WHERE id = ? AND user_id = ?"));
        own.addBindValue(qint64(entries.size()));
        own.addBindValue(notebookId);
        own.addBindValue(userId);
        exec(own, "count entries");
        const bool owned = own.numRowsAffected() > 0;
        own.finish();
        if (!owned) {
            rollback();
            return false;
        }
        QSqlQuery& q = prepared(
            QStringLiteral("INSERT INTO entries (notebook_id, user_id, api_name, prompt, answer, "
                           "timestampmillisasid, created_ms) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        for (const EntryRecord& e : entries) {
            q.addBindValue(notebookId);
            q.addBindValue(userId);
            q.addBindValue(e.apiName);
            q.addBindValue(e.prompt);
            q.addBindValue(e.answer);
            q.addBindValue(e.timestampMillis ? QVariant(*e.timestampMillis)
                                             : QVariant(QMetaType(QMetaType::LongLong)));
            q.addBindValue(e.createdMs);
            exec(q, "import entry");
            q.finish();
        }
        commit();
        return true;
    } catch (...) {
        rollback();
        throw;
    }
}

} // namespace quillora::server
