// Bra-kets and sets with a bar: \Braket{a|b} and \set{x|y}, \Set{x|y}, rewritten
// into delimiters around the argument and parsed in place.
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// Row arg: which command it is.
enum : std::int16_t { kBraket = 0, kSet = 1, kBigSet = 2 };

void braket(Parser& p, const Call& c) {
    const auto form = c.cmd.arg;
    std::u32string arg;
    if (!p.readRawGroup(&arg)) {
        c.items().push_back(p.missingArgument(c.name));
        return;
    }
    // The bars of the argument become \middle| (all of them in \Braket, the
    // first one in \Set) or \mid (\set).
    std::u32string inner;
    bool replaced = false;
    int level = 0;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        const char32_t ch = arg[i];
        if (ch == '\\' && i + 1 < arg.size()) {
            inner.push_back(ch);
            inner.push_back(arg[++i]);
            continue;
        }
        if (ch == '{')
            ++level;
        else if (ch == '}')
            --level;
        if (ch == '|' && level == 0 && (form == kBraket || !replaced)) {
            replaced = true;
            inner += form == kBraket   ? U"\\,\\middle|\\,"
                     : form == kBigSet ? U"\\;\\middle|\\;"
                                       : U"\\mid ";
            continue;
        }
        inner.push_back(ch);
    }
    const std::u32string tex = form == kBraket   ? U"\\left\\langle " + inner + U"\\right\\rangle "
                               : form == kBigSet ? U"\\left\\{ " + inner + U"\\right\\} "
                                                 : U"\\{" + inner + U"\\}";
    if (!p.macros->charge(tex.size())) {
        c.items().push_back(p.error(p.since(c.start), QStringLiteral("macro expansion too long")));
        return;
    }
    p.appendParsed(tex, c.st);
}

constexpr CommandRow kRows[] = {
    {"Braket", {.handler = braket, .arg = kBraket}},
    {"set", {.handler = braket, .arg = kSet}},
    {"Set", {.handler = braket, .arg = kBigSet}},
};

} // namespace

std::span<const CommandRow> braketCommands() {
    return kRows;
}

} // namespace texmath::detail
