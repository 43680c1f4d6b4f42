#include "storage.h"

#include <QSqlError>
#include <QVariant>

namespace quillora::server {

Storage::Storage(QString url, QString connectionName)
    : m_url(std::move(url))
    , m_name(std::move(connectionName)) {
    m_postgres = !m_url.startsWith(QLatin1String("sqlite:"));
}

Storage::~Storage() {
    close();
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

} // namespace quillora::server
