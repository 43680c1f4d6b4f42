/*
 * Keeps conversations with their turns: creates, lists, reads, changes, deletes and prunes them,
 * and adds turns up to a limit. Statements on a conversation carry the user id, so another user's
 * conversation looks the same as a missing one. Adding a turn counts it on the conversation, takes
 * the user's next text number, inserts the row and indexes the prompt, all in one transaction.
 * Storing answers draws on the same numbers, which is why prompts and answers share one order in
 * the search. Reading a whole conversation joins its turns and answers in memory.
 */
#include "storage.h"

#include "storage_layout.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

namespace quillora::server {

namespace {

// Two models a and b are stored as ["a","b"]; modelsFromText reads this back.
QString modelsText(const QStringList& models) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(models)).toJson(QJsonDocument::Compact));
}

// Text that is not a JSON array gives an empty list, and an element that is not a string gives an
// empty name.
QStringList modelsFromText(const QString& text) {
    QStringList out;
    for (const QJsonValue& v : QJsonDocument::fromJson(text.toUtf8()).array())
        out << v.toString();
    return out;
}

// readConversation takes these by position, so the two change together. The FROM is included:
// callers add SELECT before and WHERE after.
constexpr const char* kConversationColumns =
    "id, title, mode, models, created_ms, updated_ms FROM conversations";

} // namespace

ConversationRecord Storage::readConversation(const QSqlQuery& q) const {
    return ConversationRecord{q.value(0).toLongLong(), q.value(1).toString(),
                              q.value(2).toString(),   modelsFromText(q.value(3).toString()),
                              q.value(4).toLongLong(), q.value(5).toLongLong()};
}

// Returns nullopt when the user is gone: the EXISTS test then leaves no row to insert, and
// RETURNING gives nothing. Being a single statement, it needs no transaction of its own.
std::optional<ConversationRecord> Storage::createConversation(qint64 userId, const QString& title,
                                                              const QString& mode,
                                                              const QStringList& models,
                                                              qint64 nowMs) {
    checkWritable();
    QSqlQuery& q = prepared(QStringLiteral(
        "INSERT INTO conversations (user_id, title, mode, models, created_ms, updated_ms) "
        "SELECT ?, ?, ?, ?, ?, ? WHERE EXISTS (SELECT 1 FROM users WHERE id = ?) RETURNING id"));
    q.addBindValue(userId);
    q.addBindValue(storedText(title));
    q.addBindValue(mode);
    q.addBindValue(modelsText(models));
    q.addBindValue(nowMs);
    q.addBindValue(nowMs);
    q.addBindValue(userId);
    exec(q, "create conversation");
    std::optional<ConversationRecord> out;
    // Built from the arguments, not read back: the title is the one given, while the row holds its
    // storedText form.
    if (q.next())
        out = ConversationRecord{q.value(0).toLongLong(), title, mode, models, nowMs, nowMs};
    q.finish();
    return out;
}

ConversationPage Storage::conversationsPage(qint64 userId, qint64 page, qint64 pageSize) {
    ConversationPage out;
    QSqlQuery& c = prepared(QStringLiteral("SELECT count(*) FROM conversations WHERE user_id = ?"));
    c.addBindValue(userId);
    exec(c, "count conversations");
    out.total = c.next() ? c.value(0).toLongLong() : 0;
    c.finish();
    const qint64 offset = (page - 1) * pageSize;
    // A page past the end still reports the total; page 3 of 20 with 40 conversations has offset
    // 40 and stops here.
    if (offset >= out.total)
        return out;
    // The id settles ties in updated_ms, so that conversations changed in the same millisecond
    // keep one order from page to page.
    QSqlQuery& q = prepared(QStringLiteral("SELECT %1 WHERE user_id = ? "
                                           "ORDER BY updated_ms DESC, id DESC LIMIT ? OFFSET ?")
                                .arg(QLatin1String(kConversationColumns)));
    q.addBindValue(userId);
    q.addBindValue(pageSize);
    q.addBindValue(offset);
    exec(q, "conversations page");
    while (q.next())
        out.conversations.append(readConversation(q));
    q.finish();
    return out;
}

