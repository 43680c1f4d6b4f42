/*
 * Brings the database up to a target schema version and gives SQLite the quillora_grams function
 * its search triggers call. migrate() works in one transaction: it reads the highest recorded
 * version, has applyMigration() run each later one, records it, and commits, or rolls all of it
 * back at the first failure. applyMigration() runs either code written for one version or a script
 * split into statements. On SQLite, registerSqliteFunctions() must come before migrate(), because
 * the script of version 2 already calls the function.
 */
#include "storage.h"

#include "search_grams.h"
#include "storage_migrations.h"

#include <QRandomGenerator>
#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>
#include <algorithm>
#include <sqlite3.h>

namespace quillora::server {

namespace {

// The triggers call this both to add an entry's tokens and to remove them. A contentless FTS5
// table must be given the same tokens at deletion as at insertion, so a change to what
// gramTokens() returns would leave rows already indexed out of step.
void gramsFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 2) {
        sqlite3_result_error(ctx, "quillora_grams takes two arguments", -1);
        return;
    }
    // An SQL NULL comes back as a null pointer and becomes an empty string. The text is fetched
    // before its byte count because that call may convert the value to UTF-8, and the count must
    // be of the converted form.
    auto text = [&](int i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        return p ? QString::fromUtf8(p, sqlite3_value_bytes(argv[i])) : QString();
    };
    const QByteArray tokens = gramTokens(text(0), text(1));
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; tokens is destroyed when this function
    // returns.
    sqlite3_result_text(ctx, tokens.constData(), int(tokens.size()), SQLITE_TRANSIENT);
}

} // namespace

bool Storage::registerSqliteFunctions(QString* error) {
    const QVariant handle = m_db.driver()->handle();
    // The type name is compared first because the cast below reads the variant's raw data as a
    // sqlite3 pointer.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
        *error = QStringLiteral("the SQLite driver gives no database handle");
        return false;
    }
    sqlite3* db = *static_cast<sqlite3* const*>(handle.data());
    // SQLite keeps functions per connection, so each connection that writes to the indexed tables
    // needs this call. SQLITE_INNOCUOUS lets triggers use the function even where the schema is
    // not trusted.
    if (!db || sqlite3_create_function_v2(
                   db, "quillora_grams", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                   nullptr, gramsFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = QStringLiteral("cannot register the search function with SQLite");
        return false;
    }
    return true;
}

// Gives 0 when the query fails and also when the table is empty, as max() then returns NULL, which
// converts to 0.
int Storage::schemaVersion() {
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT max(version) FROM schema_version")) || !q.next())
        return 0;
    return q.value(0).toInt();
}

