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
// itself (for entries, words and pairs of words narrow that further: see
// below). Accounts with ids from kGramKeyUserLimit on are searched without it.
constexpr qint64 kGramKeyUserLimit = qint64(1) << 21;
// The keys as a PostgreSQL array literal ("{1,2,3}"); empty for an account
// beyond the limit.
QByteArray gramKeys(qint64 userId, const QString& prompt, const QString& answer = {});
struct KeywordKeys {
    QList<qint64> keys;         // all of them, in the index
    QList<QList<qint64>> anyOf; // and at least one of each of these
    bool exact = false;         // the texts holding them are exactly the matches
};
// The condition on the keys column of the index (its arrays bound in the
// order of keys, then anyOf; see bindKeys in storage_search_page.cpp); an
// empty one of anyOf matches nothing, which the callers see first.
QString keysCondition(const KeywordKeys& keys, const QString& column);
bool matchesNothing(const KeywordKeys& keys);
// The keys a keyword's matches hold; nullopt for an empty keyword or an
// account beyond the limit.
std::optional<KeywordKeys> keywordKeys(qint64 userId, const QString& keyword);
// Keys or ids as a PostgreSQL array literal ("{3,1,2}"), and back.
QByteArray keyArray(const QList<qint64>& keys);
QList<qint64> parseIdArray(const QByteArray& text);
// The text case-folded as the keys are, for reading texts again.
QString foldedText(const QString& text);

// Words, for keywords of four and more letters and digits: an entry's row
// of keys also holds a key per distinct word of its texts (a maximal run of
// letters and digits of the scripts that put spaces between words; 4 to
// kMaxWordLength code points, folded), numbered in a vocabulary per user. A
// keyword that is all letters and digits lies inside one word wherever it
// occurs, so its matches are exactly the texts holding any word of the
// vocabulary that contains it: no text needs to be read again. A longer run
// puts the empty word into the vocabulary, and such a user's keywords are
// searched by their sequences.
constexpr qsizetype kMinWordLength = 4;
constexpr qsizetype kMaxWordLength = 64;
// The most words a keyword's matches are looked up by.
constexpr qsizetype kMaxKeywordWords = 4096;
// The distinct words of prompt and answer, folded, and "" after them when
// a run of letters and digits is too long for a word.
QStringList textWords(const QString& prompt, const QString& answer = {});
// The keyword folded, when it is one word (kMinWordLength to
// kMaxWordLength letters and digits); nullopt otherwise.
std::optional<QString> keywordWord(const QString& keyword);
// SQL for the key of the word in row alias s of the vocabulary (its
// user_id and id); a number beyond the keys' room gives unkeyedWordKey().
QString wordKeySql();
qint64 unkeyedWordKey(qint64 userId);
// Phrases of words, such as `gradient descent`: each two words of a text
// with one space between them (both of kMinWordLength to kMaxWordLength
// code points) give a key of the pair too, a hash without the user (two
// pairs may share it: the candidates are read again). A keyword of such
// words is looked for in the texts holding a pair of its first two words
// (the first one ending with its first) and one of its last two (the last
// one beginning with its last).
QList<qint64> wordPairKeys(const QString& prompt, const QString& answer = {});
qint64 wordPairKey(const QString& first, const QString& second);
// The keyword's words, folded, when it is two or more words with one space
// between each two (as above); empty otherwise.
QStringList keywordPhraseWords(const QString& keyword);

// Strings as a PostgreSQL array literal, each element quoted.
QString textArray(const QStringList& items);

// The keyword as a LIKE pattern (escape character a backslash) that matches it literally, anywhere.
QString likePattern(const QString& keyword);

} // namespace quillora::server
