// Arrays with a column specification: array, darray (display style), subarray
// and tabular; \begin{array}[pos]{l|c:r} .. with p{..}, m{..}, b{..} columns set
// as l, and @{..}, >{..}, <{..} skipped.
#include "parse/environments.h"

#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// The specification is reduced to the letters l, c and r and the bar, kept in arr->text, before
// the rows are read. For example, l@{\hspace{1em}}p{3cm}|r leaves ll|r.
Node* array(Parser& p, const EnvironmentCall& c) {
    Node* arr = makeArray(p, c);
    p.skipSpace();
    if (p.peek() == '[') // vertical position: ignored
        p.skipPastBracket();
    std::u32string spec;
    p.readRawGroup(&spec);
    for (std::size_t i = 0; i < spec.size(); ++i) {
        const char32_t ch = spec[i];
        // A colon is stored as a plain bar, so nothing after this point can tell the two rules
        // apart.
        if (ch == 'l' || ch == 'c' || ch == 'r' || ch == '|' || ch == ':')
            arr->text.push_back(ch == ':' ? '|' : ch);
        else if ((ch == 'p' || ch == 'm' || ch == 'b' || ch == '@' || ch == '>' || ch == '<') &&
                 i + 1 < spec.size() && spec[i + 1] == '{') {
            // Braces are counted so that a nested group does not end the skip early. The loop
            // stops on the matching brace, and the outer ++i then steps past it.
            int level = 0;
            for (++i; i < spec.size(); ++i) {
                if (spec[i] == '{')
                    ++level;
                else if (spec[i] == '}' && --level == 0)
                    break;
            }
            if (ch == 'p' || ch == 'm' || ch == 'b')
                arr->text.push_back('l');
        }
    }
    return readArrayEnvironment(p, arr, c);
}

// Only darray sets displayCells; the handler is the same for all four rows.
constexpr Environment kRows[] = {
    {"array", array, ArrayKind::Array},
    {"darray", array, ArrayKind::Array, 0, 0, true},
    {"subarray", array, ArrayKind::Array},
    {"tabular", array, ArrayKind::Array},
};

} // namespace

std::span<const Environment> arrayEnvironments() {
    return kRows;
}

} // namespace texmath::detail
