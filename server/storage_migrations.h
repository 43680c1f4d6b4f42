// The schema's versions as SQL, one script per version and dialect. The
// scripts are data; storage_schema.cpp applies them in order.
#pragma once

namespace quillora::server::migrations {

constexpr int kCount = 9;

// The version that adds conversations, their turns and answers.
constexpr int kConversationsVersion = 6;
// The version that adds the index of short sequences and the shared limits.
constexpr int kSharedLimitsVersion = 7;
// The version that serves keywords of every length from PostgreSQL's index
// of sequences, for entries and conversations.
constexpr int kSearchTextsVersion = 8;
// The version that adds the entries' words (search_grams.h).
constexpr int kSearchWordsVersion = 9;

// Version v is kSqlite[v - 1] or kPostgres[v - 1]. An empty script is a
// version applied by code of its own (see Storage::applyMigration).
extern const char* const kSqlite[kCount];
extern const char* const kPostgres[kCount];

// Version 3 on PostgreSQL, statement by statement.
extern const char* const kPostgresSearchVersion[3];
// Version 4 on PostgreSQL: the change log, written by the same trigger.
extern const char* const kPostgresChangeLog[2];
// Version 7 on PostgreSQL: the index of short sequences (search_grams.h),
// filled for the entries already there by the servers after start-up.
extern const char* const kPostgresGrams[3];
// Also version 7 on PostgreSQL: the limits every server shares.
extern const char* const kPostgresSharedLimits[4];

// Version 8 on PostgreSQL: the case-folded texts that long keywords are
// read again in, the conversations' index, and what is still to be filled.
extern const char* const kPostgresSearchTexts[11];

// Version 9 on PostgreSQL: the vocabulary of the entries' words, then its
// trigram index (left out when pg_trgm is not available).
extern const char* const kPostgresSearchWords[5];
extern const char* const kPostgresSearchWordsTrigram[2];

// Conversations on PostgreSQL: the tables, then their trigram indexes
// (left out when pg_trgm is not available, as in version 2).
extern const char* const kPostgresConversations[12];
extern const char* const kPostgresConversationTrigram[3];

} // namespace quillora::server::migrations
