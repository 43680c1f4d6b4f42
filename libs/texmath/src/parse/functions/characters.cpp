// Characters by number or by look: \char"41 (decimal, 'octal, "hex, `c) and
// \textcircled{a}.
#include "parse/parser_core.h"

#include <algorithm>

namespace texmath::detail {

namespace {

// A prefix picks the base, and the digits then make the code: "41 is 4 * 16 + 1 = 65, the letter
// A. The backquote form takes the next character itself and returns early; only it goes through
// mathChar and the current variant.
void character(Parser& p, const Call& c) {
    auto& items = c.items();
    p.skipSpace();
    int base = 10;
    if (p.peek() == '"') {
        base = 16;
        ++p.pos;
    } else if (p.peek() == '\'') {
        base = 8;
        ++p.pos;
    } else if (p.peek() == '`') {
        ++p.pos;
        // The backslash lets a special character be named, as in `\%.
        if (p.peek() == '\\')
            ++p.pos;
        if (p.atEnd()) {
            items.push_back(p.missingArgument(c.name));
            return;
        }
        const char32_t ch = p.s[p.pos++];
        items.push_back(p.makeSymbol(mapVariant(mathChar(ch), p.variant), classOfChar(ch)));
        return;
    }
    std::uint32_t value = 0;
    bool digits = false;
    while (!p.atEnd()) {
        const char32_t ch = p.s[p.pos];
        int d = -1;
        if (ch >= '0' && ch <= '9')
            d = int(ch - '0');
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            d = int(ch - 'a' + 10);
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            d = int(ch - 'A' + 10);
        // A digit too large for the base ends the number and stays in the input, as 8 does in
        // octal.
        if (d < 0 || d >= base)
            break;
        // Capping at 0x110000, one past the last Unicode code point, keeps the next step within 32
        // bits however many digits follow, and still marks the value as too large.
        value = std::min<std::uint32_t>(value * base + d, 0x110000);
        digits = true;
        ++p.pos;
    }
    // Surrogates and control codes below 32 are refused along with capped values and a missing
    // number.
    if (!digits || value >= 0x110000 || (value >= 0xD800 && value < 0xE000) || value < 32) {
        items.push_back(p.error(p.since(c.start), QStringLiteral("bad \\char")));
        return;
    }
    items.push_back(p.makeSymbol(value, classOfChar(value)));
}

// Only the first character of the argument is used.
void textCircled(Parser& p, const Call& c) {
    std::u32string arg;
    if (!p.readMacroArgument(&arg) || arg.empty()) {
        c.items().push_back(p.missingArgument(c.name));
        return;
    }
    const char32_t ch = arg[0];
    char32_t circled = 0x25EF; // a large circle for what Unicode has no circled form of
    // Each range runs in order in Unicode, so an offset suffices: c gives 0x24D0 + 2 = 0x24D2.
    // Zero stands apart from 1 to 9 and needs its own case.
    if (ch >= 'a' && ch <= 'z')
        circled = 0x24D0 + (ch - 'a');
    else if (ch >= 'A' && ch <= 'Z')
        circled = 0x24B6 + (ch - 'A');
    else if (ch >= '1' && ch <= '9')
        circled = 0x2460 + (ch - '1');
    else if (ch == '0')
        circled = 0x24EA;
    c.items().push_back(p.makeSymbol(circled, Cls::Ord));
}

constexpr CommandRow kRows[] = {
    {"char", {.handler = character}},
    {"textcircled", {.handler = textCircled}},
};

} // namespace

std::span<const CommandRow> characterCommands() {
    return kRows;
}

} // namespace texmath::detail