// The user is checked in the first query only; turns and answers are then read by conversation id
// alone, so that check has to stay ahead of them.
std::optional<ConversationDetail> Storage::conversation(qint64 userId, qint64 conversationId) {
    // One snapshot: the turns and answers are those of the conversation read.
    beginSnapshot();
    try {
        QSqlQuery& c = prepared(QStringLiteral("SELECT %1 WHERE id = ? AND user_id = ?")
                                    .arg(QLatin1String(kConversationColumns)));
        c.addBindValue(conversationId);
        c.addBindValue(userId);
        exec(c, "read conversation");
        if (!c.next()) {
            c.finish();
            // Nothing was written; the commit just ends the snapshot.
            commit();
            return std::nullopt;
        }
        ConversationDetail out{readConversation(c), {}};
        c.finish();
        QSqlQuery& t = prepared(QStringLiteral("SELECT id, prompt, messages, created_ms FROM turns "
                                               "WHERE conversation_id = ? ORDER BY id"));
        t.addBindValue(conversationId);
        exec(t, "read turns");
        // Turn id to its place in out.turns: turns 11 and 14 are at 0 and 1. Places stay right
        // while the list grows, where pointers to its elements might not.
        QHash<qint64, qsizetype> turnAt;
        while (t.next()) {
            TurnRecord turn{t.value(0).toLongLong(), conversationId,
                            t.value(1).toString(),   t.value(2).toString().toUtf8(),
                            t.value(3).toLongLong(), {}};
            turnAt.insert(turn.id, out.turns.size());
            out.turns.append(std::move(turn));
        }
        t.finish();
        // Oldest first by when they began: ids come from blocks that each
        // server process reserves, so they are in order within one process only.
        QSqlQuery& a = prepared(QStringLiteral(
            "SELECT a.id, a.turn_id, a.model, a.text, a.state, a.reason, a.usage, "
            "a.first_piece_ms, a.duration_ms, a.carried, a.best, a.created_ms FROM answers a "
            "JOIN turns t ON t.id = a.turn_id WHERE t.conversation_id = ? "
            "ORDER BY a.created_ms, a.id"));
        a.addBindValue(conversationId);
        exec(a, "read answers");
        while (a.next()) {
            // Needs the select list above in the order of kAnswerColumns.
            AnswerRecord answer = readAnswer(a);
            // Answers arrive sorted by time across all turns, so appending keeps each turn's own
            // answers oldest first.
            if (const auto it = turnAt.constFind(answer.turnId); it != turnAt.cend())
                out.turns[*it].answers.append(std::move(answer));
        }
        a.finish();
        commit();
        return out;
    } catch (...) {
        rollback();
        throw;
    }
}

// Fields without a value in the change keep what is stored. The time is moved even if none has
// one, which puts the conversation first in the list and further from pruning.
std::optional<ConversationRecord> Storage::updateConversation(qint64 userId, qint64 conversationId,
                                                              const ConversationChange& change,
                                                              qint64 nowMs) {
    // The transaction starts before the read, because the update writes back all fields, including
    // those just read.
    begin(true);
    try {
        QSqlQuery& r = prepared(QStringLiteral("SELECT %1 WHERE id = ? AND user_id = ?")
                                    .arg(QLatin1String(kConversationColumns)));
        r.addBindValue(conversationId);
        r.addBindValue(userId);
        exec(r, "read conversation");
        if (!r.next()) {
            r.finish();
            rollback();
            return std::nullopt;
        }
        ConversationRecord c = readConversation(r);
        r.finish();
        // A title that is given but empty does replace the old one; only an absent one keeps it.
        c.title = change.title.value_or(c.title);
        c.mode = change.mode.value_or(c.mode);
        c.models = change.models.value_or(c.models);
        c.updatedMs = nowMs;
        QSqlQuery& q =
            prepared(QStringLiteral("UPDATE conversations SET title = ?, mode = ?, models = ?, "
                                    "updated_ms = ? WHERE id = ? AND user_id = ?"));
        q.addBindValue(storedText(c.title));
        q.addBindValue(c.mode);
        q.addBindValue(modelsText(c.models));
        q.addBindValue(nowMs);
        q.addBindValue(conversationId);
        q.addBindValue(userId);
        exec(q, "update conversation");
        q.finish();
        commit();
        return c;
    } catch (...) {
        rollback();
        throw;
    }
}

// False when there was nothing to delete, be it missing or another user's.
bool Storage::deleteConversation(qint64 userId, qint64 conversationId) {
    checkWritable();
    QSqlQuery& q =
        prepared(QStringLiteral("DELETE FROM conversations WHERE id = ? AND user_id = ?"));
    q.addBindValue(conversationId);
    q.addBindValue(userId);
    exec(q, "delete conversation");
    const bool deleted = q.numRowsAffected() > 0;
    q.finish();
    return deleted;
}

