// How the SQLite schema keys the search tables, and how far back the change
// log reaches: the schema's triggers, the writes and the search all follow it.
#pragma once

#include <QtGlobal>

namespace quillora::server {

// Entries are indexed for search under (user id << 32) | entry id, so that
// one user's entries form one rowid range of the full-text tables and a
// search never touches other users' entries.
constexpr qint64 kEntryIdLimit = qint64(1) << 32;

constexpr qint64 searchRowId(qint64 userId, qint64 entryId) {
    return (userId << 32) | entryId;
}

// How many changes per user the log keeps (the 256 in the triggers).
constexpr qint64 kChangeLogDepth = 256;

} // namespace quillora::server
