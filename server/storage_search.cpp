#include "storage.h"

#include "search_cache.h"
#include "search_grams.h"
#include "storage_layout.h"

#include <QSqlDriver>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <sqlite3.h>

namespace quillora::server {

namespace {

// How long a connection trusts its reading that the index of sequences is
// still being filled.
constexpr qint64 kGramsRecheckMs = 2000;

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const SearchIndexTables& entryTables() {
    static const SearchIndexTables tables{
        QStringLiteral("entry_grams"),
        QStringLiteral("entry_texts"),
        QStringLiteral("entry_id"),
        QStringLiteral("t.entry_id = g.entry_id"),
        QStringLiteral("(strpos(t.prompt, ?) > 0 OR strpos(t.answer, ?) > 0)"),
        2,
        QStringLiteral("SELECT coalesce(sum(entry_count), 0) FROM notebooks WHERE user_id = ?"),
        QStringLiteral(
            "SELECT id FROM entries WHERE user_id = ? ORDER BY id DESC LIMIT 1 OFFSET ?"),
        QStringLiteral("g.entry_id >= ?"),
        false};
    return tables;
}

} // namespace

void Storage::indexEntryText(qint64 userId, qint64 entryId, const QString& prompt,
                             const QString& answer) {
    // The index came with a schema version of its own; an older schema has no table for it.
    if (!m_postgres || m_schemaTarget < migrations::kSharedLimitsVersion)
        return;
    const QByteArray keys = gramKeys(userId, prompt, answer);
    if (m_schemaTarget >= migrations::kSearchWordsVersion) {
        writeEntryKeys(userId, entryId, keys, prompt, answer);
    } else {
        QSqlQuery& q = prepared(QStringLiteral(
            "INSERT INTO entry_grams (entry_id, keys) VALUES (?, CAST(? AS BIGINT[])) "
            "ON CONFLICT (entry_id) DO UPDATE SET keys = EXCLUDED.keys"));
        q.addBindValue(entryId);
        q.addBindValue(keys.isEmpty() ? QStringLiteral("{}") : QString::fromLatin1(keys));
        exec(q, "index entry");
        q.finish();
    }
    if (m_schemaTarget < migrations::kSearchTextsVersion)
        return;
    QSqlQuery& t = prepared(QStringLiteral(
        "INSERT INTO entry_texts (entry_id, prompt, answer) VALUES (?, ?, ?) ON CONFLICT "
        "(entry_id) DO UPDATE SET prompt = EXCLUDED.prompt, answer = EXCLUDED.answer"));
    t.addBindValue(entryId);
    t.addBindValue(foldedText(prompt));
    t.addBindValue(foldedText(answer));
    exec(t, "index entry");
    t.finish();
}

void Storage::indexConversationText(qint64 userId, qint64 seq, const QString& text) {
    if (!m_postgres || m_schemaTarget < migrations::kSearchTextsVersion)
        return;
    const QByteArray keys = gramKeys(userId, text);
    QSqlQuery& q = prepared(QStringLiteral(
        "INSERT INTO conversation_grams (user_id, seq, keys) VALUES (?, ?, CAST(? AS BIGINT[])) "
        "ON CONFLICT (user_id, seq) DO UPDATE SET keys = EXCLUDED.keys"));
    q.addBindValue(userId);
    q.addBindValue(seq);
    q.addBindValue(keys.isEmpty() ? QStringLiteral("{}") : QString::fromLatin1(keys));
    exec(q, "index conversation text");
    q.finish();
    QSqlQuery& t = prepared(
        QStringLiteral("INSERT INTO conversation_texts (user_id, seq, text) VALUES (?, ?, ?) "
                       "ON CONFLICT (user_id, seq) DO UPDATE SET text = EXCLUDED.text"));
    t.addBindValue(userId);
    t.addBindValue(seq);
    t.addBindValue(foldedText(text));
    exec(t, "index conversation text");
    t.finish();
}

Storage::SearchIndexState Storage::searchIndexState() {
    if (m_indexState.grams && m_indexState.texts && m_indexState.conversations &&
        m_indexState.words)
        return m_indexState;
    const qint64 now = steadyMs();
    if (m_indexCheckedMs >= 0 && now - m_indexCheckedMs < kGramsRecheckMs)
        return m_indexState;
    const bool texts = m_schemaTarget >= migrations::kSearchTextsVersion;
    const bool words = m_schemaTarget >= migrations::kSearchWordsVersion;
    QSqlQuery& q =
        prepared(words   ? QStringLiteral("SELECT grams_complete, texts_complete, words_complete, "
                                            "conversations_complete FROM search_index_state")
                 : texts ? QStringLiteral("SELECT grams_complete, texts_complete, false, "
                                          "conversations_complete FROM search_index_state")
                         : QStringLiteral("SELECT grams_complete, false, false, false FROM "
                                          "search_index_state"));
    exec(q, "search index state");
    m_indexState = {};
    if (q.next())
        m_indexState = {q.value(0).toBool(), q.value(1).toBool(), q.value(2).toBool(),
                        q.value(3).toBool()};
    q.finish();
    m_indexCheckedMs = now;
    return m_indexState;
}

bool Storage::searchIndexMissing() {
    if (!m_postgres)
        return false;
    m_indexCheckedMs = -1;
    const SearchIndexState state = searchIndexState();
    // An older schema (a database as an earlier release left it) has the
    // entries' short sequences only.
    if (m_schemaTarget < migrations::kSearchTextsVersion)
        return !state.grams;
    if (m_schemaTarget < migrations::kSearchWordsVersion)
        return !state.grams || !state.texts || !state.conversations;
    return !state.grams || !state.texts || !state.words || !state.conversations;
}

bool Storage::claimSearchIndexFill() {
    // Held by this connection until it closes: one server fills, the
    // others search without the index meanwhile.
    QSqlQuery& q = prepared(QStringLiteral("SELECT pg_try_advisory_lock(72700312)"));
    exec(q, "claim index fill");
    const bool claimed = q.next() && q.value(0).toBool();
    q.finish();
    return claimed;
}

void Storage::fillEntryIndex(qint64* afterId, int batch) {
    begin(true);
    try {
        // The entries are only shared-locked against deletion while their
        // batch is written: additions, reads and searches go on.
        // From version 9 on, also those whose row of keys lacks their words.
        const bool words = m_schemaTarget >= migrations::kSearchWordsVersion;
        QSqlQuery& q = prepared(
            QStringLiteral("SELECT e.id, e.user_id, e.prompt, e.answer FROM entries e WHERE e.id > "
                           "? AND (NOT EXISTS (SELECT 1 FROM entry_grams g WHERE g.entry_id = "
                           "e.id%1) OR NOT EXISTS (SELECT 1 FROM entry_texts t WHERE t.entry_id "
                           "= e.id)) ORDER BY e.id LIMIT ? FOR KEY SHARE OF e")
                .arg(words ? QStringLiteral(" AND g.words_indexed") : QString()));
        q.addBindValue(*afterId);
        q.addBindValue(batch);
        exec(q, "entries to index");
        struct Row {
            qint64 id, userId;
            QString prompt, answer;
        };
        QList<Row> rows;
        while (q.next())
            rows.append({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString(),
                         q.value(3).toString()});
        q.finish();
        for (const Row& r : std::as_const(rows))
            indexEntryText(r.userId, r.id, r.prompt, r.answer);
        if (!rows.isEmpty()) {
            *afterId = rows.last().id;
        } else if (*afterId > 0) {
            *afterId = 0; // once more from the start: entries may have come meanwhile
        } else {
            execSql(words ? QStringLiteral("UPDATE search_index_state SET grams_complete = true, "
                                           "texts_complete = true, words_complete = true")
                          : QStringLiteral("UPDATE search_index_state SET grams_complete = true, "
                                           "texts_complete = true"),
                    "index complete");
            m_indexState.grams = m_indexState.texts = true;
            m_indexState.words = words;
        }
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

void Storage::fillConversationIndex(qint64* afterTurn, qint64* afterAnswer, int batch) {
    begin(true);
    try {
        struct Row {
            qint64 id, userId, seq;
            QString text;
        };
        // Prompts first, then answers, each kept from deletion while its batch is written.
        const bool turns = *afterAnswer == 0;
        qint64* after = turns ? afterTurn : afterAnswer;
        QSqlQuery& q = prepared(
            turns ? QStringLiteral(
                        "SELECT x.id, x.user_id, x.seq, x.prompt FROM turns x WHERE x.id > ? AND "
                        "NOT EXISTS (SELECT 1 FROM conversation_texts t WHERE t.user_id = "
                        "x.user_id AND t.seq = x.seq) ORDER BY x.id LIMIT ? FOR KEY SHARE OF x")
                  : QStringLiteral(
                        "SELECT x.id, x.user_id, x.seq, x.text FROM answers x WHERE x.id > ? AND "
                        "NOT EXISTS (SELECT 1 FROM conversation_texts t WHERE t.user_id = "
                        "x.user_id AND t.seq = x.seq) ORDER BY x.id LIMIT ? FOR KEY SHARE OF x"));
        q.addBindValue(turns ? *afterTurn : *afterAnswer - 1);
        q.addBindValue(batch);
        exec(q, "conversation texts to index");
        QList<Row> rows;
        while (q.next())
            rows.append({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong(),
                         q.value(3).toString()});
        q.finish();
        for (const Row& r : std::as_const(rows))
            indexConversationText(r.userId, r.seq, r.text);
        if (!rows.isEmpty()) {
            // Answer ids start at 1: *afterAnswer holds the last one plus one,
            // so that 0 stands for the prompts' turn.
            *after = turns ? rows.last().id : rows.last().id + 1;
        } else if (turns) {
            *afterAnswer = 1;
        } else if (*afterTurn > 0 || *afterAnswer > 1) {
            *afterTurn = *afterAnswer = 0; // once more from the start
        } else {
            execSql(QStringLiteral("UPDATE search_index_state SET conversations_complete = true"),
                    "index complete");
            m_indexState.conversations = true;
        }
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

std::optional<QList<qint64>> Storage::indexedIds(const SearchIndexTables& tables,
                                                 const std::optional<KeywordKeys>& keys,
                                                 const QString& keyword) {
    if (!keys)
        return std::nullopt;
    if (matchesNothing(*keys))
        return QList<qint64>();
    const QString holds = keysCondition(*keys, QStringLiteral("g.keys"));
    QSqlQuery* q;
    if (keys->exact) {
        // The index's lists, and the heap visited for visibility and the id
        // only: a common sequence is in nearly every text, and the planner
        // would read the whole table for it instead.
        execSql(QStringLiteral("SET LOCAL enable_seqscan = off"), "search plan");
        q = &prepared(QStringLiteral("SELECT array_agg(g.%1) FROM %2 g WHERE %3")
                          .arg(tables.id, tables.grams, holds));
        bindKeys(*q, *keys);
    } else {
        // The same, and each candidate's texts read by their primary key;
        // reading them is most of the time, and the planner's estimate of
        // the candidates from the keyword's keys (far too few, for a common
        // keyword) would not let it share that out among parallel workers
        // (as many as the database allows per query,
        // max_parallel_workers_per_gather): the plan made without the
        // keys' values (generic) does, and is made once. The savepoint
        // takes these settings back afterwards: the page's reads that follow
        // in this transaction are planned as usual (a parallel plan for six
        // rows would only cost the workers' start).
        execSql(QStringLiteral("SAVEPOINT search_plan"), "search plan");
        execSql(QStringLiteral("SELECT set_config('enable_seqscan', 'off', true), "
                               "set_config('enable_hashjoin', 'off', true), "
                               "set_config('enable_mergejoin', 'off', true), "
                               "set_config('jit', 'off', true), "
                               "set_config('parallel_setup_cost', '0', true), "
                               "set_config('parallel_tuple_cost', '0', true), "
                               "set_config('min_parallel_table_scan_size', '0', true), "
                               "set_config('min_parallel_index_scan_size', '0', true), "
                               "set_config('plan_cache_mode', 'force_generic_plan', true)"),
                "search plan");
        q = &prepared(
            QStringLiteral("SELECT array_agg(g.%1) FROM %2 g JOIN %3 t ON %4 WHERE "
                           "%5 AND %6")
                .arg(tables.id, tables.grams, tables.texts, tables.join, holds, tables.holds));
        bindKeys(*q, *keys);
        const QString folded = foldedText(keyword);
        for (int i = 0; i < tables.textColumns; ++i)
            q->addBindValue(folded);
    }
    exec(*q, "search");
    QList<qint64> ids = q->next() ? parseIdArray(q->value(0).toByteArray()) : QList<qint64>();
    q->finish();
    if (!keys->exact)
        execSql(QStringLiteral("ROLLBACK TO SAVEPOINT search_plan"), "search plan");
    std::sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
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

QList<qint64> Storage::sqliteMatchingIds(const QByteArray& sql, const QByteArray& match, qint64 low,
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
        const int rc = sqlite3_prepare_v3(db, sql.constData(), int(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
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

QList<qint64> Storage::sqliteSearchIds(const char* prefix, qint64 userId, const QString& keyword) {
    // One pass over the index gives both the total and the order: the
    // matching rowids, newest first.
    const qint64 low = userId << 32;
    const qint64 high = low | (kEntryIdLimit - 1);
    const bool shortKeyword = foldedCodePoints(keyword).size() <= 3;
    const QByteArray table = QByteArray(prefix) + (shortKeyword ? "_grams" : "_trigram");
    return sqliteMatchingIds("SELECT rowid FROM " + table + " WHERE " + table +
                                 " MATCH ? AND rowid BETWEEN ? AND ? ORDER BY rowid DESC",
                             shortKeyword ? gramToken(keyword) : trigramPhrase(keyword).toUtf8(),
                             low, high);
}

Storage::IndexedPage Storage::sqliteSearchPage(const char* prefix, qint64 userId,
                                               const QString& keyword, qint64 offset,
                                               qint64 limit) {
    // The count walks the index's list as the ids would, without handing
    // each row out; the page stops after its rows.
    const qint64 low = userId << 32;
    const qint64 high = low | (kEntryIdLimit - 1);
    const bool shortKeyword = foldedCodePoints(keyword).size() <= 3;
    const QByteArray table = QByteArray(prefix) + (shortKeyword ? "_grams" : "_trigram");
    const QByteArray match = shortKeyword ? gramToken(keyword) : trigramPhrase(keyword).toUtf8();
    IndexedPage out;
    QSqlQuery& c = prepared(QStringLiteral("SELECT count(*) FROM %1 WHERE %1 MATCH ? AND rowid "
                                           "BETWEEN ? AND ?")
                                .arg(QString::fromLatin1(table)));
    c.addBindValue(QString::fromUtf8(match));
    c.addBindValue(low);
    c.addBindValue(high);
    exec(c, "search count");
    out.total = c.next() ? c.value(0).toLongLong() : 0;
    c.finish();
    if (offset >= out.total || limit <= 0)
        return out;
    QSqlQuery& q = prepared(QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ? AND rowid "
                                           "BETWEEN ? AND ? ORDER BY rowid DESC LIMIT ? OFFSET ?")
                                .arg(QString::fromLatin1(table)));
    q.addBindValue(QString::fromUtf8(match));
    q.addBindValue(low);
    q.addBindValue(high);
    q.addBindValue(limit);
    q.addBindValue(offset);
    exec(q, "search");
    while (q.next())
        out.ids.append(q.value(0).toLongLong() & (kEntryIdLimit - 1));
    q.finish();
    return out;
}

QList<qint64> Storage::matchingIds(qint64 userId, const QString& keyword) {
    if (!m_postgres)
        return sqliteSearchIds("entries", userId, keyword);
    if (std::optional<QList<qint64>> ids =
            indexedIds(entryTables(), entryKeywordKeys(userId, keyword), keyword))
        return *ids;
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

bool Storage::entryMatches(qint64 userId, qint64 entryId, const QString& keyword) {
    QSqlQuery* q;
    const SearchIndexState state = m_postgres ? searchIndexState() : SearchIndexState{};
    const std::optional<KeywordKeys> keys =
        m_postgres && state.grams ? keywordKeys(userId, keyword) : std::nullopt;
    if (keys && state.texts) {
        q = &prepared(QStringLiteral("SELECT 1 FROM entry_texts WHERE entry_id = ? AND "
                                     "(strpos(prompt, ?) > 0 OR strpos(answer, ?) > 0)"));
        const QString folded = foldedText(keyword);
        q->addBindValue(entryId);
        q->addBindValue(folded);
        q->addBindValue(folded);
    } else if (keys && keys->exact && keys->keys.size() == 1) {
        q = &prepared(QStringLiteral("SELECT 1 FROM entry_grams WHERE entry_id = ? AND keys @> "
                                     "ARRAY[CAST(? AS BIGINT)]"));
        q->addBindValue(entryId);
        q->addBindValue(keys->keys.first());
    } else if (m_postgres) {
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
        q->addBindValue(searchRowId(userId, entryId));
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

void Storage::replaceIndexedAnswer(qint64 userId, const EntryRecord& entry, const QString& answer) {
    if (m_postgres) {
        indexEntryText(userId, entry.id, entry.prompt, answer);
        return;
    }
    // The SQLite search tables hold no content of their own: take the
    // old text out and put the new one in.
    const qint64 rowid = searchRowId(userId, entry.id);
    QSqlQuery& out = prepared(
        QStringLiteral("INSERT INTO entries_trigram(entries_trigram, rowid, prompt, answer) "
                       "VALUES ('delete', ?, ?, ?)"));
    out.addBindValue(rowid);
    out.addBindValue(entry.prompt);
    out.addBindValue(entry.answer);
    exec(out, "update search index");
    out.finish();
    QSqlQuery& outGrams =
        prepared(QStringLiteral("INSERT INTO entries_grams(entries_grams, rowid, grams) "
                                "VALUES ('delete', ?, quillora_grams(?, ?))"));
    outGrams.addBindValue(rowid);
    outGrams.addBindValue(entry.prompt);
    outGrams.addBindValue(entry.answer);
    exec(outGrams, "update search index");
    outGrams.finish();
    QSqlQuery& in = prepared(
        QStringLiteral("INSERT INTO entries_trigram(rowid, prompt, answer) VALUES (?, ?, ?)"));
    in.addBindValue(rowid);
    in.addBindValue(entry.prompt);
    in.addBindValue(answer);
    exec(in, "update search index");
    in.finish();
    QSqlQuery& inGrams = prepared(
        QStringLiteral("INSERT INTO entries_grams(rowid, grams) VALUES (?, quillora_grams(?, ?))"));
    inGrams.addBindValue(rowid);
    inGrams.addBindValue(entry.prompt);
    inGrams.addBindValue(answer);
    exec(inGrams, "update search index");
    inGrams.finish();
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
        const qint64 offset = (page - 1) * pageSize;
        // Without a cache to keep every match's id for the next page, SQLite
        // counts the matches and reads only the page's ids, and so does
        // PostgreSQL for keywords whose keys are exactly their matches (up
        // to three characters, or one word).
        if (!m_postgres && !m_searchCache) {
            const IndexedPage found =
                sqliteSearchPage("entries", userId, keyword, offset, pageSize);
            out.total = found.total;
            if (!found.ids.isEmpty())
                out.entries = entriesByIds(userId, found.ids);
            commit();
            return out;
        }
        if (m_postgres && !m_searchCache) {
            if (std::optional<IndexedPage> found = indexedPage(
                    entryTables(), userId, entryKeywordKeys(userId, keyword), offset, pageSize)) {
                out.total = found->total;
                if (!found->ids.isEmpty())
                    out.entries = entriesByIds(userId, found->ids);
                commit();
                return out;
            }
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

} // namespace quillora::server
