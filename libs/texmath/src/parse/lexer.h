// Reading TeX source at a cursor: blanks and comments, control sequence names,
// raw {groups} and [brackets], macro arguments and dimensions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace texmath::detail {

inline bool isLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool isSpace(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The source and the cursor in it. The parser steps through the characters
// itself where TeX's syntax is local to a command (\char"41, @>>> in CD, ...),
// so both are open to it.
struct Lexer {
    explicit Lexer(std::u32string_view source)
        : s(source) {}

    std::u32string_view s;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= s.size(); }
    char32_t peek() const { return pos < s.size() ? s[pos] : 0; }
    // The source from `start` up to the cursor (what a faulty command is shown as).
    std::u32string_view since(std::size_t start) const { return s.substr(start, pos - start); }

    // Skips blanks and % comments.
    void skipSpace() {
        while (pos < s.size()) {
            if (isSpace(s[pos])) {
                ++pos;
            } else if (s[pos] == '%') {
                while (pos < s.size() && s[pos] != '\n')
                    ++pos;
            } else {
                break;
            }
        }
    }
    // Reads a control sequence name; pos is on the backslash.
    std::u32string_view readCs() {
        ++pos;
        const std::size_t start = pos;
        if (pos >= s.size())
            return {};
        if (isLetter(s[pos])) {
            while (pos < s.size() && isLetter(s[pos]))
                ++pos;
        } else {
            ++pos;
        }
        return s.substr(start, pos - start);
    }
    // The name of the control sequence at pos, without consuming it.
    std::u32string_view peekCs() {
        if (peek() != '\\')
            return {};
        const std::size_t save = pos;
        auto name = readCs();
        pos = save;
        return name;
    }
    // Moves past the next ] (an option whose content is of no use), or to the end.
    void skipPastBracket() {
        while (!atEnd() && s[pos] != ']')
            ++pos;
        if (!atEnd())
            ++pos;
    }

    // Skips a balanced brace group whose opening brace was consumed.
    void skipGroupRest();
    // Reads a {group} as raw characters (colour names, environment names, \ce).
    bool readRawGroup(std::u32string* text);
    // A [bracketed] text at the cursor, brackets inside braces left alone; false
    // (and nothing read) when none starts here.
    bool readBracketed(std::u32string* text);
    // One argument of a macro, unparsed: a {group}, a control sequence or a character.
    bool readMacroArgument(std::u32string* arg);
    // A dimension (1.5em, -2pt, 3mu, ...) in em; with `muOnly` only mu is accepted.
    // False when none follows (the cursor then only past the blanks).
    bool readDimension(float* em, bool muOnly);
    // A {dimension} argument; `empty` when the braces hold nothing.
    bool readDimensionGroup(float* em, bool* empty);
};

} // namespace texmath::detail
