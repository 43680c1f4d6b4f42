/*
 * Keeps request limits in PostgreSQL, so that servers sharing the database share the counts.
 * windowCounts reads how many events each key has in its current window, and addToWindows records
 * one more event per key; the two are separate statements, so a read reserves nothing.
 * takeVendorLease checks and claims a slot for a vendor in a single transaction. The holder then
 * extends its leases with renewVendorLeases and gives each one back with returnVendorLease, or
 * they expire by the database's clock.
 */
#include "storage.h"

#include <QVariant>

namespace quillora::server {

namespace {

// The database's clock, in milliseconds: every server counts by the same one.
constexpr const char* kNowMs = "CAST(extract(epoch FROM clock_timestamp()) * 1000 AS BIGINT)";

// Builds the inside of an IN list, one mark per value: n = 3 gives "?,?,?".
QString placeholders(qsizetype n) {
    QString out = QStringLiteral("?");
    for (qsizetype i = 1; i < n; ++i)
        out += QStringLiteral(",?");
    return out;
}

} // namespace

// Returns one count per key, in the order of keys. A key with no row, or whose window is over,
// keeps the 0 it starts with. The database may return rows in another order, so each is matched by
// its key.
QList<int> Storage::windowCounts(const QStringList& keys, qint64 windowMs) {
    QSqlQuery& q = prepared(QStringLiteral("SELECT key, count FROM limit_counts WHERE key IN (%1) "
                                           "AND window_start_ms > %2 - ?")
                                .arg(placeholders(keys.size()), QLatin1String(kNowMs)));
    for (const QString& key : keys)
        q.addBindValue(key);
    q.addBindValue(windowMs);
    exec(q, "limit counts");
    QList<int> counts(keys.size(), 0);
    while (q.next()) {
        const qsizetype i = keys.indexOf(q.value(0).toString());
        if (i >= 0)
            counts[i] = q.value(1).toInt();
    }
    q.finish();
    return counts;
}

// Adds one event to every key in a single statement. The keys must differ from each other, since
// PostgreSQL rejects an upsert that would update the same row twice.
void Storage::addToWindows(const QStringList& keys, qint64 windowMs) {
    // A key's window opens with its first event and is over windowMs later;
    // the next event after that opens a new one.
    QString rows;
    for (qsizetype i = 0; i < keys.size(); ++i)
        rows += (i ? QStringLiteral(", ") : QString()) + QStringLiteral("(?, %1, 1)").arg(kNowMs);
    QSqlQuery& q = prepared(
        QStringLiteral("INSERT INTO limit_counts AS c (key, window_start_ms, count) VALUES %1 "
                       "ON CONFLICT (key) DO UPDATE SET "
                       "count = CASE WHEN c.window_start_ms <= EXCLUDED.window_start_ms - ? "
                       "THEN 1 ELSE c.count + 1 END, "
                       "window_start_ms = CASE WHEN c.window_start_ms <= "
                       "EXCLUDED.window_start_ms - ? THEN EXCLUDED.window_start_ms "
                       "ELSE c.window_start_ms END")
            .arg(rows));
    for (const QString& key : keys)
        q.addBindValue(key);
    // Bound twice because both CASE expressions test the same limit, so count and start restart
    // together. With a 60000 ms window opened at 100000, an event at 159999 raises the count,
    // while one at 160000 sets it to 1 and moves the start. windowCounts draws the line at the
    // same millisecond.
    q.addBindValue(windowMs);
    q.addBindValue(windowMs);
    exec(q, "limit count");
    q.finish();
    // Windows long over are of no use to anyone; a few writes clear them.
    if (++m_limitWrites % 64 == 0) {
        QSqlQuery& prune = prepared(
            QStringLiteral("DELETE FROM limit_counts WHERE window_start_ms < %1 - ?").arg(kNowMs));
        // Goes by the longest window and not by windowMs, because the table mixes keys with
        // different windows and a shorter limit would delete counts still in use.
        prune.addBindValue(qint64(kLongestLimitWindowMs));
        exec(prune, "limit counts pruned");
        prune.finish();
    }
}

// Returns the new lease's id, or nullopt when the vendor has no free slot. A maxPerMinute of 0 or
// less turns off the rate limit; a maxConcurrent of 0 lets nothing through.
std::optional<qint64> Storage::takeVendorLease(const QString& vendor, const QString& holder,
                                               int maxConcurrent, int maxPerMinute,
                                               qint64 leaseMs) {
    begin(true);
    try {
        // One vendor's leases are counted and taken by one server at a time.
        QSqlQuery& lock =
            prepared(QStringLiteral("SELECT pg_advisory_xact_lock(72700313, hashtext(?))"));
        // The lock lasts until the transaction ends, so no other call can count between this one's
        // count and its insert. Vendors whose hashes coincide merely wait for each other.
        lock.addBindValue(vendor);
        exec(lock, "vendor lock");
        lock.finish();
        // Leases of a server that stopped renewing them (it crashed) lapse.
        QSqlQuery& lapse = prepared(
            QStringLiteral("DELETE FROM vendor_leases WHERE vendor = ? AND expires_ms < %1")
                .arg(kNowMs));
        lapse.addBindValue(vendor);
        exec(lapse, "vendor leases lapse");
        lapse.finish();
        QSqlQuery& count = prepared(
            QStringLiteral("SELECT (SELECT count(*) FROM vendor_leases WHERE vendor = ?), "
                           "(SELECT count(*) FROM vendor_starts WHERE vendor = ? AND at_ms > %1 - "
                           "60000)")
                .arg(kNowMs));
        count.addBindValue(vendor);
        count.addBindValue(vendor);
        exec(count, "vendor leases");
        const bool free = count.next() && count.value(0).toInt() < maxConcurrent &&
                          (maxPerMinute <= 0 || count.value(1).toInt() < maxPerMinute);
        count.finish();
        std::optional<qint64> lease;
        if (free) {
            QSqlQuery& take = prepared(
                QStringLiteral("INSERT INTO vendor_leases (vendor, holder, expires_ms) VALUES (?, "
                               "?, %1 + ?) RETURNING id")
                    .arg(kNowMs));
            take.addBindValue(vendor);
            take.addBindValue(holder);
            take.addBindValue(leaseMs);
            exec(take, "vendor lease");
            if (take.next())
                lease = take.value(0).toLongLong();
            take.finish();
            // Starts are recorded apart from leases, so a quickly returned lease still counts
            // towards the minute's limit.
            QSqlQuery& start =
                prepared(QStringLiteral("INSERT INTO vendor_starts (vendor, at_ms) VALUES (?, %1)")
                             .arg(kNowMs));
            start.addBindValue(vendor);
            exec(start, "vendor start");
            start.finish();
            // Removes just the starts that the count above no longer includes, which keeps the
            // table small without changing the limit.
            QSqlQuery& old = prepared(
                QStringLiteral("DELETE FROM vendor_starts WHERE vendor = ? AND at_ms < %1 - 60000")
                    .arg(kNowMs));
            old.addBindValue(vendor);
            exec(old, "vendor starts pruned");
            old.finish();
        }
        // Commits even when no lease was given, so that the removal of lapsed leases is kept.
        commit();
        return lease;
    } catch (...) {
        rollback();
        throw;
    }
}

// A lease that has already lapsed and been deleted matches no row, which is not an error.
void Storage::returnVendorLease(qint64 lease) {
    QSqlQuery& q = prepared(QStringLiteral("DELETE FROM vendor_leases WHERE id = ?"));
    q.addBindValue(lease);
    exec(q, "vendor lease returned");
    q.finish();
}

// Moves the expiry of all the holder's leases to leaseMs from now. It has to run more often than
// once per leaseMs; a lease deleted after lapsing isn't brought back.
void Storage::renewVendorLeases(const QString& holder, qint64 leaseMs) {
    QSqlQuery& q =
        prepared(QStringLiteral("UPDATE vendor_leases SET expires_ms = %1 + ? WHERE holder = ?")
                     .arg(kNowMs));
    q.addBindValue(leaseMs);
    q.addBindValue(holder);
    exec(q, "vendor leases renewed");
    q.finish();
}

} // namespace quillora::server