// Adds one to the user's counter and returns the new value: 41 becomes 42. Callers run it inside
// their own transaction, so a rollback takes the step back too. nullopt means that the user is
// gone. On SQLite a number that reaches kEntryIdLimit throws, as it would no longer fit beside the
// user id in the index key.
std::optional<qint64> Storage::nextConversationSeq(qint64 userId) {
    QSqlQuery& q = prepared(
        QStringLiteral("UPDATE users SET conversation_seq = conversation_seq + 1 WHERE id = ? "
                       "RETURNING conversation_seq"));
    q.addBindValue(userId);
    exec(q, "number conversation text");
    const std::optional<qint64> seq =
        q.next() ? std::optional(q.value(0).toLongLong()) : std::nullopt;
    q.finish();
    // The search index keys texts by (user id << 32) | seq.
    if (!m_postgres && seq && *seq >= kEntryIdLimit)
        throw StorageError("conversation text numbers exhausted");
    return seq;
}

// Gives Added with the new turn, Full at maxTurns, or NotFound. Database errors are thrown after a
// rollback, which undoes the count, the number and the row together.
TurnOutcome Storage::addTurn(qint64 userId, qint64 conversationId, const QString& prompt,
                             const QByteArray& messagesJson, const QString& title, qint64 nowMs,
                             qint64 maxTurns) {
    TurnOutcome out;
    begin(true);
    try {
        // The conversation's row first, then the user's: the order every
        // write to conversations takes them in.
        QSqlQuery& c = prepared(
            QStringLiteral("UPDATE conversations SET turn_count = turn_count + 1, updated_ms = ?, "
                           "title = CASE WHEN turn_count = 0 AND title = '' THEN ? ELSE title END "
                           "WHERE id = ? AND user_id = ? AND turn_count < ?"));
        // The CASE sees turn_count as it was before this update, so 0 means the first turn: only
        // then is the given title used, and only if there is none yet.
        c.addBindValue(nowMs);
        c.addBindValue(storedText(title));
        c.addBindValue(conversationId);
        c.addBindValue(userId);
        c.addBindValue(maxTurns);
        exec(c, "count turn");
        // The limit is tested by the statement that counts. With maxTurns 50, a count of 49
        // becomes 50 and the next call matches no row, so two calls at once cannot both take the
        // last place.
        const bool counted = c.numRowsAffected() > 0;
        c.finish();
        if (!counted) {
            // No row matched for one of two reasons: if the conversation exists for this user, it
            // is full.
            QSqlQuery& e = prepared(
                QStringLiteral("SELECT 1 FROM conversations WHERE id = ? AND user_id = ?"));
            e.addBindValue(conversationId);
            e.addBindValue(userId);
            exec(e, "find conversation");
            out.result = e.next() ? TurnOutcome::Result::Full : TurnOutcome::Result::NotFound;
            e.finish();
            rollback();
            return out;
        }
        // A missing user is an error here, unlike in storeAnswers: a conversation of that user was
        // updated just above.
        const auto seq = nextConversationSeq(userId);
        if (!seq)
            throw StorageError("add turn: the user is gone");
        QSqlQuery& q = prepared(
            QStringLiteral("INSERT INTO turns (conversation_id, user_id, seq, prompt, messages, "
                           "created_ms) VALUES (?, ?, ?, ?, ?, ?) RETURNING id"));
        q.addBindValue(conversationId);
        q.addBindValue(userId);
        q.addBindValue(*seq);
        q.addBindValue(storedText(prompt));
        q.addBindValue(QString::fromUtf8(messagesJson));
        q.addBindValue(nowMs);
        exec(q, "add turn");
        if (!q.next())
            throw StorageError("add turn returned no id");
        // The caller gets the prompt as given; the row and the index both take its storedText
        // form.
        out.turn =
            TurnRecord{q.value(0).toLongLong(), conversationId, prompt, messagesJson, nowMs, {}};
        q.finish();
        // Before the commit, so that a turn and its index entries appear together or not at all.
        indexConversationText(userId, *seq, storedText(prompt));
        commit();
        out.result = TurnOutcome::Result::Added;
        return out;
    } catch (...) {
        rollback();
        throw;
    }
}

// Deletes at most limit conversations, those unchanged for longest first; one updated exactly at
// cutoffMs stays. The count tells a caller whether to go on: 250 old ones with a limit of 100 give
// 100, 100 and 50.
qint64 Storage::pruneConversations(qint64 cutoffMs, qint64 limit) {
    checkWritable();
    // The limit sits in a subquery because PostgreSQL's DELETE has no LIMIT.
    QSqlQuery& q = prepared(
        QStringLiteral("DELETE FROM conversations WHERE id IN (SELECT id FROM conversations "
                       "WHERE updated_ms < ? ORDER BY updated_ms LIMIT ?)"));
    q.addBindValue(cutoffMs);
    q.addBindValue(limit);
    exec(q, "prune conversations");
    const qint64 deleted = q.numRowsAffected();
    q.finish();
    return deleted;
}

} // namespace quillora::server