// Applies one version inside the caller's transaction and leaves recording it to migrate(). The
// version must lie in 1 to kCount, as it indexes the script arrays.
bool Storage::applyMigration(int version, QString* error) {
    if (version == 5) {
        QSqlQuery q(m_db);
        QByteArray id(16, Qt::Uninitialized);
        // Four 32-bit values fill the 16 bytes, stored below as 32 hex digits.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(id.data()), 4);
        if (!q.exec(QStringLiteral("CREATE TABLE database_identity (id TEXT NOT NULL)")) ||
            !q.prepare(QStringLiteral("INSERT INTO database_identity (id) VALUES (?)"))) {
            *error = QStringLiteral("migration 5 failed: %1").arg(q.lastError().text());
            return false;
        }
        q.addBindValue(QString::fromLatin1(id.toHex()));
        if (!q.exec()) {
            *error = QStringLiteral("migration 5 failed: %1").arg(q.lastError().text());
            return false;
        }
        return true;
    }
    if (m_postgres && version == 2) {
        // pg_trgm lets the substring search use an index. Without the
        // extension the search still answers, by a scan.
        QSqlQuery q(m_db);
        // In PostgreSQL a failed statement blocks the rest of its transaction. Rolling back to
        // this savepoint lifts that, so the version can still be recorded, and also removes the
        // first index if the second one fails.
        q.exec(QStringLiteral("SAVEPOINT trgm"));
        if (q.exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm")) &&
            q.exec(QStringLiteral(
                "CREATE INDEX entries_prompt_trgm ON entries USING gin (prompt gin_trgm_ops)")) &&
            q.exec(QStringLiteral(
                "CREATE INDEX entries_answer_trgm ON entries USING gin (answer gin_trgm_ops)"))) {
            q.exec(QStringLiteral("RELEASE SAVEPOINT trgm"));
        } else {
            // The error is read before the rollback, which runs on the same query and would
            // replace it.
            qWarning("pg_trgm is not available (%s); search runs without a trigram index",
                     qPrintable(q.lastError().text()));
            q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT trgm"));
        }
        return true;
    }
    if (m_postgres && (version == 3 || version == 4)) {
        QSqlQuery q(m_db);
        // Generic because the two arrays differ in length, which is part of their type.
        const auto run = [&](const auto& statements) {
            for (const char* statement : statements) {
                if (!q.exec(QString::fromUtf8(statement))) {
                    *error = QStringLiteral("migration %1 failed: %2")
                                 .arg(version)
                                 .arg(q.lastError().text());
                    return false;
                }
            }
            return true;
        };
        return version == 3 ? run(migrations::kPostgresSearchVersion)
                            : run(migrations::kPostgresChangeLog);
    }
    if (m_postgres && version == migrations::kConversationsVersion) {
        QSqlQuery q(m_db);
        for (const char* statement : migrations::kPostgresConversations) {
            if (!q.exec(QString::fromUtf8(statement))) {
                *error = QStringLiteral("migration %1 failed: %2")
                             .arg(version)
                             .arg(q.lastError().text());
                return false;
            }
        }
        // As for the entries: without pg_trgm the search answers by a scan.
        q.exec(QStringLiteral("SAVEPOINT conversation_trgm"));
        bool indexed = true;
        // After a failure the && skips the remaining statements, so lastError() still describes
        // the one that failed.
        for (const char* statement : migrations::kPostgresConversationTrigram)
            indexed = indexed && q.exec(QString::fromUtf8(statement));
        if (indexed) {
            q.exec(QStringLiteral("RELEASE SAVEPOINT conversation_trgm"));
        } else {
            qWarning("pg_trgm is not available (%s); conversation search runs without a "
                     "trigram index",
                     qPrintable(q.lastError().text()));
            // Undoes the extension and trigram indexes only; the tables were made before the
            // savepoint and stay.
            q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT conversation_trgm"));
        }
        return true;
    }
    if (m_postgres && version == migrations::kSharedLimitsVersion) {
        QSqlQuery q(m_db);
        QStringList all;
        for (const char* statement : migrations::kPostgresGrams)
            all << QString::fromUtf8(statement);
        for (const char* statement : migrations::kPostgresSharedLimits)
            all << QString::fromUtf8(statement);
        for (const QString& statement : std::as_const(all)) {
            if (!q.exec(statement)) {
                *error = QStringLiteral("migration %1 failed: %2")
                             .arg(version)
                             .arg(q.lastError().text());
                return false;
            }
        }
        return true;
    }
    if (m_postgres && version == migrations::kSearchTextsVersion) {
        QSqlQuery q(m_db);
        // The last statements alter and update search_index_state, which version 7 creates, so the
        // order of versions matters here.
        for (const char* statement : migrations::kPostgresSearchTexts) {
            if (!q.exec(QString::fromUtf8(statement))) {
                *error = QStringLiteral("migration %1 failed: %2")
                             .arg(version)
                             .arg(q.lastError().text());
                return false;
            }
        }
        return true;
    }
    if (m_postgres && version == migrations::kSearchWordsVersion) {
        QSqlQuery q(m_db);
        // These run ahead of the savepoint: a failure here fails the migration, while one in the
        // trigram statements below only costs the index.
        for (const char* statement : migrations::kPostgresSearchWords) {
            if (!q.exec(QString::fromUtf8(statement))) {
                *error = QStringLiteral("migration %1 failed: %2")
                             .arg(version)
                             .arg(q.lastError().text());
                return false;
            }
        }
        // Without pg_trgm the words holding a keyword are found among the
        // user's own by a scan of them.
        q.exec(QStringLiteral("SAVEPOINT words_trgm"));
        bool indexed = true;
        for (const char* statement : migrations::kPostgresSearchWordsTrigram)
            indexed = indexed && q.exec(QString::fromUtf8(statement));
        if (indexed) {
            q.exec(QStringLiteral("RELEASE SAVEPOINT words_trgm"));
        } else {
            qWarning("pg_trgm is not available (%s); the words of a keyword are found without "
                     "a trigram index",
                     qPrintable(q.lastError().text()));
            q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT words_trgm"));
        }
        return true;
    }
    // Only version 1 on PostgreSQL and every version but 5 on SQLite get this far. An empty script
    // yields no statements and succeeds, so it is simply recorded.
    const char* script =
        m_postgres ? migrations::kPostgres[version - 1] : migrations::kSqlite[version - 1];
    // Statements are separated by ";\n" outside trigger bodies; triggers end
    // with "END;" and are kept whole.
    const QString text = QString::fromUtf8(script);
    QStringList statements;
    QString current;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        current += line + QLatin1Char('\n');
        const QString t = line.trimmed();
        // In a trigger, a line such as "VALUES (...);" ends with a semicolon but must not end the
        // statement; only a line starting with "END;" does. So each trigger's END; needs a line of
        // its own. DROP TRIGGER does not match and ends at its own semicolon.
        const bool inTrigger = current.contains(QLatin1String("CREATE TRIGGER")) &&
                               !t.startsWith(QLatin1String("END;"));
        if (t.endsWith(QLatin1Char(';')) && !inTrigger) {
            statements << current.trimmed();
            current.clear();
        }
    }
    // Picks up a last statement without a semicolon, as in version 1.
    if (!current.trimmed().isEmpty())
        statements << current.trimmed();
    QSqlQuery q(m_db);
    for (QString s : statements) {
        if (s.endsWith(QLatin1Char(';')) && !s.endsWith(QLatin1String("END;")))
            s.chop(1);
        if (!q.exec(s)) {
            *error =
                QStringLiteral("migration %1 failed: %2").arg(version).arg(q.lastError().text());
            return false;
        }
    }
    return true;
}

