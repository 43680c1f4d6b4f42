#include "parser.h"

#include "parse/parser_core.h"

#include <texmath/texmath.h>

#include <QColor>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace texmath::detail {

namespace {

constexpr std::size_t kMaxColumns = 64;
constexpr std::size_t kMaxRows = 2000;

std::u32string_view u32(const char32_t* s) {
    return std::u32string_view(s);
}

} // namespace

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
    f->value = -1;
    if (st.overKind == Func::Choose) {
        f->value = 0;
        f->cp = '(';
        f->cp2 = ')';
    } else if (st.overKind == Func::Atop) {
        f->value = 0;
    } else if (st.overKind == Func::Brace || st.overKind == Func::Brack) {
        f->value = 0;
        f->cp = st.overKind == Func::Brace ? '{' : '[';
        f->cp2 = st.overKind == Func::Brace ? '}' : ']';
    } else if (st.overKind == Func::Above) {
        f->value = st.overThickness;
    }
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
                st.list->items.push_back(
                    error(s.substr(start, pos - start),
                          QStringLiteral("\\%1 without \\left").arg(toQString(name))));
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
                st.list->items.push_back(
                    error(s.substr(start, pos - start),
                          QStringLiteral("\\end{%1} without \\begin").arg(toQString(env))));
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

char32_t Parser::parseDelimiter(std::u32string_view command, bool* ok) {
    skipSpace();
    *ok = true;
    if (atEnd()) {
        *ok = false;
        out->errors.push_back(
            QStringLiteral("missing delimiter after \\%1").arg(toQString(command)));
        return 0;
    }
    const char32_t c = s[pos];
    if (c == '\\') {
        const std::size_t start = pos;
        const auto name = readCs();
        if (name == U"{" || name == U"}")
            return name[0];
        if (name == U"|")
            return 0x2016;
        const Command* cmd = lookup(name);
        if (cmd && cmd->kind == CmdKind::Symbol && isDelimiter(delimiterChar(cmd->cp)))
            return delimiterChar(cmd->cp); // \lt and \gt stand for angle brackets
        pos = start;
        *ok = false;
        out->errors.push_back(
            QStringLiteral("missing delimiter after \\%1").arg(toQString(command)));
        return 0;
    }
    if (c == '.') {
        ++pos;
        return 0;
    }
    if (!isDelimiter(delimiterChar(c))) {
        *ok = false;
        out->errors.push_back(
            QStringLiteral("missing delimiter after \\%1").arg(toQString(command)));
        return 0;
    }
    ++pos;
    return delimiterChar(c);
}

bool Parser::parseColor(const std::u32string& spec, const std::u32string& model, QRgb* rgb) {
    QString name = toQString(spec).trimmed();
    const QString m = toQString(model).trimmed();
    if (m.compare(QLatin1String("HTML"), Qt::CaseInsensitive) == 0 && !name.startsWith('#'))
        name.prepend('#');
    if (m.compare(QLatin1String("rgb"), Qt::CaseInsensitive) == 0 ||
        m.compare(QLatin1String("RGB"), Qt::CaseSensitive) == 0) {
        const QStringList parts = name.split(',');
        if (parts.size() != 3)
            return false;
        const double scale = m == QLatin1String("RGB") ? 1.0 : 255.0;
        int v[3];
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            v[i] =
                std::clamp(static_cast<int>(std::lround(parts[i].toDouble(&ok) * scale)), 0, 255);
            if (!ok)
                return false;
        }
        *rgb = qRgb(v[0], v[1], v[2]);
        return true;
    }
    if (name.isEmpty() || name.size() > 40)
        return false;
    if (!name.startsWith('#') && name.size() == 6 &&
        std::all_of(name.begin(), name.end(), [](QChar ch) { return isxdigit(ch.unicode()); }))
        name.prepend('#');
    QColor color = QColor::fromString(name);
    if (!color.isValid())
        color = QColor::fromString(name.toLower());
    if (!color.isValid())
        return false;
    *rgb = color.rgba();
    return true;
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
        const Command* cmd = lookup(peekCs());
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

