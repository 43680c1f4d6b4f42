/*
 * Scans raw pieces of TeX source from a cursor: whole groups, bracketed options, macro arguments
 * and lengths. The methods share the view s and the position pos, and the read methods skip blanks
 * first and answer false when what they want is not there, so that a caller can report an error or
 * fall back on a default. The group scanners pass over a backslash together with the character
 * after it, so \{ and \} never count as braces. Text is appended in some of them, so the caller's
 * string should come in empty.
 */
#include "parse/lexer.h"

#include <algorithm>

namespace texmath::detail {

void Lexer::skipGroupRest() {
    // The opening brace is already behind the cursor, hence the start at 1.
    int level = 1;
    while (pos < s.size() && level > 0) {
        const char32_t c = s[pos++];
        if (c == '\\')
            ++pos;
        else if (c == '{')
            ++level;
        else if (c == '}')
            --level;
    }
    // A backslash as the last character moves pos one past the end; since() and substr need it
    // back in range.
    pos = std::min(pos, s.size());
}

// Nested braces stay in the text, the outer pair does not: {a{b}} gives a{b}. Without a brace a
// single character is taken. An unclosed group returns false with the cursor at the end and the
// text read so far in place.
bool Lexer::readRawGroup(std::u32string* text) {
    skipSpace();
    if (peek() != '{') {
        if (!atEnd() && s[pos] != '}' && s[pos] != '\\') {
            text->push_back(s[pos++]);
            return true;
        }
        return false;
    }
    ++pos;
    int level = 1;
    while (pos < s.size()) {
        const char32_t c = s[pos++];
        if (c == '\\' && pos < s.size()) {
            text->push_back(c);
            text->push_back(s[pos++]);
            continue;
        }
        if (c == '{')
            ++level;
        else if (c == '}' && --level == 0)
            return true;
        text->push_back(c);
    }
    return false;
}

bool Lexer::readBracketed(std::u32string* text) {
    skipSpace();
    if (peek() != '[')
        return false;
    // Scans with an index of its own, so that a failure leaves pos on the bracket. In [a{]}b] the
    // inner ] is at level 1 and the text is a{]}b.
    std::size_t at = pos + 1;
    int level = 0;
    for (; at < s.size(); ++at) {
        if (s[at] == '\\' && at + 1 < s.size())
            ++at;
        else if (s[at] == '{')
            ++level;
        else if (s[at] == '}' && --level < 0)
            return false;
        else if (s[at] == ']' && level == 0)
            break;
    }
    if (at >= s.size())
        return false;
    text->assign(s.substr(pos + 1, at - pos - 1));
    pos = at + 1;
    return true;
}

bool Lexer::readMacroArgument(std::u32string* arg) {
    skipSpace();
    if (atEnd() || peek() == '}')
        return false;
    if (peek() == '{')
        return readRawGroup(arg);
    if (peek() == '\\') {
        // Marked before readCs, so the argument keeps its backslash.
        const std::size_t from = pos;
        readCs();
        arg->assign(s.substr(from, pos - from));
        return true;
    }
    arg->push_back(s[pos++]);
    return true;
}

bool Lexer::readDimension(float* em, bool muOnly) {
    skipSpace();
    // Works on a copy of the cursor; pos moves only once number and unit are both accepted.
    std::size_t p = pos;
    float sign = 1;
    while (p < s.size() && (s[p] == '-' || s[p] == '+' || isSpace(s[p]))) {
        if (s[p] == '-')
            sign = -sign;
        ++p;
    }
    double value = 0;
    bool digits = false;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        value = value * 10 + (s[p] - '0');
        // Capped at each digit, so that a long row of digits stays finite.
        value = std::min(value, 1e6);
        ++p;
        digits = true;
    }
    if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
        ++p;
        double scale = 0.1;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            value += (s[p] - '0') * scale;
            scale /= 10;
            ++p;
            digits = true;
        }
    }
    if (!digits)
        return false;
    while (p < s.size() && isSpace(s[p]))
        ++p;
    auto unitIs = [&](const char32_t* u) {
        return p + 1 < s.size() && s[p] == u[0] && s[p + 1] == u[1];
    };
    // Stays negative when no unit matches. For -2pt the result is -1 * 2 * 0.1 = -0.2 em.
    double factor = -1;
    if (muOnly) {
        if (unitIs(U"mu"))
            factor = 1.0 / 18;
    } else if (unitIs(U"em")) {
        factor = 1;
    } else if (unitIs(U"ex")) {
        factor = 0.431;
    } else if (unitIs(U"pt")) {
        factor = 0.1;
    } else if (unitIs(U"pc")) {
        factor = 1.2;
    } else if (unitIs(U"mu")) {
        factor = 1.0 / 18;
    } else if (unitIs(U"cm")) {
        factor = 2.845;
    } else if (unitIs(U"mm")) {
        factor = 0.2845;
    } else if (unitIs(U"in")) {
        factor = 7.227;
    } else if (unitIs(U"bp")) {
        factor = 0.100375;
    } else if (unitIs(U"px")) {
        factor = 0.1;
    } else if (unitIs(U"sp")) {
        factor = 0.1 / 65536;
    }
    if (factor < 0)
        return false;
    pos = p + 2;
    *em = static_cast<float>(std::clamp(sign * value * factor, -50.0, 50.0));
    return true;
}

bool Lexer::readDimensionGroup(float* em, bool* empty) {
    skipSpace();
    if (peek() != '{')
        return false;
    ++pos;
    skipSpace();
    *empty = peek() == '}';
    const bool ok = *empty || readDimension(em, false);
    // Passes over the rest of the group even after a failed read, so its contents never show up as
    // atoms.
    while (!atEnd() && s[pos] != '}')
        ++pos;
    if (!atEnd())
        ++pos;
    return ok;
}

} // namespace texmath::detail
