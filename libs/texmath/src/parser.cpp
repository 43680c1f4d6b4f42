#include "parser.h"

#include "parse/parser_core.h"

#include <texmath/texmath.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace texmath::detail {

namespace {

constexpr std::size_t kMaxColumns = 64;
constexpr std::size_t kMaxRows = 2000;

} // namespace

Node* Parser::error(std::u32string_view shown, const QString& message) {
    Node* n = make(NK::Error);
    n->text.assign(shown.begin(), shown.end());
    n->flags |= kError;
    out->errors.push_back(message);
    return n;
}

Node* Parser::missingArgument(std::u32string_view command) {
    return error(U"?", QStringLiteral("missing argument for \\%1").arg(toQString(command)));
}

Node* Parser::tooDeep() {
    return error(U"\u2026", QStringLiteral("formula nested too deeply"));
}

Node* Parser::parseTop() {
    if (s.size() > static_cast<std::size_t>(kMaxSourceLength)) {
        s = s.substr(0, kMaxSourceLength);
        out->errors.push_back(
            QStringLiteral("formula too long, cut after %1 characters").arg(kMaxSourceLength));
    }
    Node* arr = make(NK::Array);
    arr->arrayKind = ArrayKind::Aligned;
    parseArrayBody(arr, 0, Numbering::Rows);
    const int cols = std::max<int>(1, arr->iv);
    const std::size_t rows = arr->items.size() / cols;
    if (rows <= 1 && cols == 1 && arr->hlines.size() <= 2 &&
        std::all_of(arr->hlines.begin(), arr->hlines.end(), [](auto h) { return h == 0; })) {
        Node* root = arr->items.empty() ? makeList() : arr->items.front();
        if (arr->c && !arr->c->items.empty())
            out->tag = arr->c->items.front();
        return root ? root : makeList();
    }
    if (cols == 1)
        arr->arrayKind = ArrayKind::Gathered;
    return arr;
}

Node* Parser::parseInline() {
    unsigned stopped = 0;
    return parseList(StopEnd, &stopped);
}

Node* Parser::finishList(ListState& st) {
    if (!st.overNum)
        return st.list;
    Node* f = make(NK::Frac);
    f->a = st.overNum;
    f->b = st.list;
    f->value = st.overRule;
    f->cp = st.overOpen;
    f->cp2 = st.overClose;
    Node* wrap = makeList();
    wrap->items.push_back(f);
    return wrap;
}

