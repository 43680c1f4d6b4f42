#include "storage.h"

#include <QVariant>

namespace quillora::server {

namespace {

// The tokens an answer wrote: usage.completion_tokens, else usage.total_tokens, when that is a
// number (the usage a vendor gave is kept as it came, so anything else may stand there).
QString tokensExpression(bool postgres) {
    if (postgres)
        return QStringLiteral(
            "CASE WHEN jsonb_typeof(usage::jsonb -> 'completion_tokens') = 'number' "
            "THEN (usage::jsonb ->> 'completion_tokens')::float8 "
            "WHEN jsonb_typeof(usage::jsonb -> 'total_tokens') = 'number' "
            "THEN (usage::jsonb ->> 'total_tokens')::float8 END");
    // Nested so that json_type never reads a text that is not JSON.
    return QStringLiteral(
        "CASE WHEN json_valid(usage) THEN "
        "CASE WHEN json_type(usage, '$.completion_tokens') IN ('integer', 'real') "
        "THEN json_extract(usage, '$.completion_tokens') "
        "WHEN json_type(usage, '$.total_tokens') IN ('integer', 'real') "
        "THEN json_extract(usage, '$.total_tokens') END END");
}

} // namespace

// One statement for both databases (the JSON functions apart). The medians are taken with
// window functions, which both have: the middle row of each model's ordered values, or the
// mean of the two middle ones. Only complete answers count for the turns answered and the
// figures; a best mark counts whatever the answer's state.
QList<ModelStats> Storage::modelStats(qint64 userId) {
    QSqlQuery& q = prepared(
        QStringLiteral(
            "WITH mine AS ("
            " SELECT model, turn_id, best, state, first_piece_ms, duration_ms, %1 AS tokens"
            " FROM answers WHERE user_id = ?),"
            " figures AS ("
            " SELECT model,"
            " CASE WHEN state = 'complete' THEN first_piece_ms END AS first_ms,"
            " CASE WHEN state = 'complete' AND tokens IS NOT NULL"
            " AND duration_ms - COALESCE(first_piece_ms, 0) > 0"
            " THEN tokens * 1000.0 / (duration_ms - COALESCE(first_piece_ms, 0)) END AS rate"
            " FROM mine),"
            " firsts AS ("
            " SELECT model, first_ms AS v,"
            " ROW_NUMBER() OVER (PARTITION BY model ORDER BY first_ms) AS rn,"
            " COUNT(*) OVER (PARTITION BY model) AS n FROM figures WHERE first_ms IS NOT NULL),"
            " rates AS ("
            " SELECT model, rate AS v,"
            " ROW_NUMBER() OVER (PARTITION BY model ORDER BY rate) AS rn,"
            " COUNT(*) OVER (PARTITION BY model) AS n FROM figures WHERE rate IS NOT NULL),"
            " counts AS ("
            " SELECT model, COUNT(DISTINCT CASE WHEN state = 'complete' THEN turn_id END) AS turns,"
            " SUM(CASE WHEN best <> 0 THEN 1 ELSE 0 END) AS best FROM mine GROUP BY model)"
            " SELECT c.model, c.turns, c.best,"
            " (SELECT AVG(f.v) FROM firsts f WHERE f.model = c.model"
            " AND f.rn IN ((f.n + 1) / 2, (f.n + 2) / 2)),"
            " (SELECT AVG(r.v) FROM rates r WHERE r.model = c.model"
            " AND r.rn IN ((r.n + 1) / 2, (r.n + 2) / 2))"
            " FROM counts c ORDER BY c.turns DESC, c.model")
            .arg(tokensExpression(m_postgres)));
    q.addBindValue(userId);
    exec(q, "model statistics");
    QList<ModelStats> out;
    while (q.next()) {
        ModelStats s;
        s.model = q.value(0).toString();
        s.turnsAnswered = q.value(1).toLongLong();
        s.timesBest = q.value(2).toLongLong();
        if (!q.value(3).isNull())
            s.medianFirstPieceMs = q.value(3).toDouble();
        if (!q.value(4).isNull())
            s.medianTokensPerSecond = q.value(4).toDouble();
        out.append(std::move(s));
    }
    q.finish();
    return out;
}

} // namespace quillora::server
