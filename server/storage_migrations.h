// The schema's versions as SQL, one script per version and dialect. The
// scripts are data; storage_schema.cpp applies them in order.
#pragma once

namespace quillora::server::migrations {

constexpr int kCount = 6;

// Version v is kSqlite[v - 1] or kPostgres[v - 1]. An empty script is a
// version applied by code of its own (see Storage::applyMigration).
extern const char* const kSqlite[kCount];
extern const char* const kPostgres[kCount];

// Version 3 on PostgreSQL, statement by statement.
extern const char* const kPostgresSearchVersion[3];
// Version 4 on PostgreSQL: the change log, written by the same trigger.
extern const char* const kPostgresChangeLog[2];
// Version 6 on PostgreSQL: the index of short sequences (search_grams.h),
// filled for the entries already there by the servers after start-up.
extern const char* const kPostgresGrams[3];
// Also version 6 on PostgreSQL: the limits every server shares.
extern const char* const kPostgresSharedLimits[4];

} // namespace quillora::server::migrations
