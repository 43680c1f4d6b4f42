#include "storage_migrations.h"

namespace quillora::server::migrations {

const char* const kSqlite[kCount] = {
    // 1: tables
    R"(CREATE TABLE users (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         email TEXT NOT NULL,
         email_key TEXT NOT NULL UNIQUE,
         username TEXT NOT NULL,
         password_hash TEXT NOT NULL,
         created_ms INTEGER NOT NULL);
       CREATE TABLE notebooks (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         name TEXT NOT NULL,
         created_ms INTEGER NOT NULL,
         entry_count INTEGER NOT NULL DEFAULT 0);
       CREATE INDEX notebooks_user ON notebooks(user_id, id);
       CREATE TABLE entries (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         notebook_id INTEGER NOT NULL REFERENCES notebooks(id) ON DELETE CASCADE,
         user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         api_name TEXT NOT NULL,
         prompt TEXT NOT NULL,
         answer TEXT NOT NULL,
         timestampmillisasid INTEGER,
         created_ms INTEGER NOT NULL);
       CREATE INDEX entries_notebook ON entries(notebook_id, id);
       CREATE INDEX entries_user ON entries(user_id, id))",
    // 2: search indexes, kept in step by triggers
    R"(CREATE VIRTUAL TABLE entries_trigram USING fts5(prompt, answer, content='', tokenize='trigram');
       CREATE VIRTUAL TABLE entries_grams USING fts5(grams, content='', detail=none, tokenize='ascii');
       CREATE TRIGGER entries_search_insert AFTER INSERT ON entries BEGIN
         INSERT INTO entries_trigram(rowid, prompt, answer)
           VALUES ((new.user_id << 32) | new.id, new.prompt, new.answer);
         INSERT INTO entries_grams(rowid, grams)
           VALUES ((new.user_id << 32) | new.id, quillora_grams(new.prompt, new.answer));
       END;
       CREATE TRIGGER entries_search_delete AFTER DELETE ON entries BEGIN
         INSERT INTO entries_trigram(entries_trigram, rowid, prompt, answer)
           VALUES ('delete', (old.user_id << 32) | old.id, old.prompt, old.answer);
         INSERT INTO entries_grams(entries_grams, rowid, grams)
           VALUES ('delete', (old.user_id << 32) | old.id, quillora_grams(old.prompt, old.answer));
       END;
       INSERT INTO entries_trigram(rowid, prompt, answer)
         SELECT (user_id << 32) | id, prompt, answer FROM entries;
       INSERT INTO entries_grams(rowid, grams)
         SELECT (user_id << 32) | id, quillora_grams(prompt, answer) FROM entries)",
    // 3: a per-user change counter, bumped in the transaction of every write
    // to the user's entries (cascades from deleted notebooks included); it
    // tells every server process on this database when remembered search
    // results are out of date.
    R"(ALTER TABLE users ADD COLUMN search_version INTEGER NOT NULL DEFAULT 0;
       CREATE TRIGGER entries_version_insert AFTER INSERT ON entries BEGIN
         UPDATE users SET search_version = search_version + 1 WHERE id = new.user_id;
       END;
       CREATE TRIGGER entries_version_delete AFTER DELETE ON entries BEGIN
         UPDATE users SET search_version = search_version + 1 WHERE id = old.user_id;
       END;
       CREATE TRIGGER entries_version_update AFTER UPDATE ON entries BEGIN
         UPDATE users SET search_version = search_version + 1
           WHERE id = old.user_id OR id = new.user_id;
       END;)",
    // 4: the log of each user's recent changes: which entry each counter
    // value stands for, the last 256 per user (kChangeLogDepth). A server
    // holding search results of an older counter value brings them up to
    // date from it instead of searching the whole index again.
    R"(CREATE TABLE search_changes (
         user_id INTEGER NOT NULL,
         version INTEGER NOT NULL,
         entry_id INTEGER NOT NULL,
         PRIMARY KEY (user_id, version)) WITHOUT ROWID;
       DROP TRIGGER entries_version_insert;
       DROP TRIGGER entries_version_delete;
       DROP TRIGGER entries_version_update;
       CREATE TRIGGER entries_version_insert AFTER INSERT ON entries BEGIN
         UPDATE users SET search_version = search_version + 1 WHERE id = new.user_id;
         INSERT INTO search_changes (user_id, version, entry_id)
           SELECT id, search_version, new.id FROM users WHERE id = new.user_id;
         DELETE FROM search_changes WHERE user_id = new.user_id AND version <=
           (SELECT search_version FROM users WHERE id = new.user_id) - 256;
       END;
       CREATE TRIGGER entries_version_delete AFTER DELETE ON entries BEGIN
         UPDATE users SET search_version = search_version + 1 WHERE id = old.user_id;
         INSERT INTO search_changes (user_id, version, entry_id)
           SELECT id, search_version, old.id FROM users WHERE id = old.user_id;
         DELETE FROM search_changes WHERE user_id = old.user_id AND version <=
           (SELECT search_version FROM users WHERE id = old.user_id) - 256;
       END;
       CREATE TRIGGER entries_version_update AFTER UPDATE ON entries BEGIN
         UPDATE users SET search_version = search_version + 1 WHERE id = old.user_id;
         INSERT INTO search_changes (user_id, version, entry_id)
           SELECT id, search_version, old.id FROM users WHERE id = old.user_id;
         UPDATE users SET search_version = search_version + 1 WHERE id = new.user_id;
         INSERT INTO search_changes (user_id, version, entry_id)
           SELECT id, search_version, new.id FROM users WHERE id = new.user_id;
       END;)",
    // 5: the database's identity (applied separately: the id is random).
    "",
    // 6: conversations, their turns and the answers of each turn. Prompts
    // and answer texts are searched like entries: under
    // (user id << 32) | seq, seq being the user's counter of conversation
    // texts, so that one user's texts are one rowid range, newest last.
    // An answer is written once, when it ends, under an id the server took
    // when it began from a block reserved in answer_ids.
    R"(ALTER TABLE users ADD COLUMN conversation_seq INTEGER NOT NULL DEFAULT 0;
       CREATE TABLE answer_ids (next INTEGER NOT NULL);
       INSERT INTO answer_ids (next) VALUES (1);
       CREATE TABLE conversations (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         title TEXT NOT NULL,
         mode TEXT NOT NULL,
         models TEXT NOT NULL,
         turn_count INTEGER NOT NULL DEFAULT 0,
         created_ms INTEGER NOT NULL,
         updated_ms INTEGER NOT NULL);
       CREATE INDEX conversations_user_updated ON conversations(user_id, updated_ms, id);
       CREATE INDEX conversations_updated ON conversations(updated_ms);
       CREATE TABLE turns (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
         user_id INTEGER NOT NULL,
         seq INTEGER NOT NULL,
         prompt TEXT NOT NULL,
         messages TEXT NOT NULL,
         created_ms INTEGER NOT NULL);
       CREATE INDEX turns_conversation ON turns(conversation_id, id);
       CREATE UNIQUE INDEX turns_user_seq ON turns(user_id, seq);
       CREATE TABLE answers (
         id INTEGER PRIMARY KEY,
         turn_id INTEGER NOT NULL REFERENCES turns(id) ON DELETE CASCADE,
         user_id INTEGER NOT NULL,
         seq INTEGER NOT NULL,
         model TEXT NOT NULL,
         text TEXT NOT NULL,
         state TEXT NOT NULL,
         reason TEXT,
         usage TEXT,
         first_piece_ms INTEGER,
         duration_ms INTEGER NOT NULL,
         carried INTEGER NOT NULL DEFAULT 0,
         best INTEGER NOT NULL DEFAULT 0,
         created_ms INTEGER NOT NULL);
       CREATE INDEX answers_turn ON answers(turn_id, id);
       CREATE UNIQUE INDEX answers_user_seq ON answers(user_id, seq);
       CREATE VIRTUAL TABLE conversation_trigram USING fts5(text, content='', tokenize='trigram');
       CREATE VIRTUAL TABLE conversation_grams USING fts5(grams, content='', detail=none, tokenize='ascii');
       CREATE TRIGGER turns_search_insert AFTER INSERT ON turns BEGIN
         INSERT INTO conversation_trigram(rowid, text)
           VALUES ((new.user_id << 32) | new.seq, new.prompt);
         INSERT INTO conversation_grams(rowid, grams)
           VALUES ((new.user_id << 32) | new.seq, quillora_grams(new.prompt, ''));
       END;
       CREATE TRIGGER turns_search_delete AFTER DELETE ON turns BEGIN
         INSERT INTO conversation_trigram(conversation_trigram, rowid, text)
           VALUES ('delete', (old.user_id << 32) | old.seq, old.prompt);
         INSERT INTO conversation_grams(conversation_grams, rowid, grams)
           VALUES ('delete', (old.user_id << 32) | old.seq, quillora_grams(old.prompt, ''));
       END;
       CREATE TRIGGER answers_search_insert AFTER INSERT ON answers BEGIN
         INSERT INTO conversation_trigram(rowid, text)
           VALUES ((new.user_id << 32) | new.seq, new.text);
         INSERT INTO conversation_grams(rowid, grams)
           VALUES ((new.user_id << 32) | new.seq, quillora_grams(new.text, ''));
       END;
       CREATE TRIGGER answers_search_delete AFTER DELETE ON answers BEGIN
         INSERT INTO conversation_trigram(conversation_trigram, rowid, text)
           VALUES ('delete', (old.user_id << 32) | old.seq, old.text);
         INSERT INTO conversation_grams(conversation_grams, rowid, grams)
           VALUES ('delete', (old.user_id << 32) | old.seq, quillora_grams(old.text, ''));
       END;)",
    // 7: nothing on SQLite, whose search indexes serve every keyword length
    // already (PostgreSQL gets an index of short sequences).
    "",
    // 8: nothing on SQLite either (PostgreSQL's index serves long keywords).
    "",
    // 9: nothing on SQLite (PostgreSQL's index gets the entries' words).
    "",
};

