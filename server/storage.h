// Persistent data: users, notebooks and entries on SQLite (WAL, foreign keys,
// full fsync on commit) or PostgreSQL, with versioned migrations. One Storage
// is one database connection and belongs to the thread that opened it.
//
// Its members are defined by job: statements and transactions
// (storage.cpp), opening and reopening the connection (storage_connection),
// the database's condition and failures (storage_health), the schema
// (storage_schema, scripts in storage_migrations), users, notebooks and
// entries (storage_users, storage_notebooks, storage_entries) and the
// search (storage_search); conversations, their turns and answers
// (storage_conversations, storage_answers) and their search
// (storage_conversation_search), and per-model figures
// (storage_conversation_stats).
#pragma once

#include "search_grams.h"
#include "storage_migrations.h"

#include "conversation_records.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

struct sqlite3_stmt;

namespace quillora::server {

class SearchCache;

// The longest window of a shared limit that the database keeps counts for.
constexpr qint64 kLongestLimitWindowMs = qint64(31) * 86'400'000;

class StorageError : public std::runtime_error {
public:
    // What the failure means for the requests: Failed is this statement
    // alone; the others concern the database as a whole.
    enum class Kind { Failed, Unavailable, ReadOnly, Full };
    explicit StorageError(const std::string& what, Kind kind = Kind::Failed)
        : std::runtime_error(what)
        , m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The database's condition as the server last saw it, shared by all
// connections of the process. A change is logged once, with its cause,
// instead of once per failing request.
namespace database_health {
void noteFailure(StorageError::Kind kind, const QString& cause);
// wrote: a write went through (which also ends "read-only" and "full").
void noteSuccess(bool wrote);
StorageError::Kind lastFailure(); // Failed when the last outcome was a success
// How often a connection of the process has found the database gone.
void noteConnectionLost();
quint64 connectionsLost();
} // namespace database_health

struct UserRecord {
    qint64 id = 0;
    QString email;
    QByteArray passwordHash;
};

struct NotebookRecord {
    qint64 id = 0;
    QString name;
    qint64 createdMs = 0;
};

struct EntryRecord {
    qint64 id = 0;
    qint64 notebookId = 0;
    QString apiName;
    QString prompt;
    QString answer;
    std::optional<qint64> timestampMillis;
    qint64 createdMs = 0;
};

struct EntryPage {
    QList<EntryRecord> entries;
    qint64 total = 0;
};

// The tables of one kind of text in PostgreSQL's index of sequences
// (search_grams.h): the keys by id, and the folded texts that a long
// keyword's candidates are read again in.
// Binds the arrays of keysCondition() to q, in its order.
void bindKeys(QSqlQuery& q, const KeywordKeys& keys);

struct SearchIndexTables {
    QString grams;        // the id column, keys
    QString texts;        // the id column, the folded text columns
    QString id;           // the id column of both
    QString join;         // texts t joined to grams g
    QString holds;        // on t: the folded keyword (bound once per text column) is in a text
    int textColumns;      // how many times holds binds the keyword
    QString userTexts;    // the user's number of texts, about (bound: the user)
    QString nthNewest;    // the id of the user's text after the newest n (bound: user, n)
    QString window;       // on g: the id from the one bound on (after the user, if it binds it)
    bool windowBindsUser; // whether window binds the user first
};

class Storage {
public:
    // url: "sqlite:PATH" or "postgresql://user:password@host:port/db?host=/socket&..."
    Storage(QString url, QString connectionName);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    bool open(QString* error);
    void close();
    // Brings the schema to the newest version (or to an older one, as an
    // earlier release left it); safe to run from several processes at once.
    bool migrate(QString* error, int version = 0);
    int schemaVersion();
    // The random id created with the schema; login tokens carry it, so that
    // a token is worth nothing on another database.
    QString databaseId();
    // Runs real statements: throws a StorageError of kind Unavailable,
    // ReadOnly or Full unless the database can take reads and writes.
    void checkHealth();
    bool userExists(qint64 userId);
    // Connections found broken are opened again at most this often (the
    // wait doubles from the first value up to the second while it fails).
    void setReconnectBackoff(int firstMs, int maxMs);
    // Commits that return before they reach the disk (from the next open
    // on): what they wrote survives the server process crashing, not the
    // machine. For writes whose last second may be lost to a power cut.
    void setLazyCommits(bool on) { m_lazyCommits = on; }

