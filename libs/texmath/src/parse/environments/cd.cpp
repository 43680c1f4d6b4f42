// Commutative diagrams: \begin{CD} .. \end{CD}, rewritten into an array and
// parsed in place.
#include "parse/environments.h"

#include "parse/parser_core.h"

#include <algorithm>
#include <vector>

namespace texmath::detail {

namespace {

// Commutative diagrams: rows of objects joined by @>>> @<<< @= arrows and rows
// of @VVV @AAA @| arrows, set as an array of arrows and objects.
Node* readDiagram(Parser& p) {
    // Turns the diagram into the text of one array and parses that. Objects take the even columns
    // (from 0) and horizontal arrows the odd ones between them, so A @>f>> B gives three cells: A,
    // \xrightarrow[]{f} and B.
    const auto& s = p.s;
    auto& pos = p.pos;
    const std::size_t end = s.find(U"\\end{CD}", pos);
    // Without \end{CD} the rest of the input is the body.
    const std::size_t stop = end == std::u32string_view::npos ? s.size() : end;
    const std::u32string_view body = s.substr(pos, stop - pos);
    // The 8 is the length of \end{CD}. The position moves on before anything can fail, so the
    // error return below also leaves it past the diagram.
    pos = end == std::u32string_view::npos ? s.size() : end + 8;
    // Reads the labels of an arrow up to the closing mark, e.g. ">a>b>".
    auto labels = [](std::u32string_view row, std::size_t& i, char32_t mark, std::u32string* one,
                     std::u32string* two) {
        // The first mark switches from the first label to the second, and the second mark ends the
        // arrow with i just past it. For >a>b> the kind is already consumed, so a>b> is read as a
        // and b; >>> leaves both empty. A mark inside braces belongs to the label, as in @V{V}VV.
        std::u32string* target = one;
        int level = 0;
        for (; i < row.size(); ++i) {
            const char32_t c = row[i];
            if (c == '{')
                ++level;
            else if (c == '}')
                --level;
            if (c == mark && level <= 0) {
                if (target == two) {
                    ++i;
                    return;
                }
                target = two;
                continue;
            }
            target->push_back(c);
        }
    };
    std::vector<std::vector<std::u32string>> rows;
    std::size_t cols = 1;
    std::size_t from = 0;
    while (from <= body.size()) {
        std::size_t next = body.find(U"\\\\", from);
        if (next == std::u32string_view::npos)
            next = body.size();
        const std::u32string_view row = body.substr(from, next - from);
        // When no separator is left, next is body.size(), so from passes the end and the loop
        // stops after this row.
        from = next + 2;
        std::vector<std::u32string> cells(1);
        // Both readings of the row are collected at once, since whether it holds only vertical
        // arrows is known only at its end.
        bool vertical = true; // only vertical arrows (or nothing) on the row
        std::vector<std::u32string> verticals;
        for (std::size_t i = 0; i < row.size();) {
            if (row[i] != '@' || i + 1 >= row.size()) {
                if (!isSpace(row[i]))
                    vertical = false;
                cells.back().push_back(row[i++]);
                continue;
            }
            const char32_t kind = row[i + 1];
            i += 2;
            std::u32string a, b;
            if (kind == '>' || kind == '<') {
                vertical = false;
                labels(row, i, kind, &a, &b);
                // The first label goes above the arrow and the second below it, in the optional
                // argument.
                cells.push_back(std::u32string(kind == '>' ? U"\\xrightarrow" : U"\\xleftarrow") +
                                U"[" + b + U"]{" + a + U"}");
                cells.emplace_back();
            } else if (kind == '=') {
                vertical = false;
                cells.push_back(U"\\xlongequal{}");
                cells.emplace_back();
            } else if (kind == 'V' || kind == 'A') {
                labels(row, i, kind, &a, &b);
                // The laps give the labels no width, so the arrow itself stays centred in the
                // column of its object.
                verticals.push_back(U"\\mathllap{\\scriptstyle " + a + U"}\\Big" +
                                    (kind == 'V' ? U"\\downarrow" : U"\\uparrow") +
                                    U"\\mathrlap{\\scriptstyle " + b + U"}");
            } else if (kind == '|') {
                verticals.push_back(U"\\Big\\Vert");
            } else if (kind == '.') {
                if (vertical)
                    verticals.emplace_back();
                else {
                    // Outside a vertical row, two cells are needed: the missing arrow and the
                    // object after it.
                    cells.emplace_back();
                    cells.emplace_back();
                }
            }
        }
        // Vertical arrows belong under objects, so an empty cell goes between each two of them.
        // Two arrows make three cells, in line with A, arrow, B.
        if (vertical && !verticals.empty()) {
            cells.clear();
            for (std::size_t k = 0; k < verticals.size(); ++k) {
                if (k > 0)
                    cells.emplace_back();
                cells.push_back(verticals[k]);
            }
        }
        if (row.find_first_not_of(U" \t\n\r") == std::u32string_view::npos && next == body.size())
            break;
        cols = std::max(cols, cells.size());
        rows.push_back(std::move(cells));
        if (rows.size() > 200)
            break;
    }
    // The column letters stop at 64, though the rows below are written out with all their cells.
    std::u32string tex =
        U"\\begin{array}{" + std::u32string(std::min<std::size_t>(cols, 64), 'c') + U"}";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0)
            tex += U"\\\\";
        for (std::size_t k = 0; k < rows[r].size(); ++k) {
            if (k > 0)
                tex += U"&";
            tex += rows[r][k];
        }
    }
    tex += U"\\end{array}";
    // The generated text is charged by its length before it is parsed, so an oversized diagram
    // costs no parse.
    if (!p.macros->charge(tex.size()))
        return p.error(U"CD", QStringLiteral("diagram too large"));
    return p.subParse(tex);
}

// The nesting level is held while the generated array is parsed, since its cells may open further
// environments. Both returns of readDiagram pass through the decrement; a new exit must keep the
// two balanced.
Node* cd(Parser& p, const EnvironmentCall&) {
    if (p.depth >= kMaxNesting)
        return p.tooDeep();
    ++p.depth;
    Node* diagram = readDiagram(p);
    --p.depth;
    return diagram;
}

// The default kind and delimiters play no part here, because cd ignores its call and the generated
// array brings its own row.
constexpr Environment kRows[] = {
    {"CD", cd},
};

} // namespace

std::span<const Environment> cdEnvironments() {
    return kRows;
}

} // namespace texmath::detail