const char* const kPostgres[kCount] = {
    R"(CREATE TABLE users (
         id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
         email TEXT NOT NULL,
         email_key TEXT NOT NULL UNIQUE,
         username TEXT NOT NULL,
         password_hash TEXT NOT NULL,
         created_ms BIGINT NOT NULL);
       CREATE TABLE notebooks (
         id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
         user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         name TEXT NOT NULL,
         created_ms BIGINT NOT NULL,
         entry_count BIGINT NOT NULL DEFAULT 0);
       CREATE INDEX notebooks_user ON notebooks(user_id, id);
       CREATE TABLE entries (
         id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
         notebook_id BIGINT NOT NULL REFERENCES notebooks(id) ON DELETE CASCADE,
         user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         api_name TEXT NOT NULL,
         prompt TEXT NOT NULL,
         answer TEXT NOT NULL,
         timestampmillisasid BIGINT,
         created_ms BIGINT NOT NULL);
       CREATE INDEX entries_notebook ON entries(notebook_id, id);
       CREATE INDEX entries_user ON entries(user_id, id))",
    // 2: trigram indexes (pg_trgm); applied separately because the extension
    // may be unavailable, in which case search still works without them.
    "",
    // 3: the per-user change counter (see the SQLite schema); applied
    // separately because a function body holds semicolons.
    "",
    // 4: the log of recent changes (see the SQLite schema), likewise.
    "",
    // 5: the database's identity, as on SQLite.
    "",
    // 6: conversations (see the SQLite schema); applied separately because
    // the trigram indexes are optional.
    // 7: the index of short sequences, applied separately.
    "",
    // 8: the index for keywords of every length, likewise.
    "",
    // 9: the entries' words, likewise.
    "",
};

