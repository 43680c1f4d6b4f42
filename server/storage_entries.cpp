/*
 * Stores notebook entries through SQL, changes and deletes them, and reads them back a page at a
 * time. Each writing method runs in one transaction, so an exception undoes all its steps and is
 * then thrown on to the caller. Adding, deleting and importing change the notebook's entry_count
 * first, and the number of rows that UPDATE touched also tells whether the user owns the notebook.
 * Adding, importing and changing an answer update the search text before the commit. entriesPage
 * takes its total from entry_count, so code that adds or removes entries has to keep that column
 * in step.
 */
#include "storage.h"

#include "storage_layout.h"

#include <QSqlError>
#include <QVariant>

namespace quillora::server {

std::optional<EntryRecord> Storage::addEntry(qint64 userId, qint64 notebookId,
                                             const QString& apiName, const QString& prompt,
                                             const QString& answer,
                                             std::optional<qint64> timestampMillis, qint64 nowMs) {
    begin(true);
    try {
        // Checking and counting in one statement leaves no gap in which the notebook could vanish
        // or change owner. Zero affected rows means that it doesn't exist or belongs to someone
        // else, and the caller gets nullopt for both.
        QSqlQuery& own = prepared(QStringLiteral(
            "UPDATE notebooks SET entry_count = entry_count + 1 WHERE id = ? AND user_id = ?"));
        own.addBindValue(notebookId);
        own.addBindValue(userId);
        exec(own, "count entry");
        const bool owned = own.numRowsAffected() > 0;
        own.finish();
        if (!owned) {
            rollback();
            return std::nullopt;
        }
        QSqlQuery& q = prepared(QStringLiteral(
            "INSERT INTO entries (notebook_id, user_id, api_name, prompt, answer, "
            "timestampmillisasid, created_ms) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id"));
        q.addBindValue(notebookId);
        q.addBindValue(userId);
        q.addBindValue(apiName);
        q.addBindValue(prompt);
        q.addBindValue(answer);
        // A missing timestamp is bound as a typed null, so the column holds NULL and not 0, and
        // readEntry can turn it back into an empty optional.
        q.addBindValue(timestampMillis ? QVariant(*timestampMillis)
                                       : QVariant(QMetaType(QMetaType::LongLong)));
        q.addBindValue(nowMs);
        exec(q, "add entry");
        if (!q.next())
            throw StorageError("add entry returned no id");
        EntryRecord e{q.value(0).toLongLong(), notebookId, apiName, prompt, answer,
                      timestampMillis,         nowMs};
        // The id has to be copied into e before this, because finish() discards the returned row.
        q.finish();
        // The SQLite search key has 32 bits for the entry id. For user 2, entry id 4294967296
        // would give the key of user 3, entry 0. Throwing here undoes both the insert and the
        // count.
        if (!m_postgres && e.id >= kEntryIdLimit)
            throw StorageError("entry ids exhausted");
        indexEntryText(userId, e.id, prompt, answer);
        commit();
        return e;
    } catch (...) {
        rollback();
        throw;
    }
}

bool Storage::deleteEntry(qint64 userId, qint64 entryId) {
    begin(true);
    try {
        // The notebook row first, then the entry (and through its trigger
        // the user's row): the order in which adding an entry takes them,
        // so that concurrent writers on PostgreSQL cannot deadlock.
        QSqlQuery& c = prepared(
            QStringLiteral("UPDATE notebooks SET entry_count = entry_count - 1 WHERE id = "
                           "(SELECT notebook_id FROM entries WHERE id = ? AND user_id = ?)"));
        c.addBindValue(entryId);
        c.addBindValue(userId);
        exec(c, "count entry");
        // For an unknown or foreign entry the subselect yields NULL, which matches no notebook, so
        // no count has changed.
        const bool found = c.numRowsAffected() > 0;
        c.finish();
        if (!found) {
            rollback();
            return false;
        }
        QSqlQuery& q = prepared(QStringLiteral("DELETE FROM entries WHERE id = ? AND user_id = ?"));
        q.addBindValue(entryId);
        q.addBindValue(userId);
        exec(q, "delete entry");
        const bool deleted = q.numRowsAffected() > 0;
        q.finish();
        if (!deleted) { // deleted by a concurrent request in the meantime
            // Takes back the decrement made above. If the other request brought the count from 5
            // to 4, this one had made it 3, and the rollback leaves 4.
            rollback();
            return false;
        }
        commit();
        return true;
    } catch (...) {
        rollback();
        throw;
    }
}

// Returns the entry with its new answer, or nullopt if the user has no such entry. The whole row
// is read first because the index update needs the old text too.
std::optional<EntryRecord> Storage::updateEntryAnswer(qint64 userId, qint64 entryId,
                                                      const QString& answer) {
    begin(true);
    try {
        QSqlQuery& r = prepared(
            QStringLiteral("SELECT id, notebook_id, api_name, prompt, answer, timestampmillisasid, "
                           "created_ms FROM entries WHERE id = ? AND user_id = ?"));
        r.addBindValue(entryId);
        r.addBindValue(userId);
        exec(r, "read entry");
        if (!r.next()) {
            r.finish();
            rollback();
            return std::nullopt;
        }
        EntryRecord e = readEntry(r);
        r.finish();
        // The change counter's trigger runs on this update, so remembered
        // search results are brought up to date like after any other write.
        QSqlQuery& q =
            prepared(QStringLiteral("UPDATE entries SET answer = ? WHERE id = ? AND user_id = ?"));
        q.addBindValue(answer);
        q.addBindValue(entryId);
        q.addBindValue(userId);
        exec(q, "update entry");
        q.finish();
        // At this point e still holds the old answer, which is passed along with the new one.
        // Assigning e.answer any earlier would lose the text that is being replaced.
        replaceIndexedAnswer(userId, e, answer);
        commit();
        e.answer = answer;
        return e;
    } catch (...) {
        rollback();
        throw;
    }
}

// Reads columns by position, so a SELECT whose rows come here must list them in the order that
// updateEntryAnswer and entriesPage use.
EntryRecord Storage::readEntry(const QSqlQuery& q) const {
    EntryRecord e;
    e.id = q.value(0).toLongLong();
    e.notebookId = q.value(1).toLongLong();
    e.apiName = q.value(2).toString();
    e.prompt = q.value(3).toString();
    e.answer = q.value(4).toString();
    // toLongLong() would turn NULL into 0, a real timestamp, so the optional stays empty instead.
    if (!q.value(5).isNull())
        e.timestampMillis = q.value(5).toLongLong();
    e.createdMs = q.value(6).toLongLong();
    return e;
}

// Returns nullopt for a notebook the user doesn't own, but a page without entries for an owned
// notebook that is empty or has fewer pages.
std::optional<EntryPage> Storage::entriesPage(qint64 userId, qint64 notebookId, qint64 page,
                                              qint64 pageSize) {
    QSqlQuery& c =
        prepared(QStringLiteral("SELECT entry_count FROM notebooks WHERE id = ? AND user_id = ?"));
    c.addBindValue(notebookId);
    c.addBindValue(userId);
    exec(c, "count entries");
    if (!c.next()) {
        c.finish();
        return std::nullopt;
    }
    EntryPage out;
    out.total = c.value(0).toLongLong();
    c.finish();
    // Pages count from 1: page 3 at 20 per page starts at offset 40. With a total of 40 that is
    // past the end, and the second query is skipped.
    const qint64 offset = (page - 1) * pageSize;
    if (offset >= out.total)
        return out;
    // No user id is needed here, since the count query has already matched the notebook to its
    // user. Descending ids put the latest additions first.
    QSqlQuery& q = prepared(QStringLiteral(
        "SELECT id, notebook_id, api_name, prompt, answer, timestampmillisasid, created_ms "
        "FROM entries WHERE notebook_id = ? ORDER BY id DESC LIMIT ? OFFSET ?"));
    q.addBindValue(notebookId);
    q.addBindValue(pageSize);
    q.addBindValue(offset);
    exec(q, "entries page");
    while (q.next())
        out.entries.append(readEntry(q));
    q.finish();
    return out;
}

// Does nothing on PostgreSQL. Call it outside a transaction, because SQLite doesn't change the
// journal mode inside one, and pair each call with true with a later one with false.
void Storage::setBulkLoad(bool on) {
    if (m_postgres)
        return;
    // Destroys the cached statements so that none is still open on the database when its settings
    // change. A reference from prepared() must not be kept across this call.
    m_statements.clear();
    // While loading: no journal sync, and the full-text indexes collect
    // large segments without merging; at the end one merge and the usual
    // settings again.
    QStringList pragmas;
    for (const char* table :
         {"entries_trigram", "entries_grams", "conversation_trigram", "conversation_grams"}) {
        const QString t = QString::fromLatin1(table);
        if (on) {
            pragmas
                << QStringLiteral("INSERT INTO %1(%1, rank) VALUES('automerge', 0)").arg(t)
                << QStringLiteral("INSERT INTO %1(%1, rank) VALUES('crisismerge', 64)").arg(t)
                << QStringLiteral("INSERT INTO %1(%1, rank) VALUES('hashsize', 268435456)").arg(t);
        } else {
            // The merge comes first, while the large hash size still applies; the later lines then
            // restore the everyday values.
            pragmas
                << QStringLiteral("INSERT INTO %1(%1) VALUES('optimize')").arg(t)
                << QStringLiteral("INSERT INTO %1(%1, rank) VALUES('automerge', 4)").arg(t)
                << QStringLiteral("INSERT INTO %1(%1, rank) VALUES('crisismerge', 16)").arg(t)
                << QStringLiteral("INSERT INTO %1(%1, rank) VALUES('hashsize', 1048576)").arg(t);
        }
    }
    // A negative cache_size counts KiB: 512 MiB while loading, 64 MiB otherwise. With the journal
    // in memory and no syncing, a crash during the load can corrupt the database file, so use this
    // for loads that can be started over.
    if (on)
        pragmas << "PRAGMA journal_mode=MEMORY"
                << "PRAGMA synchronous=OFF"
                << "PRAGMA cache_size=-524288";
    else
        pragmas << "PRAGMA journal_mode=WAL"
                << "PRAGMA synchronous=FULL"
                << "PRAGMA cache_size=-65536";
    // Runs the statements in order and stops at the first failure; settings already changed stay
    // changed.
    for (const QString& p : pragmas) {
        QSqlQuery q(m_db);
        if (!q.exec(p))
            throw StorageError("bulk load: " + q.lastError().text().toStdString());
    }
}

// Imports the whole list or nothing. The id and notebookId inside each record are ignored: the
// database assigns new ids and notebookId comes from the argument. Creation times are kept from
// the records. An empty list still checks ownership and returns true for an owned notebook.
bool Storage::importEntries(qint64 userId, qint64 notebookId, const QList<EntryRecord>& entries) {
    begin(true);
    try {
        QSqlQuery& own = prepared(QStringLiteral(
            "UPDATE notebooks SET entry_count = entry_count + ? WHERE id = ? AND user_id = ?"));
        // The count rises once by the full list size, so a row that fails later must undo
        // everything, as the catch block does.
        own.addBindValue(qint64(entries.size()));
        own.addBindValue(notebookId);
        own.addBindValue(userId);
        exec(own, "count entries");
        const bool owned = own.numRowsAffected() > 0;
        own.finish();
        if (!owned) {
            rollback();
            return false;
        }
        QSqlQuery& q = prepared(
            QStringLiteral("INSERT INTO entries (notebook_id, user_id, api_name, prompt, answer, "
                           "timestampmillisasid, created_ms) VALUES (?, ?, ?, ?, ?, ?, ?) "
                           "RETURNING id"));
        for (const EntryRecord& e : entries) {
            q.addBindValue(notebookId);
            q.addBindValue(userId);
            q.addBindValue(e.apiName);
            q.addBindValue(e.prompt);
            q.addBindValue(e.answer);
            q.addBindValue(e.timestampMillis ? QVariant(*e.timestampMillis)
                                             : QVariant(QMetaType(QMetaType::LongLong)));
            q.addBindValue(e.createdMs);
            exec(q, "import entry");
            if (!q.next())
                throw StorageError("import entry returned no id");
            const qint64 id = q.value(0).toLongLong();
            // Ends this round's result so that the same prepared statement can be bound and run
            // for the next record.
            q.finish();
            indexEntryText(userId, id, e.prompt, e.answer);
        }
        commit();
        return true;
    } catch (...) {
        rollback();
        throw;
    }
}

} // namespace quillora::server
