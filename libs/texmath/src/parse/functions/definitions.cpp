// Macro definitions: \def\name#1#2{body} (and \gdef, \edef, \xdef) and
// \newcommand{\name}[2]{body}, with \newcommand{\name}[2][default]{body} making
// the first argument optional (\name[x]{y} or \name{y}); \renewcommand is the
// same, and \providecommand leaves a command that exists as it is.
#include "parse/parser_core.h"

#include <algorithm>

namespace texmath::detail {

namespace {

// Reads one definition from the input and stores it in p.macros, for both syntaxes: def passes
// texStyle as true, newCommand as false. The name comes first, then the parameters, then the raw
// body, and the table is written only as the last step, so a failure leaves it as it was. On
// failure an error item covering the source from c.start goes into the current list.
void define(Parser& p, const Call& c, bool texStyle) {
    auto fail = [&] {
        c.items().push_back(p.error(
            p.since(c.start), QStringLiteral("bad definition in \\%1").arg(toQString(c.name))));
    };
    p.skipSpace();
    bool braced = false;
    if (!texStyle && p.peek() == '*')
        ++p.pos;
    p.skipSpace();
    if (!texStyle && p.peek() == '{') {
        ++p.pos;
        p.skipSpace();
        braced = true;
    }
    if (p.peek() != '\\')
        return fail();
    const std::u32string macro(p.readCs());
    if (braced) {
        p.skipSpace();
        if (p.peek() != '}')
            return fail();
        ++p.pos;
    }
    int args = 0;
    bool optional = false;
    std::u32string defaultValue;
    if (texStyle) {
        const auto& s = p.s;
        while (!p.atEnd() && p.peek() != '{') {
            if (p.peek() == '#' && p.pos + 1 < s.size() && s[p.pos + 1] >= '1' &&
                s[p.pos + 1] <= '9') {
                // The highest number seen sets the count, so #1#2 gives 2, and so does #2 alone.
                args = std::max(args, static_cast<int>(s[p.pos + 1] - '0'));
                p.pos += 2;
            } else if (isSpace(p.peek())) {
                ++p.pos;
            } else {
                // Only parameters and spaces may stand before the body; delimited forms such as
                // \def\a#1;{..} are refused.
                return fail();
            }
        }
    } else {
        p.skipSpace();
        if (p.peek() == '[') {
            ++p.pos;
            if (!p.atEnd() && p.s[p.pos] >= '0' && p.s[p.pos] <= '9')
                args = static_cast<int>(p.s[p.pos] - '0');
            p.skipPastBracket();
        }
        // With [2][x], args is 2 and x becomes the default; without a count above 0 no default is
        // looked for.
        optional = args > 0 && p.readBracketed(&defaultValue);
    }
    std::u32string body;
    // The body is read before the \providecommand test, so a definition that is dropped still has
    // its group consumed.
    if (macro.empty() || !p.readRawGroup(&body))
        return fail();
    // \arraystretch counts as defined, as it is in LaTeX.
    if (c.name == U"providecommand" &&
        (p.macros->contains(macro) || findCommand(macro) || macro == U"arraystretch"))
        return;
    p.macros->define(macro, {args, body, optional, defaultValue});
}

void def(Parser& p, const Call& c) {
    define(p, c, true);
}

void newCommand(Parser& p, const Call& c) {
    define(p, c, false);
}

constexpr CommandRow kRows[] = {
    {"def", {.handler = def}},
    {"gdef", {.handler = def}},
    {"edef", {.handler = def}},
    {"xdef", {.handler = def}},
    {"newcommand", {.handler = newCommand}},
    {"renewcommand", {.handler = newCommand}},
    {"providecommand", {.handler = newCommand}},
    {"global", {.kind = CmdKind::Ignore}}, // \global\def: every definition is global here
};

} // namespace

std::span<const CommandRow> definitionCommands() {
    return kRows;
}

} // namespace texmath::detail