const char* const kPostgresSearchVersion[3] = {
    "ALTER TABLE users ADD COLUMN search_version BIGINT NOT NULL DEFAULT 0",
    R"(CREATE OR REPLACE FUNCTION quillora_bump_search_version() RETURNS trigger
       LANGUAGE plpgsql AS $$
       BEGIN
         IF TG_OP <> 'DELETE' THEN
           UPDATE users SET search_version = search_version + 1 WHERE id = NEW.user_id;
         END IF;
         IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND OLD.user_id <> NEW.user_id) THEN
           UPDATE users SET search_version = search_version + 1 WHERE id = OLD.user_id;
         END IF;
         RETURN NULL;
       END $$)",
    R"(CREATE TRIGGER entries_search_version AFTER INSERT OR UPDATE OR DELETE ON entries
       FOR EACH ROW EXECUTE FUNCTION quillora_bump_search_version())",
};

const char* const kPostgresChangeLog[2] = {
    R"(CREATE TABLE search_changes (
         user_id BIGINT NOT NULL,
         version BIGINT NOT NULL,
         entry_id BIGINT NOT NULL,
         PRIMARY KEY (user_id, version)))",
    R"(CREATE OR REPLACE FUNCTION quillora_bump_search_version() RETURNS trigger
       LANGUAGE plpgsql AS $$
       DECLARE
         v BIGINT;
       BEGIN
         IF TG_OP <> 'INSERT' THEN
           UPDATE users SET search_version = search_version + 1 WHERE id = OLD.user_id
             RETURNING search_version INTO v;
           IF FOUND THEN
             INSERT INTO search_changes (user_id, version, entry_id) VALUES (OLD.user_id, v, OLD.id);
             DELETE FROM search_changes WHERE user_id = OLD.user_id AND version <= v - 256;
           END IF;
         END IF;
         IF TG_OP <> 'DELETE' THEN
           UPDATE users SET search_version = search_version + 1 WHERE id = NEW.user_id
             RETURNING search_version INTO v;
           IF FOUND THEN
             INSERT INTO search_changes (user_id, version, entry_id) VALUES (NEW.user_id, v, NEW.id);
             DELETE FROM search_changes WHERE user_id = NEW.user_id AND version <= v - 256;
           END IF;
         END IF;
         RETURN NULL;
       END $$)",
};

