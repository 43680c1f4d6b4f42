// Keywords of up to three characters are looked up in an index of the
// distinct one-, two- and three-character sequences of each entry (FTS5 with
// detail=none: a list of entries per sequence, no positions), written as
// ASCII tokens that SQLite's FTS5 "ascii" tokenizer keeps whole. Longer
// keywords are phrase queries on FTS5's trigram tokenizer.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace quillora::server {

// Case-folded code points of text (simple Unicode case folding, as FTS5's
// trigram tokenizer folds).
QList<char32_t> foldedCodePoints(const QString& text);

// Space-separated distinct tokens of prompt and answer (sequences never span
// the two texts).
QByteArray gramTokens(const QString& prompt, const QString& answer);

// The token of a keyword of one to three code points; empty otherwise.
QByteArray gramToken(const QString& keyword);

// An FTS5 phrase that matches the keyword literally (quotes doubled).
QString trigramPhrase(const QString& keyword);

// PostgreSQL's index for keywords of one and two characters, which pg_trgm
// cannot serve: per entry the distinct one- and two-character sequences of
// prompt and answer (folded as above, never spanning the two texts), each
// as a 64-bit key that holds the user id too, so that one key's list in a
// GIN index holds exactly one user's entries that contain the sequence.
// Accounts with ids from kGramKeyUserLimit on are searched without it.
constexpr qint64 kGramKeyUserLimit = qint64(1) << 21;
// The keys as a PostgreSQL array literal ("{1,2,3}"); empty for an account
// beyond the limit.
QByteArray shortGramKeys(qint64 userId, const QString& prompt, const QString& answer);
// The key of a keyword of one or two code points; nullopt otherwise.
std::optional<qint64> shortGramKey(qint64 userId, const QString& keyword);

// The keyword as a LIKE pattern (escape character a backslash) that matches it literally, anywhere.
QString likePattern(const QString& keyword);

} // namespace quillora::server
