// \begin{name} .. \end{name}: the environment found by name and read by its
// family's handler; \end and the row and rule marks (\\, \hline) are read by the
// array body itself.
#include "parse/environments.h"

#include "parse/parser_core.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace texmath::detail {

namespace {

// nullptr when no family has `name`.
const Environment* findEnvironment(std::u32string_view name) {
    // Built on first use. The map points into the families' own tables, so those rows must stay in
    // place for the whole run.
    static const std::unordered_map<std::string_view, const Environment*> t = [] {
        std::unordered_map<std::string_view, const Environment*> m;
        for (const auto& family : {alignEnvironments(), arrayEnvironments(), casesEnvironments(),
                                   cdEnvironments(), gatherEnvironments(), matrixEnvironments()})
            for (const Environment& env : family)
                m.emplace(env.name, &env);
        return m;
    }();
    std::string ascii;
    for (const char32_t ch : name) {
        if (ch > 127)
            return nullptr;
        ascii.push_back(static_cast<char>(ch));
    }
    const auto it = t.find(ascii);
    return it == t.end() ? nullptr : it->second;
}

Node* parseEnvironment(Parser& p, std::u32string_view name, std::size_t start) {
    std::u32string_view base = name;
    // Only the lookup drops the star. The full name is passed on, because the name in \end is
    // compared with it, star included.
    const bool starred = !base.empty() && base.back() == '*';
    if (starred)
        base.remove_suffix(1);
    const Environment* env = findEnvironment(base);
    // An unknown environment is read as a matrix, so its cells still show next to the error. The
    // result is dereferenced unchecked: some family must keep a row named matrix.
    const Environment& row = env ? *env : *findEnvironment(U"matrix");
    return row.handler(p, EnvironmentCall{row, name, start, starred, env != nullptr});
}

void begin(Parser& p, const Call& c) {
    std::u32string env;
    if (!p.readRawGroup(&env)) {
        c.items().push_back(p.error(p.since(c.start), QStringLiteral("missing environment name")));
        return;
    }
    // The name passed on is a view of the local string env, so nothing that outlives this call may
    // hold on to it.
    c.items().push_back(parseEnvironment(p, env, c.start));
}

constexpr CommandRow kRows[] = {
    {"begin", {.handler = begin}},
    {"end", {.handler = readElsewhere}},
    {"\\", {.handler = readElsewhere}},
    {"cr", {.handler = readElsewhere}},
    {"newline", {.handler = readElsewhere}},
    {"hline", {.handler = readElsewhere}},
    {"hdashline", {.handler = readElsewhere}},
};

} // namespace

std::span<const CommandRow> environmentCommands() {
    return kRows;
}

// Makes the empty array node from the environment's row: kind, delimiters and cell style. Reading
// the cells is left to readArrayEnvironment.
Node* makeArray(Parser& p, const EnvironmentCall& c) {
    Node* arr = p.make(NK::Array);
    arr->arrayKind = c.env.kind;
    arr->cp = c.env.open;
    arr->cp2 = c.env.close;
    arr->displayCells = c.env.displayCells;
    // \arraystretch, when the formula has set it, scales the rows of arrays, matrices and
    // alignments; cases and smallmatrix keep their own, as they do in LaTeX.
    if (!p.macros->empty() &&
        (arr->arrayKind == ArrayKind::Matrix || arr->arrayKind == ArrayKind::Array ||
         arr->arrayKind == ArrayKind::Aligned || arr->arrayKind == ArrayKind::Gathered)) {
        if (const Macro* m = p.macros->find(U"arraystretch")) {
            bool ok = false;
            // The macro's body must be a plain number: 1.5 is taken as it is, 50 is held to 10,
            // and text, zero or a negative number leaves the node's default.
            const float stretch = toQString(m->body).trimmed().toFloat(&ok);
            if (ok && stretch > 0)
                arr->value = std::min(stretch, 10.0f);
        }
    }
    return arr;
}

// Reads the body into arr and then the \end. The result is arr itself, or a list holding it and
// the error nodes, so callers can't count on getting an Array node back.
Node* readArrayEnvironment(Parser& p, Node* arr, const EnvironmentCall& c) {
    Numbering numbering = c.env.numbering;
    // The star switches off automatic numbers only. Rows or Whole remains, so an explicit \tag
    // still works in a starred environment.
    if (c.starred)
        numbering = numbering == Numbering::RowsAuto    ? Numbering::Rows
                    : numbering == Numbering::WholeAuto ? Numbering::Whole
                                                        : numbering;
    Node* result = arr;
    if (!c.known) {
        Node* wrap = p.makeList();
        wrap->items.push_back(p.error(
            p.since(c.start), QStringLiteral("unknown environment %1").arg(toQString(c.name))));
        wrap->items.push_back(arr);
        result = wrap;
    }
    // Past the nesting limit the body is skipped in a flat loop, without recursion. For \begin{x}
    // b \end{x} c \end{y} the level goes 1, 2, 1, 0, which stops just after the \end that closes
    // this environment.
    if (p.depth >= kMaxNesting) {
        int level = 1;
        while (p.pos < p.s.size() && level > 0) {
            if (p.s[p.pos] == '\\') {
                const auto cs = p.readCs();
                if (cs == U"begin")
                    ++level;
                else if (cs == U"end")
                    --level;
            } else {
                ++p.pos;
            }
        }
        std::u32string dummy;
        // The loop stops before the {name} of that \end; unread, it would show up as content after
        // the error.
        p.readRawGroup(&dummy);
        return p.tooDeep();
    }
    // Cells can hold environments that come back here, so the depth has to be raised for just the
    // time the body is read.
    ++p.depth;
    p.parseArrayBody(arr, StopEndEnv, numbering);
    --p.depth;
    if (p.peekCs() == U"end") {
        const std::size_t at = p.pos;
        p.readCs();
        std::u32string endName;
        p.readRawGroup(&endName);
        // A wrong name still closes this environment: the \end is already consumed, and the error
        // follows the array. An enclosing environment therefore doesn't see that \end again.
        if (endName != c.name) {
            Node* wrap = p.makeList();
            wrap->items.push_back(result);
            wrap->items.push_back(
                p.error(p.since(at), QStringLiteral("\\begin{%1} ended by \\end{%2}")
                                         .arg(toQString(c.name), toQString(endName))));
            result = wrap;
        }
    } else {
        // The body stopped at something other than \end, such as the end of the input. Nothing is
        // consumed, and the cells read so far are kept in front of the error.
        Node* wrap = p.makeList();
        wrap->items.push_back(result);
        wrap->items.push_back(
            p.error(U"\\end", QStringLiteral("missing \\end{%1}").arg(toQString(c.name))));
        result = wrap;
    }
    return result;
}

// For environments that read nothing between \begin{name} and the first cell. makeArray runs
// before the body is read, so an \arraystretch set inside the cells comes too late for this array.
Node* plainArray(Parser& p, const EnvironmentCall& c) {
    return readArrayEnvironment(p, makeArray(p, c), c);
}

} // namespace texmath::detail