const char* const kPostgresConversations[12] = {
    "ALTER TABLE users ADD COLUMN conversation_seq BIGINT NOT NULL DEFAULT 0",
    "CREATE TABLE answer_ids (next BIGINT NOT NULL)",
    "INSERT INTO answer_ids (next) VALUES (1)",
    R"(CREATE TABLE conversations (
         id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
         user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         title TEXT NOT NULL,
         mode TEXT NOT NULL,
         models TEXT NOT NULL,
         turn_count BIGINT NOT NULL DEFAULT 0,
         created_ms BIGINT NOT NULL,
         updated_ms BIGINT NOT NULL))",
    "CREATE INDEX conversations_user_updated ON conversations(user_id, updated_ms, id)",
    "CREATE INDEX conversations_updated ON conversations(updated_ms)",
    R"(CREATE TABLE turns (
         id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
         conversation_id BIGINT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
         user_id BIGINT NOT NULL,
         seq BIGINT NOT NULL,
         prompt TEXT NOT NULL,
         messages TEXT NOT NULL,
         created_ms BIGINT NOT NULL))",
    "CREATE INDEX turns_conversation ON turns(conversation_id, id)",
    "CREATE UNIQUE INDEX turns_user_seq ON turns(user_id, seq)",
    R"(CREATE TABLE answers (
         id BIGINT PRIMARY KEY,
         turn_id BIGINT NOT NULL REFERENCES turns(id) ON DELETE CASCADE,
         user_id BIGINT NOT NULL,
         seq BIGINT NOT NULL,
         model TEXT NOT NULL,
         text TEXT NOT NULL,
         state TEXT NOT NULL,
         reason TEXT,
         usage TEXT,
         first_piece_ms BIGINT,
         duration_ms BIGINT NOT NULL,
         carried SMALLINT NOT NULL DEFAULT 0,
         best SMALLINT NOT NULL DEFAULT 0,
         created_ms BIGINT NOT NULL))",
    "CREATE INDEX answers_turn ON answers(turn_id, id)",
    "CREATE UNIQUE INDEX answers_user_seq ON answers(user_id, seq)",
};

const char* const kPostgresConversationTrigram[3] = {
    "CREATE EXTENSION IF NOT EXISTS pg_trgm",
    "CREATE INDEX turns_prompt_trgm ON turns USING gin (prompt gin_trgm_ops)",
    "CREATE INDEX answers_text_trgm ON answers USING gin (text gin_trgm_ops)",
};

const char* const kPostgresGrams[3] = {
    // One row per entry, written in the entry's transaction; an entry's
    // deletion (its notebook's too) takes its row along. The keys go to the
    // TOAST table even compressed (a row in the table is then some 60 bytes
    // instead of 1 KB): a search visits the rows of every match in the
    // table, never the keys.
    R"(CREATE TABLE entry_grams (
         entry_id BIGINT PRIMARY KEY REFERENCES entries(id) ON DELETE CASCADE,
         keys BIGINT[] NOT NULL) WITH (toast_tuple_target = 128))",
    "CREATE INDEX entry_grams_keys ON entry_grams USING gin (keys)",
    // Whether every entry has its row: until then the search does without
    // the index. A database without entries is complete at once; entries
    // made before this version get their rows in batches after start-up,
    // without a lock on the entries.
    R"(CREATE TABLE search_index_state AS
         SELECT NOT EXISTS (SELECT 1 FROM entries) AS grams_complete)",
};

const char* const kPostgresSharedLimits[4] = {
    // Failed and successful logins and registrations, per key within its
    // window (storage_limits.cpp).
    R"(CREATE TABLE limit_counts (
         key TEXT PRIMARY KEY,
         window_start_ms BIGINT NOT NULL,
         count INTEGER NOT NULL))",
    // Vendor slots held by the servers, each renewed by its holder while it
    // runs and lapsing when it is not (a crashed server's).
    R"(CREATE TABLE vendor_leases (
         id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
         vendor TEXT NOT NULL,
         holder TEXT NOT NULL,
         expires_ms BIGINT NOT NULL))",
    // Vendor requests started within the last minute, for the per-minute limits.
    "CREATE TABLE vendor_starts (vendor TEXT NOT NULL, at_ms BIGINT NOT NULL)",
    "CREATE INDEX vendor_starts_vendor ON vendor_starts (vendor, at_ms)",
};