Node* Parser::parseList(unsigned stops, unsigned* stopped) {
    ListState st{makeList()};
    *stopped = StopEnd;
    while (true) {
        skipSpace();
        if (atEnd()) {
            *stopped = StopEnd;
            break;
        }
        const char32_t c = s[pos];
        if (c == '}') {
            if (stops & StopBrace) {
                *stopped = StopBrace;
                break;
            }
            ++pos;
            st.list->items.push_back(error(U"}", QStringLiteral("unbalanced }")));
            continue;
        }
        if (c == ']' && (stops & StopBracket)) {
            *stopped = StopBracket;
            break;
        }
        if (c == '$') {
            if (stops & StopDollar) {
                *stopped = StopDollar;
                break;
            }
            ++pos; // stray math shift: dropped
            continue;
        }
        if (c == '&') {
            if (stops & StopAmp) {
                *stopped = StopAmp;
                break;
            }
            ++pos;
            st.list->items.push_back(error(U"&", QStringLiteral("misplaced &")));
            continue;
        }
        if (c == '{') {
            ++pos;
            st.list->items.push_back(parseGroupBody());
            continue;
        }
        if (c == '^' || c == '_') {
            ++pos;
            attachScript(st, c == '^');
            continue;
        }
        if (c == '\'') {
            Node* base = lastAtom(st, true);
            if (!base->sup)
                base->sup = makeList();
            int primes = 0;
            while (peek() == '\'') {
                ++pos;
                ++primes;
            }
            while (primes > 0) {
                const int k = std::min(primes, 3);
                base->sup->items.push_back(makeSymbol(k == 1   ? 0x2032
                                                      : k == 2 ? 0x2033
                                                               : 0x2034,
                                                      Cls::Ord));
                primes -= k;
            }
            skipSpace();
            if (peek() == '^') {
                ++pos;
                base->sup->items.push_back(parseArgument(U"^"));
            }
            continue;
        }
        if (c == '\\') {
            const std::size_t start = pos;
            const auto name = readCs();
            if (name == U"\\" || name == U"cr" || name == U"newline") {
                if (stops & StopNewline) {
                    pos = start;
                    *stopped = StopNewline;
                    break;
                }
                // A line break outside an array: nothing to break, skip its options.
                if (peek() == '*')
                    ++pos;
                if (peek() == '[') {
                    float dummy;
                    ++pos;
                    readDimension(&dummy, false);
                    while (!atEnd() && s[pos] != ']')
                        ++pos;
                    if (!atEnd())
                        ++pos;
                }
                continue;
            }
            if (name == U"right" || name == U"middle") {
                const unsigned bit = name == U"right" ? StopRight : StopMiddle;
                if (stops & bit) {
                    pos = start;
                    *stopped = bit;
                    break;
                }
                bool ok = false;
                parseDelimiter(name, &ok);
                st.list->items.push_back(error(
                    since(start), QStringLiteral("\\%1 without \\left").arg(toQString(name))));
                continue;
            }
            // \begingroup and \endgroup open and close a group as braces do.
            if (name == U"begingroup") {
                st.list->items.push_back(parseGroupBody());
                continue;
            }
            if (name == U"endgroup") {
                if (stops & StopBrace) {
                    pos = start;
                    *stopped = StopBrace;
                    break;
                }
                st.list->items.push_back(error(name, QStringLiteral("unbalanced \\endgroup")));
                continue;
            }
            if (name == U"end") {
                if (stops & StopEndEnv) {
                    pos = start;
                    *stopped = StopEndEnv;
                    break;
                }
                std::u32string env;
                readRawGroup(&env);
                st.list->items.push_back(error(
                    since(start), QStringLiteral("\\end{%1} without \\begin").arg(toQString(env))));
                continue;
            }
            handleCommand(name, start, st);
            continue;
        }
        ++pos;
        if (c == '~') {
            st.list->items.push_back(makeSpace(6.0f / 18));
            continue;
        }
        if (c == '#') {
            st.list->items.push_back(error(U"#", QStringLiteral("misplaced #")));
            continue;
        }
        if (c < 32 || c == 0x7f)
            continue;
        const Cls cls = classOfChar(c);
        char32_t cp = mathChar(c);
        cp = mapVariant(cp, variant);
        st.list->items.push_back(makeSymbol(cp, cls));
    }
    return finishList(st);
}

Node* Parser::lastAtom(ListState& st, bool super) {
    auto& items = st.list->items;
    if (!items.empty()) {
        Node* last = items.back();
        const bool attachable = last->kind != NK::Space && last->kind != NK::StyleChange &&
                                last->kind != NK::ColorChange && !(last->flags & kTransparent);
        if (attachable && !(super ? last->sup : last->sub))
            return last;
    }
    Node* empty = makeList();
    items.push_back(empty);
    return empty;
}

void Parser::attachScript(ListState& st, bool super) {
    Node* base = lastAtom(st, super);
    Node* arg = parseArgument(super ? U"^" : U"_");
    if (super)
        base->sup = arg;
    else
        base->sub = arg;
}

Node* Parser::parseGroupBody() {
    if (depth >= kMaxNesting) {
        skipGroupRest();
        return tooDeep();
    }
    ++depth;
    const Variant saved = variant;
    unsigned stopped = 0;
    Node* list = parseList(StopBrace, &stopped);
    variant = saved;
    --depth;
    if (stopped == StopBrace) {
        if (peek() == '}')
            ++pos;
        else
            readCs(); // \endgroup
    } else {
        Node* wrap = makeList();
        wrap->items.push_back(error(U"{", QStringLiteral("missing }")));
        wrap->items.push_back(list);
        return wrap;
    }
    return list;
}

