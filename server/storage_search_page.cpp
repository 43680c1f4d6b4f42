// PostgreSQL: one page of the matches of a keyword whose keys are exactly
// its matches (one to three characters, or one word), without reading every
// match. A common sequence is in nearly every text, and reading the id of
// each match from its row in the table costs most of such a search; the
// page needs only the newest few of them and how many there are.
#include "storage.h"

#include "search_grams.h"

#include <QVariant>
#include <algorithm>

namespace quillora::server {

void bindKeys(QSqlQuery& q, const KeywordKeys& keys) {
    if (!keys.keys.isEmpty())
        q.addBindValue(QString::fromLatin1(keyArray(keys.keys)));
    for (const QList<qint64>& any : keys.anyOf)
        q.addBindValue(QString::fromLatin1(keyArray(any)));
}

std::optional<Storage::IndexedPage> Storage::indexedPage(const SearchIndexTables& tables,
                                                         qint64 userId,
                                                         const std::optional<KeywordKeys>& keys,
                                                         qint64 offset, qint64 limit) {
    if (!keys || !keys->exact)
        return std::nullopt;
    IndexedPage out;
    if (matchesNothing(*keys))
        return out;
    const QString holds = keysCondition(*keys, QStringLiteral("g.keys"));
    // The index's lists only: a common sequence is in nearly every text, and
    // the planner would read the whole table for it instead.
    execSql(QStringLiteral("SET LOCAL enable_seqscan = off"), "search plan");
    // Counted, not collected: each match's row is still visited for its
    // visibility, but no id is read out, sent, parsed or sorted.
    QSqlQuery& c =
        prepared(QStringLiteral("SELECT count(*) FROM %1 g WHERE %2").arg(tables.grams, holds));
    bindKeys(c, *keys);
    exec(c, "search count");
    out.total = c.next() ? c.value(0).toLongLong() : 0;
    c.finish();
    if (offset >= out.total || limit <= 0)
        return out;
    const qint64 wanted = std::min(out.total, offset + limit);
    QSqlQuery& n = prepared(tables.userTexts);
    n.addBindValue(userId);
    exec(n, "search texts");
    const qint64 texts = n.next() ? n.value(0).toLongLong() : 0;
    n.finish();
    // The matches among the user's newest texts, as many as the matches'
    // share of all the user's texts lets expect to hold the page (a quarter
    // more), four times as many each time they do not; with all the user's
    // texts, every match.
    double window = double(wanted) * double(texts) / double(out.total) * 1.25 + double(limit);
    for (;;) {
        std::optional<qint64> from;
        if (window < double(texts)) {
            QSqlQuery& b = prepared(tables.nthNewest);
            b.addBindValue(userId);
            b.addBindValue(qint64(window) - 1);
            exec(b, "search window");
            if (b.next())
                from = b.value(0).toLongLong();
            b.finish();
        }
        QSqlQuery& q =
            prepared(from ? QStringLiteral("SELECT array_agg(g.%1) FROM %2 g WHERE %3 AND %4")
                                .arg(tables.id, tables.grams, holds, tables.window)
                          : QStringLiteral("SELECT array_agg(g.%1) FROM %2 g WHERE %3")
                                .arg(tables.id, tables.grams, holds));
        bindKeys(q, *keys);
        if (from) {
            if (tables.windowBindsUser)
                q.addBindValue(userId);
            q.addBindValue(*from);
        }
        exec(q, "search");
        QList<qint64> ids = q.next() ? parseIdArray(q.value(0).toByteArray()) : QList<qint64>();
        q.finish();
        if (!from || ids.size() >= wanted) {
            std::sort(ids.begin(), ids.end(), std::greater<>());
            out.ids = ids.mid(offset, wanted - offset);
            return out;
        }
        window *= 4;
    }
}

} // namespace quillora::server
