/*
 * Finds the prompts and answers of a user that hold a keyword and returns one page of them with
 * the total. The search works on text numbers first, and full rows are loaded just for the numbers
 * on the page. On PostgreSQL the index may give the page directly; otherwise all matching numbers
 * are listed, by index or by a scan, and the page is cut from that list. Both steps run in one
 * read transaction.
 */
#include "storage.h"

#include "search_grams.h"

#include <QHash>
#include <QVariant>

namespace quillora::server {

namespace {

// 3 gives "?,?,?". n must be at least 1, as 0 still gives one placeholder.
QString placeholders(qsizetype n) {
    QString out = QStringLiteral("?");
    for (qsizetype i = 1; i < n; ++i)
        out += QStringLiteral(",?");
    return out;
}

// Used on the PostgreSQL paths only. The values are matched to the struct's fields by position.
// The join needs user_id as well as seq, because each user's numbers are counted separately.
const SearchIndexTables& conversationTables() {
    static const SearchIndexTables tables{
        QStringLiteral("conversation_grams"),
        QStringLiteral("conversation_texts"),
        QStringLiteral("seq"),
        QStringLiteral("t.user_id = g.user_id AND t.seq = g.seq"),
        QStringLiteral("strpos(t.text, ?) > 0"),
        1,
        QStringLiteral("SELECT conversation_seq FROM users WHERE id = ?"),
        QStringLiteral("SELECT seq FROM conversation_grams WHERE user_id = ? "
                       "ORDER BY seq DESC LIMIT 1 OFFSET ?"),
        QStringLiteral("g.user_id = ? AND g.seq >= ?"),
        true};
    return tables;
}

} // namespace

// The text numbers of the user's prompts and answers holding the keyword,
// newest first: each prompt and each answer is one text, numbered per user
// in the order they were written.
QList<qint64> Storage::conversationMatchingSeqs(qint64 userId, const QString& keyword) {
    if (!m_postgres)
        return sqliteSearchIds("conversation", userId, keyword);
    // nullopt means that the index cannot answer, and the scan below takes over. An empty list is
    // an answer: nothing matches.
    if (std::optional<QList<qint64>> seqs = indexedIds(
            conversationTables(),
            searchIndexState().conversations ? keywordKeys(userId, keyword) : std::nullopt,
            keyword))
        return *seqs;
    const QString pattern = likePattern(keyword);
    // UNION ALL is enough: prompts and answers draw on the same counter of the user, so no number
    // comes up twice. ORDER BY 1 sorts both halves together.
    QSqlQuery& q = prepared(
        QStringLiteral("SELECT seq FROM turns WHERE user_id = ? AND prompt ILIKE ? ESCAPE '\\' "
                       "UNION ALL "
                       "SELECT seq FROM answers WHERE user_id = ? AND text ILIKE ? ESCAPE '\\' "
                       "ORDER BY 1 DESC"));
    q.addBindValue(userId);
    q.addBindValue(pattern);
    q.addBindValue(userId);
    q.addBindValue(pattern);
    exec(q, "search conversations");
    QList<qint64> seqs;
    while (q.next())
        seqs.append(q.value(0).toLongLong());
    q.finish();
    return seqs;
}

// Returns the hits in the order of seqs, which must not be empty. The statement's text varies with
// the number of seqs.
QList<ConversationHit> Storage::conversationHits(qint64 userId, const QList<qint64>& seqs) {
    // One statement for the page's prompts and answers together.
    const QString list = placeholders(seqs.size());
    QSqlQuery& q = prepared(
        QStringLiteral(
            "SELECT t.seq, t.conversation_id, c.title, t.id, t.prompt, CAST(NULL AS BIGINT), "
            "CAST(NULL AS TEXT), CAST(NULL AS TEXT), t.created_ms FROM turns t "
            "JOIN conversations c ON c.id = t.conversation_id "
            "WHERE t.user_id = ? AND t.seq IN (%1) "
            "UNION ALL "
            "SELECT a.seq, t.conversation_id, c.title, t.id, t.prompt, a.id, a.model, a.text, "
            "a.created_ms FROM answers a JOIN turns t ON t.id = a.turn_id "
            "JOIN conversations c ON c.id = t.conversation_id "
            "WHERE a.user_id = ? AND a.seq IN (%1)")
            .arg(list));
    // The list stands in both halves of the union, so everything is bound twice: for seqs 9 and 7
    // that is user, 9, 7, user, 9, 7.
    for (int part = 0; part < 2; ++part) {
        q.addBindValue(userId);
        for (qint64 seq : seqs)
            q.addBindValue(seq);
    }
    exec(q, "search hits");
    // The union comes back in no set order; the rows are kept by number and put in order below.
    QHash<qint64, ConversationHit> found;
    while (q.next()) {
        ConversationHit hit;
        hit.conversationId = q.value(1).toLongLong();
        hit.title = q.value(2).toString();
        hit.turnId = q.value(3).toLongLong();
        hit.prompt = q.value(4).toString();
        // A prompt's row has NULL here: answerId stays unset, and model and text read as empty.
        if (!q.value(5).isNull())
            hit.answerId = q.value(5).toLongLong();
        hit.model = q.value(6).toString();
        hit.text = q.value(7).toString();
        hit.createdMs = q.value(8).toLongLong();
        found.insert(q.value(0).toLongLong(), std::move(hit));
    }
    q.finish();
    // A text gone since the matches were listed is left out.
    QList<ConversationHit> out;
    out.reserve(seqs.size());
    for (qint64 seq : seqs)
        if (const auto it = found.constFind(seq); it != found.cend())
            out.append(*it);
    return out;
}

// Pages count from 1. A page past the end has the full total and no hits.
ConversationHitPage Storage::searchConversations(qint64 userId, const QString& keyword, qint64 page,
                                                 qint64 pageSize) {
    ConversationHitPage out;
    // One snapshot: the matches and the page's rows agree.
    beginSnapshot();
    try {
        const qint64 offset = (page - 1) * pageSize;
        // Short keywords on PostgreSQL: the page and the total from the index alone.
        if (std::optional<IndexedPage> found =
                m_postgres
                    ? indexedPage(conversationTables(), userId,
                                  searchIndexState().conversations ? keywordKeys(userId, keyword)
                                                                   : std::nullopt,
                                  offset, pageSize)
                    : std::nullopt) {
            // An empty page from the index is final too; it skips conversationHits, which needs at
            // least one number.
            out.total = found->total;
            if (!found->ids.isEmpty())
                out.hits = conversationHits(userId, found->ids);
            commit();
            return out;
        }
        const QList<qint64> seqs = conversationMatchingSeqs(userId, keyword);
        out.total = seqs.size();
        // With 45 matches, page 3 of 20 starts at offset 40 and takes min(45, 60) - 40 = 5
        // numbers.
        if (offset < out.total)
            out.hits = conversationHits(
                userId, seqs.mid(offset, std::min(out.total, offset + pageSize) - offset));
        commit();
    } catch (...) {
        // Ends the transaction before the error goes on, so that the connection is not left inside
        // it.
        rollback();
        throw;
    }
    return out;
}

} // namespace quillora::server
