/*
 * Lists, creates and deletes notebooks through prepared statements that carry the user id in their
 * SQL, so another user's notebook is neither listed nor deleted. The two writers call
 * checkWritable() before they touch the database.
 */
#include "storage.h"

#include <QVariant>

namespace quillora::server {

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
    // The SELECT yields its row only if the user exists, so for an unknown user nothing is
    // inserted, RETURNING gives no row and the result is nullopt instead of a foreign key error.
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
    // False covers both a missing notebook and one owned by another user.
    const bool deleted = q.numRowsAffected() > 0;
    q.finish();
    return deleted;
}

} // namespace quillora::server