Node* Parser::parseArgument(std::u32string_view command) {
    skipSpace();
    if (atEnd())
        return missingArgument(command);
    const char32_t c = s[pos];
    if (c == '{') {
        ++pos;
        if (textArgs) {
            textArgs = false;
            Node* text = parseTextBody(Variant::Rm, true);
            textArgs = true;
            return text;
        }
        return parseGroupBody();
    }
    if (c == '}' || c == '&' || c == '^' || c == '_' || c == ']' || c == '$')
        return missingArgument(command);
    if (c == '\\') {
        const auto name = peekCs();
        if (name == U"\\" || name == U"right" || name == U"middle" || name == U"end" ||
            name == U"cr")
            return missingArgument(command);
        if (depth >= kMaxNesting) {
            readCs();
            return tooDeep();
        }
        ++depth;
        ListState st{makeList()};
        const std::size_t start = pos;
        const auto cs = readCs();
        handleCommand(cs, start, st);
        --depth;
        if (st.list->items.size() == 1)
            return st.list->items.front();
        return st.list;
    }
    if (c == '\'') {
        ++pos;
        return makeSymbol(0x2032, Cls::Ord);
    }
    ++pos;
    if (c == '~')
        return makeSpace(6.0f / 18);
    return makeSymbol(mapVariant(mathChar(c), variant), classOfChar(c));
}

// An optional [argument] in math mode, or nullptr.
Node* Parser::parseOptional() {
    skipSpace();
    if (peek() != '[')
        return nullptr;
    ++pos;
    if (depth >= kMaxNesting) {
        while (!atEnd() && s[pos] != ']')
            ++pos;
        if (!atEnd())
            ++pos;
        return tooDeep();
    }
    ++depth;
    unsigned stopped = 0;
    Node* list = parseList(StopBracket | StopBrace, &stopped);
    --depth;
    if (stopped == StopBracket)
        ++pos;
    else
        list->items.push_back(error(U"[", QStringLiteral("missing ]")));
    return list;
}

Node* Parser::subParse(const std::u32string& tex) {
    if (depth >= kMaxNesting)
        return tooDeep();
    Parser sub(tex, mr, out, depth + 1);
    sub.macros = macros;
    sub.variant = variant;
    Node* n = sub.parseInline();
    if (!rowTag)
        rowTag = sub.rowTag;
    return n;
}

// Whether the next token is a binary operator, a relation or an integral:
// amsmath centres \dots before those and sets them low otherwise.
bool Parser::nextIsOperator() {
    const std::size_t save = pos;
    skipSpace();
    bool result = false;
    const char32_t c = peek();
    if (c == '\\') {
        const Command* cmd = findCommand(peekCs());
        result =
            cmd &&
            ((cmd->kind == CmdKind::Symbol && (cmd->cls == Cls::Bin || cmd->cls == Cls::Rel)) ||
             (cmd->kind == CmdKind::BigOp && cmd->arg == 1));
    } else if (c) {
        const Cls cls = classOfChar(c);
        result = cls == Cls::Bin || cls == Cls::Rel;
    }
    pos = save;
    return result;
}

// The ellipses as TeX builds them: three dots with thin spaces (\ldots, \cdots,
// an inner atom) or stacked (\vdots, \ddots); nullptr for other symbols.
Node* Parser::makeDots(std::u32string_view name, char32_t cp) {
    if (cp == 0x22EE || cp == 0x22F1 || cp == 0x22F0) {
        Node* n = make(NK::Dots);
        n->iv = cp == 0x22EE ? 0 : cp == 0x22F1 ? 1 : 2;
        n->cls = cp == 0x22EE ? Cls::Ord : Cls::Inner;
        return n;
    }
    if (cp != 0x2026 && cp != 0x22EF)
        return nullptr;
    if (name == U"dots")
        cp = nextIsOperator() ? 0x22EF : 0x2026;
    Node* n = makeList();
    n->cls = Cls::Inner;
    for (int i = 0; i < 3; ++i)
        n->items.push_back(makeSymbol(cp == 0x2026 ? '.' : 0x22C5, Cls::Punct));
    return n;
}

Node* Parser::tagText(Node* content, bool parens) {
    Node* tag = makeList();
    tag->flags |= kTextMode;
    if (parens)
        tag->items.push_back(makeText(U"(", Variant::Rm));
    tag->items.push_back(content);
    if (parens)
        tag->items.push_back(makeText(U")", Variant::Rm));
    return tag;
}

