/*
 * Stores the answers to conversation turns, reads them back and sets the marks on them. Ids are
 * taken in blocks from a counter in the database before the answers are written. A batch is then
 * stored in one transaction, in which each text gets the user's next number and goes into the
 * search index under it. Marking checks the owner first, updates the flags and returns the row as
 * it then stands.
 */
#include "storage.h"

#include <QVariant>

namespace quillora::server {

namespace {

// Any name but these two reads as Failed, also the empty one that a NULL column gives.
AnswerState stateFromName(const QString& name) {
    if (name == QLatin1String("complete"))
        return AnswerState::Complete;
    if (name == QLatin1String("stopped"))
        return AnswerState::Stopped;
    return AnswerState::Failed;
}

// The null carries its type, so a missing value is bound as a NULL of the column's kind.
QVariant nullableText(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant(QMetaType(QMetaType::QString));
}

QVariant nullableInteger(const std::optional<qint64>& n) {
    return n ? QVariant(*n) : QVariant(QMetaType(QMetaType::LongLong));
}

// readAnswer goes by position, and Storage::conversation spells out the same columns with a table
// prefix: a change of order has to be made in all three.
constexpr const char* kAnswerColumns =
    "id, turn_id, model, text, state, reason, usage, first_piece_ms, duration_ms, carried, best, "
    "created_ms FROM answers";

} // namespace

// Columns in the order of kAnswerColumns.
AnswerRecord Storage::readAnswer(const QSqlQuery& q) const {
    AnswerRecord a;
    a.id = q.value(0).toLongLong();
    a.turnId = q.value(1).toLongLong();
    a.model = q.value(2).toString();
    a.outcome.text = q.value(3).toString();
    a.outcome.state = stateFromName(q.value(4).toString());
    // The nullable columns are tested first: a NULL first_piece_ms would otherwise read as 0, a
    // real measurement.
    if (!q.value(5).isNull())
        a.outcome.reason = q.value(5).toString();
    if (!q.value(6).isNull())
        a.outcome.usageJson = q.value(6).toString().toUtf8();
    if (!q.value(7).isNull())
        a.outcome.firstPieceMs = q.value(7).toLongLong();
    a.outcome.durationMs = q.value(8).toLongLong();
    a.carried = q.value(9).toInt() != 0;
    a.best = q.value(10).toInt() != 0;
    a.createdMs = q.value(11).toLongLong();
    return a;
}

// False for a missing turn and for another user's alike.
bool Storage::ownsTurn(qint64 userId, qint64 turnId) {
    QSqlQuery& q = prepared(QStringLiteral("SELECT 1 FROM turns WHERE id = ? AND user_id = ?"));
    q.addBindValue(turnId);
    q.addBindValue(userId);
    exec(q, "find turn");
    const bool found = q.next();
    q.finish();
    return found;
}

qint64 Storage::reserveAnswerIds(qint64 count) {
    checkWritable();
    QSqlQuery& q = prepared(QStringLiteral("UPDATE answer_ids SET next = next + ? RETURNING next"));
    q.addBindValue(count);
    exec(q, "reserve answer ids");
    if (!q.next())
        throw StorageError("reserve answer ids: the table is empty");
    const qint64 end = q.value(0).toLongLong();
    q.finish();
    // With next at 100 and a count of 10, the row becomes 110 and 100 is returned: the caller
    // holds 100 to 109. One statement both moves and reads the counter, so two callers cannot get
    // the same block.
    return end - count;
}

// All or nothing on an error, but an answer whose user or turn is gone is passed over and the rest
// are stored.
void Storage::storeAnswers(const QList<StoredAnswer>& answers) {
    begin(true);
    try {
        for (const StoredAnswer& a : answers) {
            // The user's row, then the answer: as adding a turn takes them.
            const auto seq = nextConversationSeq(a.userId);
            if (!seq)
                continue;
            const AnswerOutcome& o = a.outcome;
            // turn_id and user_id come from the turns row itself, so a turn that is gone or
            // another user's inserts nothing and raises no error. The number taken above then
            // stays unused.
            QSqlQuery& q = prepared(QStringLiteral(
                "INSERT INTO answers (id, turn_id, user_id, seq, model, text, state, reason, "
                "usage, "
                "first_piece_ms, duration_ms, created_ms) SELECT ?, id, user_id, ?, ?, ?, ?, ?, ?, "
                "?, ?, ? FROM turns WHERE id = ? AND user_id = ?"));
            q.addBindValue(a.id);
            q.addBindValue(*seq);
            q.addBindValue(a.model);
            q.addBindValue(storedText(o.text));
            q.addBindValue(answerStateName(o.state));
            q.addBindValue(nullableText(o.reason));
            // Empty usage becomes NULL: modelStats casts the column to jsonb on PostgreSQL, which
            // fails on an empty text.
            q.addBindValue(nullableText(o.usageJson.isEmpty()
                                            ? std::nullopt
                                            : std::optional(QString::fromUtf8(o.usageJson))));
            q.addBindValue(nullableInteger(o.firstPieceMs));
            q.addBindValue(o.durationMs);
            q.addBindValue(a.createdMs);
            q.addBindValue(a.turnId);
            q.addBindValue(a.userId);
            exec(q, "store answer");
            const bool stored = q.numRowsAffected() > 0;
            q.finish();
            // Indexed only with a row behind it, and in the same storedText form as that row.
            if (stored)
                indexConversationText(a.userId, *seq, storedText(o.text));
        }
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

// A mark passed as nullopt stays as it is. The result is nullopt unless the answer is this user's
// and in this conversation.
std::optional<AnswerRecord> Storage::markAnswer(qint64 userId, qint64 conversationId,
                                                qint64 answerId, std::optional<bool> carried,
                                                std::optional<bool> best) {
    begin(true);
    try {
        QSqlQuery& r = prepared(
            QStringLiteral("SELECT a.turn_id FROM answers a JOIN turns t ON t.id = a.turn_id "
                           "WHERE a.id = ? AND a.user_id = ? AND t.conversation_id = ?"));
        r.addBindValue(answerId);
        r.addBindValue(userId);
        r.addBindValue(conversationId);
        exec(r, "find answer");
        if (!r.next()) {
            r.finish();
            rollback();
            return std::nullopt;
        }
        const qint64 turnId = r.value(0).toLongLong();
        r.finish();
        // Set: this answer and no other of its turn. Cleared: this one only.
        const auto mark = [&](const char* column, bool on) {
            // With answers 5, 6 and 7 in a turn and 6 marked, setting 7 clears 6 in the same
            // statement. The column name cannot be bound, so it is put into the text; both forms
            // take the same two values in the same order.
            QSqlQuery& q =
                on ? prepared(QStringLiteral("UPDATE answers SET %1 = CASE WHEN id = ? THEN 1 "
                                             "ELSE 0 END WHERE turn_id = ?")
                                  .arg(QLatin1String(column)))
                   : prepared(
                         QStringLiteral("UPDATE answers SET %1 = 0 WHERE id = ? AND turn_id = ?")
                             .arg(QLatin1String(column)));
            q.addBindValue(answerId);
            q.addBindValue(turnId);
            exec(q, "mark answer");
            q.finish();
        };
        // Tests whether a value was given, not which: false still clears the mark.
        if (carried)
            mark("carried", *carried);
        if (best)
            mark("best", *best);
        QSqlQuery& a =
            prepared(QStringLiteral("SELECT %1 WHERE id = ?").arg(QLatin1String(kAnswerColumns)));
        a.addBindValue(answerId);
        exec(a, "read answer");
        if (!a.next())
            throw StorageError("mark answer: the answer is gone");
        AnswerRecord out = readAnswer(a);
        a.finish();
        commit();
        return out;
    } catch (...) {
        rollback();
        throw;
    }
}

} // namespace quillora::server