// \def\name#1#2{body} (and \gdef, \edef, \xdef), \newcommand{\name}[2]{body}, with
// \newcommand{\name}[2][default]{body} making the first argument optional (\name[x]{y}
// or \name{y}); \providecommand leaves a command that exists as it is.
void Parser::define(Func f, std::u32string_view name, std::size_t start, ListState& st) {
    auto fail = [&] {
        st.list->items.push_back(
            error(s.substr(start, pos - start),
                  QStringLiteral("bad definition in \\%1").arg(toQString(name))));
    };
    skipSpace();
    bool braced = false;
    if (f == Func::NewCommand && peek() == '*')
        ++pos;
    skipSpace();
    if (f == Func::NewCommand && peek() == '{') {
        ++pos;
        skipSpace();
        braced = true;
    }
    if (peek() != '\\')
        return fail();
    const std::u32string macro(readCs());
    if (braced) {
        skipSpace();
        if (peek() != '}')
            return fail();
        ++pos;
    }
    int args = 0;
    bool optional = false;
    std::u32string defaultValue;
    if (f == Func::Define) {
        while (!atEnd() && peek() != '{') {
            if (peek() == '#' && pos + 1 < s.size() && s[pos + 1] >= '1' && s[pos + 1] <= '9') {
                args = std::max(args, static_cast<int>(s[pos + 1] - '0'));
                pos += 2;
            } else if (isSpace(peek())) {
                ++pos;
            } else {
                return fail();
            }
        }
    } else {
        skipSpace();
        if (peek() == '[') {
            ++pos;
            if (!atEnd() && s[pos] >= '0' && s[pos] <= '9')
                args = static_cast<int>(s[pos] - '0');
            while (!atEnd() && s[pos] != ']')
                ++pos;
            if (!atEnd())
                ++pos;
        }
        optional = args > 0 && readBracketed(&defaultValue);
    }
    std::u32string body;
    if (macro.empty() || !readRawGroup(&body))
        return fail();
    // \arraystretch counts as defined, as it is in LaTeX.
    if (name == U"providecommand" &&
        (macros->contains(macro) || lookup(macro) || macro == U"arraystretch"))
        return;
    macros->define(macro, {args, body, optional, defaultValue});
}