// The tag of the line just finished (explicit, or the next number), and a fresh
// start for the next line.
Node* Parser::takeRowTag(bool automatic) {
    Node* tag = rowTag;
    if (!tag && automatic && !rowNoTag) {
        const int number = nextNumber++;
        std::u32string digits;
        for (const QChar ch : QString::number(number))
            digits.push_back(ch.unicode());
        Node* text = makeList();
        text->flags |= kTextMode;
        text->items.push_back(makeText(digits, Variant::Rm));
        tag = tagText(text, true);
    }
    rowTag = nullptr;
    rowNoTag = false;
    return tag;
}

// Parses TeX made up by the parser (expansions) into the current list, its
// atoms side by side with the others so that spacing and scripts work as written.
void Parser::appendParsed(const std::u32string& tex, ListState& st) {
    Node* n = subParse(tex);
    if (n->kind == NK::List && !n->sup && !n->sub && n->cls == Cls::Ord &&
        !(n->flags & (kTextMode | kLeadingOrd))) {
        for (Node* item : n->items)
            st.list->items.push_back(item);
    } else {
        st.list->items.push_back(n);
    }
}

// Commutative diagrams: rows of objects joined by @>>> @<<< @= arrows and rows
// of @VVV @AAA @| arrows, set as an array of arrows and objects.
Node* Parser::parseCD() {
    const std::size_t end = s.find(U"\\end{CD}", pos);
    const std::size_t stop = end == std::u32string_view::npos ? s.size() : end;
    const std::u32string_view body = s.substr(pos, stop - pos);
    pos = end == std::u32string_view::npos ? s.size() : end + 8;
    // Reads the labels of an arrow up to the closing mark, e.g. ">a>b>".
    auto labels = [](std::u32string_view row, std::size_t& i, char32_t mark, std::u32string* one,
                     std::u32string* two) {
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
        from = next + 2;
        std::vector<std::u32string> cells(1);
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
                cells.push_back(std::u32string(kind == '>' ? U"\\xrightarrow" : U"\\xleftarrow") +
                                U"[" + b + U"]{" + a + U"}");
                cells.emplace_back();
            } else if (kind == '=') {
                vertical = false;
                cells.push_back(U"\\xlongequal{}");
                cells.emplace_back();
            } else if (kind == 'V' || kind == 'A') {
                labels(row, i, kind, &a, &b);
                verticals.push_back(U"\\mathllap{\\scriptstyle " + a + U"}\\Big" +
                                    (kind == 'V' ? U"\\downarrow" : U"\\uparrow") +
                                    U"\\mathrlap{\\scriptstyle " + b + U"}");
            } else if (kind == '|') {
                verticals.push_back(U"\\Big\\Vert");
            } else if (kind == '.') {
                if (vertical)
                    verticals.emplace_back();
                else {
                    cells.emplace_back();
                    cells.emplace_back();
                }
            }
        }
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
    if (!macros->charge(tex.size()))
        return error(U"CD", QStringLiteral("diagram too large"));
    return subParse(tex);
}

void Parser::handleCommand(std::u32string_view name, std::size_t start, ListState& st) {
    auto& items = st.list->items;
    if (!macros->empty()) {
        if (const Macro* found = macros->find(name)) {
            // A copy: the expansion may define macros and so move the table's entries.
            const Macro m = *found;
            expandMacro(name, start, m.args, m.body, st, m.optional ? &m.defaultValue : nullptr);
            return;
        }
    }
    const Command* cmd = findCommand(name);
    if (!cmd) {
        if (name.empty()) {
            items.push_back(error(U"\\", QStringLiteral("lone backslash")));
            return;
        }
        items.push_back(
            error(since(start), QStringLiteral("unknown command \\%1").arg(toQString(name))));
        return;
    }
    switch (cmd->kind) {
    case CmdKind::Symbol: {
        if (Node* dots = makeDots(name, cmd->cp)) {
            items.push_back(dots);
            return;
        }
        char32_t cp = cmd->cp;
        if (cmd->cls == Cls::Ord || cmd->cls == Cls::Bin)
            cp = mapVariant(cp, variant == Variant::Normal ? Variant::Normal : variant);
        if (name == U"iff" || name == U"implies" || name == U"impliedby") {
            items.push_back(makeSpace(5.0f / 18));
            items.push_back(makeSymbol(cp, cmd->cls));
            items.push_back(makeSpace(5.0f / 18));
            return;
        }
        items.push_back(makeSymbol(cp, cmd->cls));
        return;
    }
    case CmdKind::BigOp: {
        Node* n = makeSymbol(cmd->cp, Cls::Op);
        n->flags |= kLargeOp;
        n->iv = cmd->arg == 0 ? 1 : 0;
        items.push_back(n);
        return;
    }
    case CmdKind::OpName: {
        Node* n = makeText(U"", Variant::Rm);
        for (const char* p = cmd->text; *p;) {
            // The names are ASCII except for a thin space (UTF-8 E2 80 89).
            if (static_cast<unsigned char>(*p) == 0xE2) {
                n->text.push_back(0x2009);
                p += 3;
            } else {
                n->text.push_back(static_cast<char32_t>(*p++));
            }
        }
        n->cls = Cls::Op;
        n->iv = cmd->arg;
        items.push_back(n);
        return;
    }
    case CmdKind::Func:
        cmd->handler(*this, Call{*cmd, name, start, st});
        return;
    case CmdKind::Macro: {
        std::u32string body;
        for (const char* p = cmd->text; *p; ++p)
            body.push_back(static_cast<unsigned char>(*p));
        expandMacro(name, start, cmd->arg, body, st);
        return;
    }
    case CmdKind::Ignore:
        return;
    }
}