    // nullopt when the e-mail (by its key) is taken.
    std::optional<qint64> createUser(const QString& email, const QString& emailKey,
                                     const QString& username, const QByteArray& hash, qint64 nowMs);
    std::optional<UserRecord> findUserByEmailKey(const QString& emailKey);

    QList<NotebookRecord> listNotebooks(qint64 userId);
    std::optional<NotebookRecord> createNotebook(qint64 userId, const QString& name, qint64 nowMs);
    bool deleteNotebook(qint64 userId, qint64 notebookId);

    // nullopt when the notebook does not exist or belongs to someone else.
    std::optional<EntryRecord> addEntry(qint64 userId, qint64 notebookId, const QString& apiName,
                                        const QString& prompt, const QString& answer,
                                        std::optional<qint64> timestampMillis, qint64 nowMs);
    bool deleteEntry(qint64 userId, qint64 entryId);
    // Replaces the answer of one of the user's entries; nullopt when the entry
    // does not exist or belongs to someone else. The search index follows.
    std::optional<EntryRecord> updateEntryAnswer(qint64 userId, qint64 entryId,
                                                 const QString& answer);
    std::optional<EntryPage> entriesPage(qint64 userId, qint64 notebookId, qint64 page,
                                         qint64 pageSize);
    // Entries holding keyword (case-insensitive, literally) in prompt or
    // answer, newest first. With a cache set, the ids of all matches are
    // remembered per keyword until the user's entries change.
    EntryPage search(qint64 userId, const QString& keyword, qint64 page, qint64 pageSize);
    void setSearchCache(std::shared_ptr<SearchCache> cache) { m_searchCache = std::move(cache); }
    // The user's change counter, bumped by every added or deleted entry;
    // nullopt for an unknown user.
    std::optional<qint64> searchVersion(qint64 userId);
    // Adds many entries to one notebook in one transaction (imports, test
    // data); false when the notebook is not the user's.
    bool importEntries(qint64 userId, qint64 notebookId, const QList<EntryRecord>& entries);
    // SQLite only: trade durability for speed while filling a fresh database
    // (commits are not synced until it is switched off again).
    void setBulkLoad(bool on);

    // Conversations, each owned by one user: what names another user's
    // conversation, turn or answer finds nothing (nullopt or false).
    std::optional<ConversationRecord> createConversation(qint64 userId, const QString& title,
                                                         const QString& mode,
                                                         const QStringList& models, qint64 nowMs);
    // Newest updated first.
    ConversationPage conversationsPage(qint64 userId, qint64 page, qint64 pageSize);
    std::optional<ConversationDetail> conversation(qint64 userId, qint64 conversationId);
    std::optional<ConversationRecord> updateConversation(qint64 userId, qint64 conversationId,
                                                         const ConversationChange& change,
                                                         qint64 nowMs);
    // Its turns and answers go with it.
    bool deleteConversation(qint64 userId, qint64 conversationId);
    // The first turn of a conversation without a title gives it one: title.
    TurnOutcome addTurn(qint64 userId, qint64 conversationId, const QString& prompt,
                        const QByteArray& messagesJson, const QString& title, qint64 nowMs,
                        qint64 maxTurns);
    // Sets or clears carried and best of one answer; setting one clears it
    // on the other answers of the turn.
    std::optional<AnswerRecord> markAnswer(qint64 userId, qint64 conversationId, qint64 answerId,
                                           std::optional<bool> carried, std::optional<bool> best);
    bool ownsTurn(qint64 userId, qint64 turnId);
    // Reserves count answer ids for this process; answers the first.
    qint64 reserveAnswerIds(qint64 count);
    // Writes answers that have ended, in one transaction; an answer whose
    // turn is gone meanwhile is left out.
    void storeAnswers(const QList<StoredAnswer>& answers);
    // Prompts and answer texts holding keyword (case-insensitive, literally),
    // newest first.
    ConversationHitPage searchConversations(qint64 userId, const QString& keyword, qint64 page,
                                            qint64 pageSize);
    // Per model of the user's answers: turns answered, times marked best and
    // the medians of the time to the first piece and of the rate of writing
    // (storage_conversation_stats); most turns first.
    QList<ModelStats> modelStats(qint64 userId);
    // Deletes at most limit conversations last updated before cutoffMs;
    // answers how many.
    qint64 pruneConversations(qint64 cutoffMs, qint64 limit);