const char* const kPostgresSearchTexts[11] = {
    // Each entry's prompt and answer case-folded as the keys are (search_grams.h),
    // written with its row of keys. A keyword of four or more characters is
    // looked for in these texts of the entries that hold all its keys; they are
    // kept in the row (compressed), so that reading them needs no TOAST look-up.
    R"(CREATE TABLE entry_texts (
         entry_id BIGINT PRIMARY KEY REFERENCES entries(id) ON DELETE CASCADE,
         prompt TEXT NOT NULL,
         answer TEXT NOT NULL))",
    R"(ALTER TABLE entry_texts ALTER COLUMN prompt SET STORAGE MAIN,
         ALTER COLUMN answer SET STORAGE MAIN)",
    // The same for the prompts and answers of conversations, under the
    // user's text number (seq) that the search orders by.
    R"(CREATE TABLE conversation_grams (
         user_id BIGINT NOT NULL,
         seq BIGINT NOT NULL,
         keys BIGINT[] NOT NULL,
         PRIMARY KEY (user_id, seq)) WITH (toast_tuple_target = 128))",
    "CREATE INDEX conversation_grams_keys ON conversation_grams USING gin (keys)",
    R"(CREATE TABLE conversation_texts (
         user_id BIGINT NOT NULL,
         seq BIGINT NOT NULL,
         text TEXT NOT NULL,
         PRIMARY KEY (user_id, seq)))",
    "ALTER TABLE conversation_texts ALTER COLUMN text SET STORAGE MAIN",
    // A deleted prompt or answer (its conversation's deletion cascades to
    // them) takes its rows along.
    R"(CREATE FUNCTION quillora_unindex_conversation_text() RETURNS trigger
       LANGUAGE plpgsql AS $$
       BEGIN
         DELETE FROM conversation_grams WHERE user_id = OLD.user_id AND seq = OLD.seq;
         DELETE FROM conversation_texts WHERE user_id = OLD.user_id AND seq = OLD.seq;
         RETURN NULL;
       END $$)",
    R"(CREATE TRIGGER turns_unindex AFTER DELETE ON turns
       FOR EACH ROW EXECUTE FUNCTION quillora_unindex_conversation_text())",
    R"(CREATE TRIGGER answers_unindex AFTER DELETE ON answers
       FOR EACH ROW EXECUTE FUNCTION quillora_unindex_conversation_text())",
    // Rows made before this version get their keys and texts in batches
    // after start-up (search_index_fill.h); until then keywords of three and
    // more characters, and every conversation keyword, are searched as before.
    R"(ALTER TABLE search_index_state
         ADD COLUMN texts_complete BOOLEAN NOT NULL DEFAULT false,
         ADD COLUMN conversations_complete BOOLEAN NOT NULL DEFAULT false)",
    R"(UPDATE search_index_state SET texts_complete = NOT EXISTS (SELECT 1 FROM entries),
         conversations_complete = NOT EXISTS (SELECT 1 FROM turns))",
};

const char* const kPostgresSearchWords[5] = {
    // Each user's distinct words of four and more characters (search_grams.h),
    // numbered; an entry's row of keys holds the numbers of its words. Rows
    // are only ever added, in the transaction of the entry that brings the
    // word first: two such transactions at once may each add it, and both
    // numbers then stand for the word (the search takes every number of a
    // word), so that writers never wait for each other here.
    R"(CREATE TABLE search_words (
         id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
         user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
         word TEXT NOT NULL))",
    "CREATE INDEX search_words_user_word ON search_words (user_id, word)",
    // Whether an entry's row holds its words' keys (rows written before this
    // version do not until they are filled again).
    "ALTER TABLE entry_grams ADD COLUMN words_indexed BOOLEAN NOT NULL DEFAULT false",
    "ALTER TABLE search_index_state ADD COLUMN words_complete BOOLEAN NOT NULL DEFAULT false",
    "UPDATE search_index_state SET words_complete = NOT EXISTS (SELECT 1 FROM entries)",
};

const char* const kPostgresSearchWordsTrigram[2] = {
    "CREATE EXTENSION IF NOT EXISTS pg_trgm",
    // The words that contain a keyword, among many users' vocabularies.
    "CREATE INDEX search_words_trgm ON search_words USING gin (word gin_trgm_ops)",
};

} // namespace quillora::server::migrations
