#include "storage.h"

#include <QSqlError>
#include <QVariant>

namespace quillora::server {

bool Storage::userExists(qint64 userId) {
    QSqlQuery& q = prepared(QStringLiteral("SELECT 1 FROM users WHERE id = ?"));
    q.addBindValue(userId);
    exec(q, "find user");
    const bool found = q.next();
    q.finish();
    return found;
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

} // namespace quillora::server
