// Keywords of up to three characters are looked up in an index of the
// distinct one-, two- and three-character sequences of each entry (FTS5 with
// detail=none: a list of entries per sequence, no positions), written as
// ASCII tokens that SQLite's FTS5 "ascii" tokenizer keeps whole. Longer
// keywords are phrase queries on FTS5's trigram tokenizer.
#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace quillora::server
