#pragma once

// The document of an answer that grows at its end while it is being written.

#include "markdown/document.h"

#include <QString>

namespace quillora::markdown {

// Keeps the document of a streamed chat answer up to date as text is appended. A block is
// closed once a blank line and the start of a new block follow it, where that start ends
// every list, quote and table (a line at the margin that is no list item, quote, table row
// or link definition), no code fence is open and the parse of the text before it leaves no
// display formula open. Closed blocks are
// parsed once; each update parses only the text after them, so its cost does not grow with
// the closed part. Any change other than an addition at the end (and a change in whether
// the answer's prose, outside code, holds a "\(", which changes how its dollars read: the
// first one, or one that a closing code span turns into code) parses the whole text again, and so
// does every update of a text with a link definition (it changes links above it). The
// result is always the document parse() gives for the whole text.
class GrowingDocument {
public:
    explicit GrowingDocument(Dialect dialect = Dialect::Chat);

    // Sets the whole text. Returns how many leading blocks of the document are exactly
    // those of the previous one (their layout can be kept). Finding out whether the text
    // grew compares it with the previous one; append() does not need to.
    int setText(const QString& text);
    // Adds a piece at the end, at a cost that does not grow with the closed part (as long
    // as nobody holds a copy of text() or document(), which the update would copy).
    // Returns what setText() returns.
    int append(QStringView piece);

    const QString& text() const { return m_text; }
    const Document& document() const { return m_document; }
    // Blocks parsed for good (the first ones of the document), and where their text ends.
    int closedBlocks() const { return m_closedBlocks; }
    qsizetype closedLength() const { return m_closedEnd; }

private:
    // Brings the document up to date with m_text, which grew from `grownFrom` characters
    // (-1: changed otherwise).
    int update(qsizetype grownFrom);
    void reset();
    void scanLines();

    Dialect m_dialect;
    QString m_text;
    Document m_document;
    int m_closedBlocks = 0;
    qsizetype m_closedEnd = 0;
    bool m_hasInlineParen = false; // a "\(" in the prose: single dollars stay literal
    bool m_closedHasParen = false; // one in the prose of the closed blocks
    bool m_closedBlank = true;     // the closed text is white space only (the answer is after it)
    bool m_incremental = true;

    // Line scanner state from m_closedEnd on.
    qsizetype m_scanAt = 0;    // start of the next line to look at
    qsizetype m_candidate = 0; // a block start after which nothing can change what is before
    qsizetype m_refusedCandidate = -1; // a candidate that the parse of the part before refused
    bool m_afterBlank = false;
    bool m_pipeSinceBlank = false; // a line with "|" since the last blank line: maybe a table
    QChar m_fenceChar;
    int m_fenceLength = 0;      // > 0 inside a code fence
    int m_openBrackets = 0;     // "\[" not yet closed by "\]"
    int m_openEnvironments = 0; // "\begin{" not yet closed by "\end{"
    bool m_openDollars = false; // an odd number of "$$" so far
};

} // namespace quillora::markdown
