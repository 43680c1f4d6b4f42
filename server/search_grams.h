// Keywords of up to three characters are looked up in an index of the
// distinct one-, two- and three-character sequences of each entry (FTS5 with
// detail=none: a list of entries per sequence, no positions), written as
// ASCII tokens that SQLite's FTS5 "ascii" tokenizer keeps whole. Longer
// keywords are phrase queries on FTS5's trigram tokenizer.
#pragma once

#include <QByteArray>
#include <QList>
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

// PostgreSQL's index of sequences, for keywords of every length: per text
// (an entry's prompt and answer, a conversation's prompt or answer) a set of
// 64-bit keys in a GIN index, folded as above and never spanning two texts:
// - one- and two-character sequences, each key holding the user id too, so
//   that one key's list holds exactly one user's texts with the sequence;
// - the user's own key (no sequence), in all of the user's texts;
// - three-character sequences without the user (63 bits of code points, the
//   sign bit set), found for one user together with the user's key.
// A keyword of one to three characters is then exactly a list or the
// intersection of two; a longer one is the intersection of its three-
// character sequences, and only those texts are read again for the keyword
// itself. Accounts with ids from kGramKeyUserLimit on are searched without it.
constexpr qint64 kGramKeyUserLimit = qint64(1) << 21;
// The keys as a PostgreSQL array literal ("{1,2,3}"); empty for an account
// beyond the limit.
QByteArray gramKeys(qint64 userId, const QString& prompt, const QString& answer = {});
struct KeywordKeys {
    QList<qint64> keys; // all of them, in the index
    bool exact = false; // the texts holding all keys are exactly the matches
};
// The keys a keyword's matches hold; nullopt for an empty keyword or an
// account beyond the limit.
std::optional<KeywordKeys> keywordKeys(qint64 userId, const QString& keyword);
// Keys or ids as a PostgreSQL array literal ("{3,1,2}"), and back.
QByteArray keyArray(const QList<qint64>& keys);
QList<qint64> parseIdArray(const QByteArray& text);
// The text case-folded as the keys are, for reading texts again.
QString foldedText(const QString& text);

// The keyword as a LIKE pattern (escape character a backslash) that matches it literally, anywhere.
QString likePattern(const QString& keyword);

} // namespace quillora::server