Node* Parser::parseEnvironment(std::u32string_view name, std::size_t start) {
    Node* arr = make(NK::Array);
    std::u32string_view base = name;
    if (!base.empty() && base.back() == '*')
        base.remove_suffix(1);
    bool known = true;
    arr->arrayKind = ArrayKind::Matrix;
    if (base == U"matrix") {
    } else if (base == U"pmatrix") {
        arr->cp = '(';
        arr->cp2 = ')';
    } else if (base == U"bmatrix") {
        arr->cp = '[';
        arr->cp2 = ']';
    } else if (base == U"Bmatrix") {
        arr->cp = '{';
        arr->cp2 = '}';
    } else if (base == U"vmatrix") {
        arr->cp = '|';
        arr->cp2 = '|';
    } else if (base == U"Vmatrix") {
        arr->cp = 0x2016;
        arr->cp2 = 0x2016;
    } else if (base == U"smallmatrix") {
        arr->arrayKind = ArrayKind::SmallMatrix;
    } else if (base == U"cases" || base == U"dcases") {
        arr->arrayKind = ArrayKind::Cases;
        arr->cp = '{';
        arr->displayCells = base == U"dcases";
    } else if (base == U"rcases" || base == U"drcases") {
        arr->arrayKind = ArrayKind::RCases;
        arr->cp2 = '}';
        arr->displayCells = base == U"drcases";
    } else if (base == U"CD") {
        if (depth >= kMaxNesting)
            return tooDeep();
        ++depth;
        Node* cd = parseCD();
        --depth;
        return cd;
    } else if (base == U"aligned" || base == U"align" || base == U"alignat" ||
               base == U"alignedat" || base == U"split" || base == U"eqnarray" ||
               base == U"flalign") {
        arr->arrayKind = ArrayKind::Aligned;
        arr->displayCells = true;
    } else if (base == U"gathered" || base == U"gather" || base == U"multline" ||
               base == U"equation" || base == U"displaymath" || base == U"math") {
        arr->arrayKind = ArrayKind::Gathered;
        arr->displayCells = true;
    } else if (base == U"array" || base == U"darray" || base == U"subarray" || base == U"tabular") {
        arr->arrayKind = ArrayKind::Array;
        arr->displayCells = base == U"darray";
    } else {
        known = false;
    }
    // \arraystretch, when the formula has set it, scales the rows of arrays, matrices and
    // alignments; cases and smallmatrix keep their own, as they do in LaTeX.
    if (!macros->empty() &&
        (arr->arrayKind == ArrayKind::Matrix || arr->arrayKind == ArrayKind::Array ||
         arr->arrayKind == ArrayKind::Aligned || arr->arrayKind == ArrayKind::Gathered)) {
        if (const Macro* m = macros->find(U"arraystretch")) {
            bool ok = false;
            const float stretch = toQString(m->body).trimmed().toFloat(&ok);
            if (ok && stretch > 0)
                arr->value = std::min(stretch, 10.0f);
        }
    }
    // Matrix variants with an optional column alignment, e.g. pmatrix*[r].
    if (arr->arrayKind == ArrayKind::Matrix && !name.empty() && name.back() == '*') {
        skipSpace();
        if (peek() == '[') {
            ++pos;
            if (!atEnd() && (s[pos] == 'l' || s[pos] == 'r' || s[pos] == 'c'))
                arr->text.push_back(s[pos]);
            while (!atEnd() && s[pos] != ']')
                ++pos;
            if (!atEnd())
                ++pos;
        }
    }
    if (base == U"alignat" || base == U"alignedat") {
        std::u32string dummy;
        readRawGroup(&dummy);
    }
    if (arr->arrayKind == ArrayKind::Array) {
        skipSpace();
        if (peek() == '[') { // vertical position: ignored
            while (!atEnd() && s[pos] != ']')
                ++pos;
            if (!atEnd())
                ++pos;
        }
        std::u32string spec;
        readRawGroup(&spec);
        for (std::size_t i = 0; i < spec.size(); ++i) {
            const char32_t c = spec[i];
            if (c == 'l' || c == 'c' || c == 'r' || c == '|' || c == ':')
                arr->text.push_back(c == ':' ? '|' : c);
            else if ((c == 'p' || c == 'm' || c == 'b' || c == '@' || c == '>' || c == '<') &&
                     i + 1 < spec.size() && spec[i + 1] == '{') {
                int level = 0;
                for (++i; i < spec.size(); ++i) {
                    if (spec[i] == '{')
                        ++level;
                    else if (spec[i] == '}' && --level == 0)
                        break;
                }
                if (c == 'p' || c == 'm' || c == 'b')
                    arr->text.push_back('l');
            }
        }
    }
    Numbering numbering = Numbering::None;
    const bool starred = !name.empty() && name.back() == '*';
    if (base == U"align" || base == U"gather" || base == U"alignat" || base == U"eqnarray" ||
        base == U"flalign")
        numbering = starred ? Numbering::Rows : Numbering::RowsAuto;
    else if (base == U"equation" || base == U"multline")
        numbering = starred ? Numbering::Whole : Numbering::WholeAuto;
    Node* result = arr;
    if (!known) {
        Node* wrap = makeList();
        wrap->items.push_back(
            error(since(start), QStringLiteral("unknown environment %1").arg(toQString(name))));
        wrap->items.push_back(arr);
        result = wrap;
    }
    if (depth >= kMaxNesting) {
        int level = 1;
        while (pos < s.size() && level > 0) {
            if (s[pos] == '\\') {
                const auto cs = readCs();
                if (cs == U"begin")
                    ++level;
                else if (cs == U"end")
                    --level;
            } else {
                ++pos;
            }
        }
        std::u32string dummy;
        readRawGroup(&dummy);
        return tooDeep();
    }
    ++depth;
    parseArrayBody(arr, StopEndEnv, numbering);
    --depth;
    if (peekCs() == U"end") {
        const std::size_t at = pos;
        readCs();
        std::u32string endName;
        readRawGroup(&endName);
        if (endName != name) {
            Node* wrap = makeList();
            wrap->items.push_back(result);
            wrap->items.push_back(error(since(at), QStringLiteral("\\begin{%1} ended by \\end{%2}")
                                                       .arg(toQString(name), toQString(endName))));
            result = wrap;
        }
    } else {
        Node* wrap = makeList();
        wrap->items.push_back(result);
        wrap->items.push_back(
            error(U"\\end", QStringLiteral("missing \\end{%1}").arg(toQString(name))));
        result = wrap;
    }
    return result;
}