bool Storage::migrate(QString* error, int version) {
    // Zero or a negative version means the newest and a larger one is capped: with kCount at 9, 0
    // and 20 both give 9, and 4 gives 4.
    const int target = version > 0 ? std::min(version, migrations::kCount) : migrations::kCount;
    m_schemaTarget = target;
    try {
        begin(true);
        // The lock is held until the transaction ends, so a second server starting at the same
        // time waits here and reads the version only after the first has finished.
        if (m_postgres)
            execSql(QStringLiteral("SELECT pg_advisory_xact_lock(72700311)"), "migration lock");
        execSql(
            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"),
            "schema_version");
        const int current = schemaVersion();
        // Compared with kCount, not target: a database at 7 with target 4 passes, the loop below
        // does nothing, and no version is taken back.
        if (current > migrations::kCount) {
            rollback();
            *error =
                QStringLiteral("the database has schema version %1, newer than this server (%2)")
                    .arg(current)
                    .arg(migrations::kCount);
            return false;
        }
        // Each version adds its own row, which is why schemaVersion() takes the maximum. From 7 to
        // target 9 this applies and records 8, then 9.
        for (int v = current + 1; v <= target; ++v) {
            if (!applyMigration(v, error)) {
                rollback();
                return false;
            }
            execSql(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(v),
                    "schema_version");
        }
        commit();
    } catch (const StorageError& e) {
        rollback();
        *error = QString::fromUtf8(e.what());
        return false;
    }
    // Drops statements prepared against the old schema once the new one is committed.
    m_statements.clear();
    return true;
}

} // namespace quillora::server
