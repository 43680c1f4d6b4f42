// Expanding macros: the arguments read unparsed, put into the body, and the
// result parsed in place of the command.
#include "parse/macro_expander.h"

#include "parse/parser_core.h"

#include <algorithm>

namespace texmath::detail {

namespace {

// Characters all macro expansions of one formula may produce together: enough
// for any real use, and a stop for definitions that double at every level.
constexpr std::size_t kMaxExpansion = 100000;
constexpr std::size_t kMaxMacros = 1000;

} // namespace

void MacroTable::define(const std::u32string& name, Macro macro) {
    if (macros.size() < kMaxMacros)
        macros[name] = std::move(macro);
}

bool MacroTable::charge(std::size_t size) {
    expanded += size;
    return expanded <= kMaxExpansion;
}

std::u32string substitute(std::u32string_view body, const std::u32string* values, int args) {
    std::u32string tex;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '#' && i + 1 < body.size() && body[i + 1] >= '1' && body[i + 1] <= '9') {
            const int k = static_cast<int>(body[i + 1] - '1');
            if (k < args)
                tex += U"{" + values[k] + U"}";
            ++i;
        } else if (body[i] == '#' && i + 1 < body.size() && body[i + 1] == '#') {
            tex.push_back('#');
            ++i;
        } else {
            tex.push_back(body[i]);
        }
    }
    return tex;
}

void Parser::expandMacro(std::u32string_view name, std::size_t start, int args,
                         std::u32string_view body, ListState& st,
                         const std::u32string* optionalDefault) {
    std::u32string values[9];
    int first = 0;
    if (optionalDefault && args > 0) {
        if (!readBracketed(&values[0]))
            values[0] = *optionalDefault;
        first = 1;
    }
    for (int i = first; i < std::min(args, 9); ++i) {
        if (!readMacroArgument(&values[i])) {
            st.list->items.push_back(missingArgument(name));
            return;
        }
    }
    const std::u32string tex = substitute(body, values, args);
    if (!macros->charge(tex.size() + 1)) {
        st.list->items.push_back(error(since(start), QStringLiteral("macro expansion too long")));
        return;
    }
    appendParsed(tex, st);
}

} // namespace texmath::detail