    // PostgreSQL's index of sequences for entries and conversation texts
    // made before it existed (search_grams.h): whether it still lacks some
    // (false on SQLite), whether this connection may fill it (one server at
    // a time), and one batch of rows for the entries after *afterId, or for
    // the prompts, then the answers, from where *afterTurn and *afterAnswer
    // (both 0 at first) point, which move on; each part counts as complete
    // once a pass from the start finds nothing left.
    bool searchIndexMissing();
    // Of that, the entries' part, as searchIndexMissing() last read it.
    bool entryIndexMissing() const {
        return !m_indexState.grams || !m_indexState.texts || !m_indexState.words;
    }
    bool claimSearchIndexFill();
    void fillEntryIndex(qint64* afterId, int batch);
    void fillConversationIndex(qint64* afterTurn, qint64* afterAnswer, int batch);

    // Limits that every server on one PostgreSQL database shares
    // (storage_limits.cpp; SQLite deployments count in the process).
    bool sharesLimits() const { return m_postgres; }
    // Events of each key within its window (which opens with the key's
    // first event), by the database's clock.
    QList<int> windowCounts(const QStringList& keys, qint64 windowMs);
    void addToWindows(const QStringList& keys, qint64 windowMs);
    // A vendor slot for holder when fewer than maxConcurrent leases are
    // held and fewer than maxPerMinute were taken in the last minute; it
    // lapses leaseMs after it was taken or last renewed.
    std::optional<qint64> takeVendorLease(const QString& vendor, const QString& holder,
                                          int maxConcurrent, int maxPerMinute, qint64 leaseMs);
    void returnVendorLease(qint64 lease);
    void renewVendorLeases(const QString& holder, qint64 leaseMs);

private:
    QSqlQuery& prepared(const QString& sql);
    void exec(QSqlQuery& q, const char* what);
    void execSql(const QString& sql, const char* what);
    void begin(bool write);
    // A read transaction in which every statement sees one snapshot.
    void beginSnapshot();
    void commit();
    void rollback();
    void checkConnection();
    [[noreturn]] void fail(const QSqlError& error, const char* what);
    [[noreturn]] void rawFailure(int sqliteCode, const QString& message);
    void checkWritable();
    bool registerSqliteFunctions(QString* error);
    bool applyMigration(int version, QString* error);
    EntryRecord readEntry(const QSqlQuery& q) const;
    // The user's entries with these ids, in the order given; ids not found are left out.
    QList<EntryRecord> entriesByIds(qint64 userId, const QList<qint64>& ids);
    QList<qint64> matchingIds(qint64 userId, const QString& keyword);
    // ids (the matches at counter value from) brought to value to through
    // the change log; nullopt when the log does not cover the interval.
    std::optional<QList<qint64>> updatedIds(qint64 userId, const QString& keyword, qint64 from,
                                            qint64 to, const QList<qint64>& ids);
    bool entryMatches(qint64 userId, qint64 entryId, const QString& keyword);
    // The SQLite search tables hold no text of their own: an entry's old
    // text is taken out and its new one put in (PostgreSQL's trigram indexes
    // follow the table by themselves; its index of short sequences gets the
    // entry's new row).
    void replaceIndexedAnswer(qint64 userId, const EntryRecord& entry, const QString& answer);
    QList<qint64> sqliteMatchingIds(const QByteArray& sql, const QByteArray& match, qint64 low,
                                    qint64 high);
    // SQLite: the user's rowids in the search tables prefix_grams and
    // prefix_trigram (keyed (user id << 32) | id) that hold keyword, newest first.
    QList<qint64> sqliteSearchIds(const char* prefix, qint64 userId, const QString& keyword);
    // PostgreSQL: the ids holding keyword by the index of sequences and
    // the keyword's keys there, newest first; nullopt without keys (the
    // index cannot serve the keyword, yet).
    std::optional<QList<qint64>> indexedIds(const SearchIndexTables& tables,
                                            const std::optional<KeywordKeys>& keys,
                                            const QString& keyword);
    // PostgreSQL: the total of a keyword's matches and the ids of those at
    // offset .. offset + limit, newest first, when its keys are exactly its
    // matches (storage_search_page.cpp); nullopt otherwise.
    struct IndexedPage {
        qint64 total = 0;
        QList<qint64> ids;
    };
    std::optional<IndexedPage> indexedPage(const SearchIndexTables& tables, qint64 userId,
                                           const std::optional<KeywordKeys>& keys, qint64 offset,
                                           qint64 limit);
    // SQLite: the number of the user's rowids that sqliteSearchIds() lists
    // and only those at offset .. offset + limit.
    IndexedPage sqliteSearchPage(const char* prefix, qint64 userId, const QString& keyword,
                                 qint64 offset, qint64 limit);
    // PostgreSQL: the keys of an entry keyword that the index can serve
    // now: its words' (exact; storage_search_words.cpp) when it is one word,
    // else its sequences'; nullopt when the index cannot serve it (yet).
    std::optional<KeywordKeys> entryKeywordKeys(qint64 userId, const QString& keyword);
    // The keys of the user's words that contain the folded word; nullopt
    // when the user's texts hold a run too long for a word, or too many
    // words contain it.
    std::optional<KeywordKeys> wordKeys(qint64 userId, const QString& word);
    // The keys of the candidates for a phrase of words (keywordPhraseWords()),
    // on the same terms.
    std::optional<KeywordKeys> phraseKeys(qint64 userId, const QStringList& words);
    // An entry's row of keys (keys: its sequences', as gramKeys() gives
    // them) with the keys of its words, the new ones added to the user's
    // vocabulary.
    void writeEntryKeys(qint64 userId, qint64 entryId, const QByteArray& keys,
                        const QString& prompt, const QString& answer);
    // PostgreSQL: an entry's row in the index of sequences and its folded
    // texts, in the transaction that writes the entry.
    void indexEntryText(qint64 userId, qint64 entryId, const QString& prompt,
                        const QString& answer);
    // The same for a conversation's prompt or answer, text number seq.
    void indexConversationText(qint64 userId, qint64 seq, const QString& text);
    // Which parts of the index of sequences cover every row (read again now
    // and then until they do).
    struct SearchIndexState {
        bool grams = false;         // one and two characters of entries
        bool texts = false;         // every length, entries
        bool words = false;         // entries' words (four and more letters)
        bool conversations = false; // every length, conversations
    };
    SearchIndexState searchIndexState();
    void finalizeRawStatements();
    // The user's next conversation text number (for the search index);
    // nullopt for a user who is gone.
    std::optional<qint64> nextConversationSeq(qint64 userId);
    ConversationRecord readConversation(const QSqlQuery& q) const;
    AnswerRecord readAnswer(const QSqlQuery& q) const;
    QList<qint64> conversationMatchingSeqs(qint64 userId, const QString& keyword);
    // The hits of these text numbers, in the order given.
    QList<ConversationHit> conversationHits(qint64 userId, const QList<qint64>& seqs);

    QString m_url;
    QString m_name;
    bool m_postgres = false;
    // The schema version this connection works with: the newest, unless it was migrated
    // to an older one on purpose (a database as an earlier release left it).
    int m_schemaTarget = migrations::kCount;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery> m_statements;
    bool m_broken = false;
    bool m_lazyCommits = false;
    bool m_writing = false; // the open transaction writes
    qint64 m_retryAtMs = 0;
    qint64 m_lostAtMs = 0;     // PostgreSQL: when this connection was found lost
    quint64 m_openedEpoch = 0; // database_health::connectionsLost() when opened
    int m_backoffMs = 0;
    int m_firstBackoffMs = 100;
    int m_maxBackoffMs = 1000;
    std::shared_ptr<SearchCache> m_searchCache;
    qint64 m_limitWrites = 0;
    SearchIndexState m_indexState;
    qint64 m_indexCheckedMs = -1;
    QHash<QByteArray, sqlite3_stmt*> m_rawStatements; // keyed by their SQL text
};

} // namespace quillora::server