void Parser::parseArrayBody(Node* arr, unsigned endStop, Numbering numbering) {
    // Environments without numbers leave \tag to the line they sit on.
    const bool numbers = numbering != Numbering::None;
    const bool perRow = numbering == Numbering::Rows || numbering == Numbering::RowsAuto;
    const bool automatic = numbering == Numbering::RowsAuto || numbering == Numbering::WholeAuto;
    Node* const outerTag = rowTag;
    const bool outerNoTag = rowNoTag;
    if (numbers) {
        rowTag = nullptr;
        rowNoTag = false;
    }
    std::vector<Node*> tags;
    std::vector<std::vector<Node*>> rows;
    std::vector<std::uint8_t> hlines;
    std::vector<float> gaps;
    std::vector<Node*> row;
    std::uint8_t pendingLines = 0;
    bool rowStart = true;
    bool cut = false;
    const bool leadingOrd = arr->arrayKind == ArrayKind::Aligned;
    while (true) {
        skipSpace();
        if (rowStart) {
            while (true) {
                const auto cs = peekCs();
                if (cs != U"hline" && cs != U"hdashline")
                    break;
                readCs();
                skipSpace();
                if (pendingLines < 8)
                    ++pendingLines;
            }
            hlines.push_back(pendingLines);
            pendingLines = 0;
            rowStart = false;
        }
        unsigned stopped = 0;
        const Variant saved = variant;
        Node* cell = parseList(StopAmp | StopNewline | endStop | StopEnd, &stopped);
        variant = saved;
        if (leadingOrd && row.size() % 2 == 1)
            cell->flags |= kLeadingOrd;
        if (row.size() < kMaxColumns && rows.size() < kMaxRows) {
            row.push_back(cell);
        } else if (!cut) {
            cut = true;
            out->errors.push_back(QStringLiteral("array larger than %1 rows of %2 columns, cut")
                                      .arg(kMaxRows)
                                      .arg(kMaxColumns));
        }
        if (stopped == StopAmp) {
            ++pos;
            continue;
        }
        if (stopped == StopNewline) {
            readCs();
            if (peek() == '*')
                ++pos;
            float gap = 0;
            skipSpace();
            if (peek() == '[') {
                ++pos;
                readDimension(&gap, false);
                while (!atEnd() && s[pos] != ']')
                    ++pos;
                if (!atEnd())
                    ++pos;
            }
            if (!row.empty()) {
                rows.push_back(std::move(row));
                gaps.push_back(gap);
                if (perRow)
                    tags.push_back(takeRowTag(automatic));
            } else {
                hlines.pop_back();
            }
            row.clear();
            rowStart = true;
            continue;
        }
        if (!row.empty() || rows.empty()) {
            if (row.empty())
                row.push_back(makeList());
            rows.push_back(std::move(row));
            gaps.push_back(0);
        } else {
            hlines.pop_back();
        }
        break;
    }
    // A final \\ before the end leaves an empty last row: drop it, keeping its rules.
    if (rows.size() > 1 && rows.back().size() == 1 && rows.back()[0]->items.empty() &&
        !rows.back()[0]->sup && !rows.back()[0]->sub) {
        const std::uint8_t lines = hlines.back();
        rows.pop_back();
        hlines.pop_back();
        gaps.pop_back();
        hlines.push_back(lines);
        // A \tag written after that last \\ belongs to the line before.
        if (perRow && rowTag && !tags.empty() && tags.size() >= rows.size() && !tags.back())
            tags.back() = rowTag;
        rowTag = nullptr;
    } else {
        hlines.push_back(0);
        if (perRow)
            tags.push_back(takeRowTag(automatic));
    }
    if (numbering == Numbering::Whole || numbering == Numbering::WholeAuto) {
        tags.assign(rows.size(), nullptr);
        if (!tags.empty())
            tags.back() = takeRowTag(automatic);
    }
    if (numbers) {
        rowTag = outerTag;
        rowNoTag = outerNoTag;
        if (std::any_of(tags.begin(), tags.end(), [](Node* t) { return t != nullptr; })) {
            arr->c = makeList();
            arr->c->items.assign(tags.begin(), tags.end());
            arr->c->items.resize(rows.size(), nullptr);
        }
    }
    std::size_t cols = 1;
    for (const auto& r : rows)
        cols = std::max(cols, r.size());
    arr->iv = static_cast<std::int16_t>(cols);
    for (auto& r : rows) {
        for (std::size_t i = 0; i < cols; ++i)
            arr->items.push_back(i < r.size() ? r[i] : nullptr);
    }
    arr->hlines.assign(hlines.begin(), hlines.end());
    arr->rowGaps.assign(gaps.begin(), gaps.end());
}

ParseResult parse(std::u32string_view source, std::pmr::memory_resource* arena, int firstNumber) {
    ParseResult result;
    MacroTable macros;
    Parser p(source, arena, &result, 0);
    p.macros = &macros;
    p.nextNumber = firstNumber;
    result.root = p.parseTop();
    result.equationNumbers = p.nextNumber - firstNumber;
    return result;
}

} // namespace texmath::detail