// The delimiter named by the text of a \genfrac argument ("(", "\\{", "\\langle", "").
char32_t Parser::delimiterFromText(const std::u32string& text) {
    std::u32string_view t(text);
    while (!t.empty() && isSpace(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && isSpace(t.back()))
        t.remove_suffix(1);
    if (t.empty() || t == U".")
        return 0;
    if (t.size() == 1)
        return isDelimiter(delimiterChar(t[0])) ? delimiterChar(t[0]) : 0;
    if (t.size() == 2 && t[0] == '\\' && (t[1] == '{' || t[1] == '}'))
        return t[1];
    if (t == U"\\|")
        return 0x2016;
    if (t[0] == '\\') {
        const Command* c = lookup(t.substr(1));
        if (c && c->kind == CmdKind::Symbol && isDelimiter(c->cp))
            return c->cp;
    }
    return 0;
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
    const Command* cmd = lookup(name);
    if (!cmd) {
        if (name.empty()) {
            items.push_back(error(U"\\", QStringLiteral("lone backslash")));
            return;
        }
        items.push_back(error(s.substr(start, pos - start),
                              QStringLiteral("unknown command \\%1").arg(toQString(name))));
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
        Node* n = makeText(u32(reinterpret_cast<const char32_t*>(U"")), Variant::Rm);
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
    case CmdKind::Accent:
    case CmdKind::UnderAccent: {
        Node* n = make(NK::Accent);
        n->cp = cmd->cp;
        n->iv = cmd->arg;
        if (cmd->kind == CmdKind::UnderAccent)
            n->flags |= kUnder;
        n->a = parseArgument(name);
        items.push_back(n);
        return;
    }
    case CmdKind::Space:
        items.push_back(makeSpace(cmd->arg / 18.0f));
        return;
    case CmdKind::Style: {
        Node* n = make(NK::StyleChange);
        n->iv = cmd->arg;
        items.push_back(n);
        return;
    }
    case CmdKind::MathFont: {
        const Variant saved = variant;
        variant = static_cast<Variant>(cmd->arg);
        Node* arg = parseArgument(name);
        variant = saved;
        if (arg->kind != NK::List) {
            Node* wrap = makeList();
            wrap->items.push_back(arg);
            arg = wrap;
        }
        items.push_back(arg);
        return;
    }
    case CmdKind::OldFont:
        variant = static_cast<Variant>(cmd->arg);
        return;
    case CmdKind::TextFont:
        items.push_back(parseTextArgument(static_cast<Variant>(cmd->arg), name));
        return;
    case CmdKind::Big: {
        bool ok = false;
        const char32_t d = parseDelimiter(name, &ok);
        if (!ok) {
            items.push_back(error(s.substr(start, pos - start), out->errors.back()));
            out->errors.pop_back();
            return;
        }
        Node* n = make(NK::BigDelim);
        n->cp = d;
        n->iv = cmd->arg;
        n->cls = cmd->cls;
        if (n->cls == Cls::Ord) {
            const Cls dc = classOfChar(d);
            if (dc == Cls::Open || dc == Cls::Close)
                n->cls = dc;
        }
        items.push_back(n);
        return;
    }
    case CmdKind::Func:
        handleFunc(static_cast<Func>(cmd->arg), *cmd, name, start, st);
        return;
    case CmdKind::Macro: {
        std::u32string body;
        for (const char* p = cmd->text; *p; ++p)
            body.push_back(static_cast<unsigned char>(*p));
        expandMacro(name, start, cmd->arg, body, st);
        return;
    }
    case CmdKind::Size: {
        Node* n = make(NK::SizeChange);
        n->value = cmd->arg / 100.0f;
        items.push_back(n);
        return;
    }
    case CmdKind::Ignore:
        return;
    case CmdKind::IgnoreArg: {
        std::u32string dummy;
        readRawGroup(&dummy);
        return;
    }
    }
}

void Parser::handleFunc(Func f, const Command& cmd, std::u32string_view name, std::size_t start,
                        ListState& st) {
    auto& items = st.list->items;
    switch (f) {
    case Func::Frac:
    case Func::DFrac:
    case Func::TFrac:
    case Func::CFrac:
    case Func::Binom:
    case Func::DBinom:
    case Func::TBinom: {
        Node* n = make(NK::Frac);
        n->a = parseArgument(name);
        n->b = parseArgument(name);
        n->value = -1;
        if (f == Func::DFrac || f == Func::CFrac || f == Func::DBinom)
            n->iv = 1;
        else if (f == Func::TFrac || f == Func::TBinom)
            n->iv = 2;
        if (f == Func::Binom || f == Func::DBinom || f == Func::TBinom) {
            n->value = 0;
            n->cp = '(';
            n->cp2 = ')';
        }
        items.push_back(n);
        return;
    }
    case Func::Over:
    case Func::Choose:
    case Func::Atop:
    case Func::Above:
    case Func::Brace:
    case Func::Brack: {
        if (f == Func::Above) {
            float em = 0;
            bool empty = false;
            skipSpace();
            if (peek() == '{')
                readDimensionGroup(&em, &empty);
            else if (!readDimension(&em, false))
                em = 0;
            st.overThickness = std::max(0.0f, em);
        }
        if (st.overNum) {
            items.push_back(error(s.substr(start, pos - start),
                                  QStringLiteral("ambiguous \\%1").arg(toQString(name))));
            return;
        }
        Node* num = makeList();
        num->items.swap(st.list->items);
        st.overNum = num;
        st.overKind = f;
        return;
    }
    case Func::Sqrt: {
        Node* n = make(NK::Radical);
        n->b = parseOptional();
        n->a = parseArgument(name);
        items.push_back(n);
        return;
    }
    case Func::Left: {
        if (depth >= kMaxNesting) {
            // Skip to the matching \right and its delimiter.
            int level = 1;
            while (pos < s.size() && level > 0) {
                if (s[pos] == '\\') {
                    const auto cs = readCs();
                    if (cs == U"left")
                        ++level;
                    else if (cs == U"right")
                        --level;
                } else {
                    ++pos;
                }
            }
            bool ok;
            parseDelimiter(name, &ok);
            items.push_back(tooDeep());
            return;
        }
        ++depth;
        Node* n = make(NK::LeftRight);
        bool ok = false;
        n->text.push_back(parseDelimiter(name, &ok));
        if (!ok)
            items.push_back(error(s.substr(start, pos - start), out->errors.back()));
        if (!ok)
            out->errors.pop_back();
        while (true) {
            unsigned stopped = 0;
            const Variant saved = variant;
            Node* body = parseList(StopRight | StopMiddle | StopBrace, &stopped);
            variant = saved;
            n->items.push_back(body);
            if (stopped == StopMiddle || stopped == StopRight) {
                const std::size_t at = pos;
                const auto cs = readCs();
                n->text.push_back(parseDelimiter(cs, &ok));
                if (!ok) {
                    body->items.push_back(error(s.substr(at, pos - at), out->errors.back()));
                    out->errors.pop_back();
                }
                if (stopped == StopRight)
                    break;
            } else {
                n->text.push_back(0);
                body->items.push_back(error(U"\\right", QStringLiteral("missing \\right")));
                break;
            }
        }
        --depth;
        n->cls = Cls::Inner;
        items.push_back(n);
        return;
    }
    case Func::Right:
    case Func::Middle:
    case Func::End:
    case Func::Newline:
        return; // handled in parseList
    case Func::Begin: {
        std::u32string env;
        if (!readRawGroup(&env)) {
            items.push_back(
                error(s.substr(start, pos - start), QStringLiteral("missing environment name")));
            return;
        }
        items.push_back(parseEnvironment(env, start));
        return;
    }
    case Func::OperatorName: {
        bool star = false;
        if (peek() == '*') {
            ++pos;
            star = true;
        }
        const Variant saved = variant;
        variant = Variant::Rm;
        Node* arg = parseArgument(name);
        variant = saved;
        Node* n = makeList();
        n->items.push_back(arg);
        n->cls = Cls::Op;
        n->iv = star ? 1 : 0;
        items.push_back(n);
        return;
    }
    case Func::MathClass: {
        Node* arg = parseArgument(name);
        Node* n = makeList();
        n->items.push_back(arg);
        n->cls = cmd.cls;
        n->iv = cmd.cls == Cls::Op ? 1 : 0;
        items.push_back(n);
        return;
    }
    case Func::Color:
    case Func::TextColor:
    case Func::ColorBox: {
        std::u32string model;
        skipSpace();
        if (peek() == '[') {
            ++pos;
            while (!atEnd() && s[pos] != ']')
                model.push_back(s[pos++]);
            if (!atEnd())
                ++pos;
        }
        std::u32string spec;
        const bool read = readRawGroup(&spec);
        QRgb rgb = 0;
        const bool ok = read && parseColor(spec, model, &rgb);
        if (!ok)
            items.push_back(error(s.substr(start, pos - start),
                                  QStringLiteral("unknown colour %1").arg(toQString(spec))));
        if (f == Func::Color) {
            if (ok) {
                Node* n = make(NK::ColorChange);
                n->color = rgb;
                items.push_back(n);
            }
            return;
        }
        if (f == Func::ColorBox) {
            Node* n = make(NK::Boxed);
            n->a = parseTextArgument(Variant::Rm, name);
            n->flags |= kColorBox;
            n->color = ok ? rgb : 0;
            items.push_back(n);
            return;
        }
        Node* arg = parseArgument(name);
        Node* wrap = makeList();
        wrap->flags |= kTransparent;
        if (ok) {
            Node* n = make(NK::ColorChange);
            n->color = rgb;
            wrap->items.push_back(n);
        }
        if (arg->kind == NK::List && !(arg->flags & kTextMode) && arg->cls == Cls::Ord &&
            !arg->sup && !arg->sub) {
            for (Node* item : arg->items)
                wrap->items.push_back(item);
        } else {
            wrap->items.push_back(arg);
        }
        items.push_back(wrap);
        return;
    }
    case Func::Boxed:
    case Func::FBox: {
        Node* n = make(NK::Boxed);
        n->a = f == Func::Boxed ? parseArgument(name) : parseTextArgument(Variant::Rm, name);
        items.push_back(n);
        return;
    }
    case Func::Cancel:
    case Func::BCancel:
    case Func::XCancel: {
        Node* n = make(NK::Cancel);
        n->a = parseArgument(name);
        n->iv = cmd.cp               ? static_cast<std::int16_t>(cmd.cp)
                : f == Func::Cancel  ? 0
                : f == Func::BCancel ? 1
                                     : 2;
        items.push_back(n);
        return;
    }
    case Func::Not: {
        Node* arg = parseArgument(name);
        if (arg->kind == NK::Symbol && negated(arg->cp)) {
            arg->cp = negated(arg->cp);
            items.push_back(arg);
            return;
        }
        Node* n = make(NK::NotOverlay);
        n->a = arg;
        n->cls = arg->kind == NK::Symbol ? arg->cls : Cls::Rel;
        items.push_back(n);
        return;
    }
    case Func::Pmod:
    case Func::Pod:
    case Func::Mod:
    case Func::Bmod: {
        Node* wrap = makeList();
        wrap->flags |= kTransparent;
        if (f == Func::Bmod) {
            Node* n = makeText(U"mod", Variant::Rm);
            n->cls = Cls::Bin;
            wrap->items.push_back(n);
            items.push_back(wrap);
            return;
        }
        Node* arg = parseArgument(name);
        wrap->items.push_back(makeSpace(1.0f));
        if (f != Func::Mod)
            wrap->items.push_back(makeSymbol('(', Cls::Open));
        if (f != Func::Pod) {
            wrap->items.push_back(makeText(U"mod", Variant::Rm));
            wrap->items.push_back(makeSpace(6.0f / 18));
        }
        wrap->items.push_back(arg);
        if (f != Func::Mod)
            wrap->items.push_back(makeSymbol(')', Cls::Close));
        items.push_back(wrap);
        return;
    }
    case Func::Tag: {
        bool star = false;
        if (peek() == '*') {
            ++pos;
            star = true;
        }
        Node* tag = tagText(parseTextArgument(Variant::Rm, name), !star);
        if (rowTag) {
            items.push_back(error(s.substr(start, pos - start),
                                  QStringLiteral("more than one \\tag on a line")));
            return;
        }
        rowTag = tag;
        return;
    }
    case Func::NoTag:
        rowNoTag = true;
        return;
    case Func::Limits:
    case Func::NoLimits:
    case Func::DisplayLimits:
        if (!items.empty()) {
            Node* last = items.back();
            last->limits = f == Func::Limits ? 1 : f == Func::NoLimits ? 2 : 0;
        }
        return;
    case Func::Ce:
    case Func::Pu: {
        std::u32string raw;
        if (!readRawGroup(&raw)) {
            items.push_back(missingArgument(name));
            return;
        }
        const std::u32string tex = chemToTex(raw, f == Func::Pu);
        Node* n = subParse(tex);
        items.push_back(n);
        return;
    }
    case Func::Phantom:
    case Func::HPhantom:
    case Func::VPhantom:
    case Func::Smash: {
        Node* n = make(NK::Phantom);
        if (f == Func::Smash && peek() == '[') {
            while (!atEnd() && s[pos] != ']')
                ++pos;
            if (!atEnd())
                ++pos;
        }
        n->a = parseArgument(name);
        n->iv = f == Func::Phantom ? 0 : f == Func::HPhantom ? 1 : f == Func::VPhantom ? 2 : 3;
        items.push_back(n);
        return;
    }
    case Func::Overset:
    case Func::Underset:
    case Func::Stackrel: {
        Node* n = make(NK::OverUnder);
        Node* script = parseArgument(name);
        n->a = parseArgument(name);
        if (f == Func::Underset)
            n->c = script;
        else
            n->b = script;
        Node* base = n->a;
        while (base->kind == NK::List && base->items.size() == 1 && !base->sup && !base->sub &&
               base->cls == Cls::Ord)
            base = base->items.front();
        n->cls = f == Func::Stackrel ? Cls::Rel : (base->kind == NK::Symbol ? base->cls : Cls::Ord);
        if (n->cls == Cls::Op)
            n->cls = Cls::Ord;
        items.push_back(n);
        return;
    }
    case Func::XArrow: {
        Node* n = make(NK::XArrow);
        n->cp = cmd.cp;
        n->cls = Cls::Rel;
        n->c = parseOptional();
        n->b = parseArgument(name);
        items.push_back(n);
        return;
    }
    case Func::OverBrace:
    case Func::UnderBrace: {
        Node* n = make(NK::Brace);
        n->cp = cmd.cp;
        n->a = parseArgument(name);
        n->cls = Cls::Op;
        n->iv = 1;
        n->limits = 1;
        if (f == Func::UnderBrace)
            n->flags |= kUnder;
        items.push_back(n);
        return;
    }
    case Func::Overline:
    case Func::Underline: {
        Node* n = make(NK::Bar);
        n->a = parseArgument(name);
        n->iv = f == Func::Overline ? 0 : 1;
        items.push_back(n);
        return;
    }
    case Func::Hspace:
    case Func::Kern:
    case Func::MKern: {
        float em = 0;
        bool braced = false;
        skipSpace();
        if (f == Func::Hspace && peek() == '*')
            ++pos;
        skipSpace();
        if (peek() == '{') {
            ++pos;
            braced = true;
        }
        const bool ok = readDimension(&em, f == Func::MKern);
        if (braced) {
            skipSpace();
            if (peek() == '}')
                ++pos;
        }
        if (!ok) {
            items.push_back(
                error(s.substr(start, pos - start),
                      QStringLiteral("missing or bad dimension for \\%1").arg(toQString(name))));
            return;
        }
        items.push_back(makeSpace(em));
        return;
    }
    case Func::Substack: {
        skipSpace();
        if (peek() != '{') {
            items.push_back(missingArgument(name));
            return;
        }
        ++pos;
        Node* arr = make(NK::Array);
        arr->arrayKind = ArrayKind::Substack;
        if (depth >= kMaxNesting) {
            skipGroupRest();
            items.push_back(tooDeep());
            return;
        }
        ++depth;
        parseArrayBody(arr, StopBrace);
        --depth;
        if (peek() == '}')
            ++pos;
        items.push_back(arr);
        return;
    }
    case Func::Hline:
        return;
    case Func::Ensuremath:
        items.push_back(parseArgument(name));
        return;
    case Func::Prescripts: {
        Node* n = make(NK::Prescripts);
        n->b = parseArgument(name);
        n->c = parseArgument(name);
        n->a = parseArgument(name);
        items.push_back(n);
        return;
    }
    case Func::Dots:
        return;
    case Func::Rule: {
        float raise = 0, w = 0, h = 0;
        bool empty = false;
        skipSpace();
        if (peek() == '[') {
            ++pos;
            readDimension(&raise, false);
            while (!atEnd() && s[pos] != ']')
                ++pos;
            if (!atEnd())
                ++pos;
        }
        if (!readDimensionGroup(&w, &empty) || !readDimensionGroup(&h, &empty)) {
            items.push_back(error(s.substr(start, pos - start),
                                  QStringLiteral("missing or bad dimension for \\rule")));
            return;
        }
        Node* n = make(NK::RuleBox);
        n->rowGaps.assign({std::max(0.0f, w), std::max(0.0f, h), raise});
        items.push_back(n);
        return;
    }
    case Func::Lap:
    case Func::MathLap: {
        Node* n = make(NK::Lap);
        n->iv = cmd.cp;
        n->a = f == Func::Lap ? parseTextArgument(Variant::Rm, name) : parseArgument(name);
        items.push_back(n);
        return;
    }
    case Func::GenFrac: {
        std::u32string left, right, style;
        readRawGroup(&left);
        readRawGroup(&right);
        float em = 0;
        bool empty = true;
        readDimensionGroup(&em, &empty);
        readRawGroup(&style);
        Node* n = make(NK::Frac);
        n->cp = delimiterFromText(left);
        n->cp2 = delimiterFromText(right);
        n->value = empty ? -1 : std::max(0.0f, em);
        n->a = parseArgument(name);
        n->b = parseArgument(name);
        const int level =
            style.size() == 1 && style[0] >= '0' && style[0] <= '3' ? int(style[0] - '0') : -1;
        if (level == 0)
            n->iv = 1;
        else if (level == 1)
            n->iv = 2;
        if (level >= 2) {
            Node* wrap = makeList();
            Node* sc = make(NK::StyleChange);
            sc->iv = static_cast<std::int16_t>(level);
            wrap->items.push_back(sc);
            wrap->items.push_back(n);
            items.push_back(wrap);
            return;
        }
        items.push_back(n);
        return;
    }
    case Func::MathChoice: {
        Node* n = make(NK::Choice);
        for (int i = 0; i < 4; ++i)
            n->items.push_back(parseArgument(name));
        items.push_back(n);
        return;
    }
    case Func::RaiseBox: {
        float em = 0;
        bool empty = false;
        if (!readDimensionGroup(&em, &empty)) {
            items.push_back(error(s.substr(start, pos - start),
                                  QStringLiteral("missing or bad dimension for \\raisebox")));
            return;
        }
        Node* n = make(NK::Raise);
        n->value = em;
        n->a = parseTextArgument(Variant::Rm, name);
        items.push_back(n);
        return;
    }
    case Func::Phase:
    case Func::Angl:
    case Func::LineSegment: {
        Node* n = make(NK::Decor);
        n->iv = f == Func::Phase ? 0 : f == Func::Angl ? 1 : 2 + cmd.cp;
        n->a = parseArgument(name);
        items.push_back(n);
        return;
    }
    case Func::Verb: {
        const bool star = peek() == '*';
        if (star)
            ++pos;
        if (atEnd()) {
            items.push_back(missingArgument(name));
            return;
        }
        const char32_t delim = s[pos++];
        const std::size_t from = pos;
        while (!atEnd() && s[pos] != delim)
            ++pos;
        std::u32string text(s.substr(from, pos - from));
        if (!atEnd())
            ++pos;
        for (char32_t& c : text)
            if (c == ' ')
                c = star ? 0x2423 : 0xA0;
        Node* list = makeList();
        list->flags |= kTextMode;
        list->items.push_back(makeText(text, Variant::Tt));
        items.push_back(list);
        return;
    }
    case Func::FColorBox: {
        std::u32string frame, fill;
        QRgb frameRgb = 0, fillRgb = 0;
        const bool ok = readRawGroup(&frame) && readRawGroup(&fill) &&
                        parseColor(frame, {}, &frameRgb) && parseColor(fill, {}, &fillRgb);
        if (!ok)
            items.push_back(
                error(s.substr(start, pos - start),
                      QStringLiteral("unknown colour %1").arg(toQString(ok ? fill : frame))));
        Node* n = make(NK::Boxed);
        n->a = parseTextArgument(Variant::Rm, name);
        n->flags |= kColorBox | kFramed;
        n->color = fillRgb;
        n->cp2 = frameRgb;
        items.push_back(n);
        return;
    }
    case Func::Char: {
        skipSpace();
        int base = 10;
        if (peek() == '"') {
            base = 16;
            ++pos;
        } else if (peek() == '\'') {
            base = 8;
            ++pos;
        } else if (peek() == '`') {
            ++pos;
            if (peek() == '\\')
                ++pos;
            if (atEnd()) {
                items.push_back(missingArgument(name));
                return;
            }
            const char32_t c = s[pos++];
            items.push_back(makeSymbol(mapVariant(mathChar(c), variant), classOfChar(c)));
            return;
        }
        std::uint32_t value = 0;
        bool digits = false;
        while (!atEnd()) {
            const char32_t c = s[pos];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = int(c - '0');
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = int(c - 'a' + 10);
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = int(c - 'A' + 10);
            if (d < 0 || d >= base)
                break;
            value = std::min<std::uint32_t>(value * base + d, 0x110000);
            digits = true;
            ++pos;
        }
        if (!digits || value >= 0x110000 || (value >= 0xD800 && value < 0xE000) || value < 32) {
            items.push_back(error(s.substr(start, pos - start), QStringLiteral("bad \\char")));
            return;
        }
        items.push_back(makeSymbol(value, classOfChar(value)));
        return;
    }
    case Func::TextCircled: {
        std::u32string arg;
        if (!readMacroArgument(&arg) || arg.empty()) {
            items.push_back(missingArgument(name));
            return;
        }
        const char32_t c = arg[0];
        char32_t circled = 0x25EF; // a large circle for what Unicode has no circled form of
        if (c >= 'a' && c <= 'z')
            circled = 0x24D0 + (c - 'a');
        else if (c >= 'A' && c <= 'Z')
            circled = 0x24B6 + (c - 'A');
        else if (c >= '1' && c <= '9')
            circled = 0x2460 + (c - '1');
        else if (c == '0')
            circled = 0x24EA;
        items.push_back(makeSymbol(circled, Cls::Ord));
        return;
    }
    case Func::VCenter: {
        Node* n = make(NK::Raise);
        n->iv = 1;
        n->a = parseArgument(name);
        items.push_back(n);
        return;
    }
    case Func::Define:
    case Func::NewCommand:
        define(f, name, start, st);
        return;
    case Func::Braket:
    case Func::SetBuilder: {
        std::u32string arg;
        if (!readRawGroup(&arg)) {
            items.push_back(missingArgument(name));
            return;
        }
        // The bars of the argument become \middle| (all of them in \Braket, the
        // first one in \Set) or \mid (\set).
        std::u32string inner;
        bool replaced = false;
        int level = 0;
        for (std::size_t i = 0; i < arg.size(); ++i) {
            const char32_t c = arg[i];
            if (c == '\\' && i + 1 < arg.size()) {
                inner.push_back(c);
                inner.push_back(arg[++i]);
                continue;
            }
            if (c == '{')
                ++level;
            else if (c == '}')
                --level;
            if (c == '|' && level == 0 && (f == Func::Braket || !replaced)) {
                replaced = true;
                inner += f == Func::Braket ? U"\\,\\middle|\\,"
                         : cmd.cp          ? U"\\;\\middle|\\;"
                                           : U"\\mid ";
                continue;
            }
            inner.push_back(c);
        }
        const std::u32string tex = f == Func::Braket
                                       ? U"\\left\\langle " + inner + U"\\right\\rangle "
                                   : cmd.cp ? U"\\left\\{ " + inner + U"\\right\\} "
                                            : U"\\{" + inner + U"\\}";
        if (!macros->charge(tex.size())) {
            items.push_back(
                error(s.substr(start, pos - start), QStringLiteral("macro expansion too long")));
            return;
        }
        appendParsed(tex, st);
        return;
    }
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
        wrap->items.push_back(error(s.substr(start, pos - start),
                                    QStringLiteral("unknown environment %1").arg(toQString(name))));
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
            wrap->items.push_back(
                error(s.substr(at, pos - at), QStringLiteral("\\begin{%1} ended by \\end{%2}")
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
