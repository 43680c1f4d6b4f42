#pragma once

// Before md4c sees an answer, the mathematics is cut out of it and replaced by
// placeholder characters: md4c has no extension hooks, and its backslash
// escapes would eat "\(", "\[", "\\" and "\_" inside formulas. The model
// builder puts the formulas back.

#include "markdown/document.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace quillora::markdown::detail {

// A piece of the answer that a placeholder stands for.
struct Cut {
    bool math = false;    // false: literal text (a character of the placeholder range)
    bool display = false; // math: display style
    QString source;       // the text as it stood in the answer
    QString tex;          // math: the formula
};

// Placeholders are single characters of the supplementary private use area
// A, U+F0000 onwards. Characters of that range in the answer itself become
// literal placeholders, so the model always shows the answer's own text.
inline constexpr char32_t kPlaceholderBase = 0xF0000;
inline constexpr int kMaxCuts = 0xFFFD;

struct Prepared {
    QByteArray text; // UTF-8 for md4c
    std::vector<Cut> cuts;
    // Chat: a display formula was opened that nothing closes ("$$", "\[" or an environment).
    // Text added after it could close it, over whatever lies between.
    bool mathLeftOpen = false;
};

// The md4c flags of a dialect.
unsigned md4cFlags(Dialect dialect);

// Which ends of a part of an answer are the answer's own. The chat view trims white space
// at the answer's ends only: a part that starts or ends inside the answer keeps its blanks
// there (a tab before a blank line is the paragraph's, a form feed at a line start the line's).
struct PartEnds {
    bool start = true;
    bool end = true;
};

// The chat view's trimming of a part.
QStringView trimmedEnds(QStringView text, PartEnds ends);

// Cuts the mathematics of a dialect out of the answer (for the chat view after
// its normalisation). The chat normalisation looks at the whole answer's prose for "\(";
// a part of an answer parsed on its own is told the whole answer's finding.
Prepared prepare(const QString& text, Dialect dialect,
                 std::optional<bool> hasInlineParen = std::nullopt, PartEnds ends = {});

// Parses one part of an answer (see prepare for hasInlineParen); mathLeftOpen, when given,
// gets Prepared::mathLeftOpen.
Document parsePart(const QString& text, Dialect dialect, std::optional<bool> hasInlineParen,
                   PartEnds ends = {}, bool* mathLeftOpen = nullptr);

// The chat view's normalisation alone (see normalizeChatText).
QByteArray normalizeChat(const QByteArray& trimmedUtf8);

// Whether the prose of a chat answer (its text outside code spans and code blocks) holds a
// "\(", which keeps the answer's single dollars literal. A part of an answer that starts at
// a block at the margin gives its own share of the whole answer's finding.
bool chatProseHasInlineParen(QStringView text, PartEnds ends = {});

// If bytes [p, end) start with a placeholder, its index; else -1.
inline int placeholderAt(const char* p, const char* end) {
    if (end - p < 4)
        return -1;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] != 0xF3 || (u[1] & 0xF0) != 0xB0 || (u[2] & 0xC0) != 0x80 || (u[3] & 0xC0) != 0x80)
        return -1;
    const char32_t cp = (char32_t(u[0] & 0x07) << 18) | (char32_t(u[1] & 0x3F) << 12) |
                        (char32_t(u[2] & 0x3F) << 6) | char32_t(u[3] & 0x3F);
    return int(cp - kPlaceholderBase);
}

} // namespace quillora::markdown::detail
