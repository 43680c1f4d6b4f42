// The parser core: lists of atoms and what ends them, groups, arguments,
// scripts and primes, the atoms of the symbol table, and the dispatch of every
// other command to its handler (macros, command families).
#include "parser.h"

#include "parse/parser_core.h"

#include <texmath/texmath.h>

#include <algorithm>

namespace texmath::detail {

// Records the message in the result and returns a node for the caller to place where the fault is,
// so parsing goes on after it. The shown source is copied into the node.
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
        // Cut before anything is read, so the limit bounds all later work on the formula itself.
        s = s.substr(0, kMaxSourceLength);
        out->errors.push_back(
            QStringLiteral("formula too long, cut after %1 characters").arg(kMaxSourceLength));
    }
    Node* arr = make(NK::Array);
    arr->arrayKind = ArrayKind::Aligned;
    parseArrayBody(arr, 0, Numbering::Rows);
    // At least 1, as an empty formula may leave the count at 0 and the next line divides by it.
    // Six cells in 2 columns make 3 rows.
    const int cols = std::max<int>(1, arr->iv);
    const std::size_t rows = arr->items.size() / cols;
    if (rows <= 1 && cols == 1 && arr->hlines.size() <= 2 &&
        std::all_of(arr->hlines.begin(), arr->hlines.end(), [](auto h) { return h == 0; })) {
        Node* root = arr->items.empty() ? makeList() : arr->items.front();
        // The array node is dropped in this case, so its tag has to move to the result.
        if (arr->c && !arr->c->items.empty())
            out->tag = arr->c->items.front();
        // A cell may be null; the caller gets an empty list instead.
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
    // After an infix command st.list holds only what came after it. For a \over b the numerator is
    // the list with a and the denominator the one with b; both go into one fraction, wrapped so
    // that the result is still a list.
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

// Reads atoms until one of the tokens in the bit set `stops` or the end of the source. The stop
// token stays at the cursor, and the caller consumes it after looking at `stopped`. The end of the
// source stops the list even when it is not asked for, so a caller waiting for a closer must check
// for StopEnd. A token that could end some other list is dropped or becomes an error node here,
// and the loop goes on.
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
        // When no option is being read, ] falls through and becomes an ordinary symbol.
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
            // An atom that already has a superscript is not returned, so the primes never mix with
            // an earlier one.
            Node* base = lastAtom(st, true);
            if (!base->sup)
                base->sup = makeList();
            int primes = 0;
            while (peek() == '\'') {
                ++pos;
                ++primes;
            }
            // Split into glyphs of at most three: five primes give U+2034 and then U+2033.
            while (primes > 0) {
                const int k = std::min(primes, 3);
                base->sup->items.push_back(makeSymbol(k == 1   ? 0x2032
                                                      : k == 2 ? 0x2033
                                                               : 0x2034,
                                                      Cls::Ord));
                primes -= k;
            }
            skipSpace();
            // In f'^2 the 2 joins the list of the primes. Left to the next round, it would find
            // the superscript taken and land on an empty atom.
            if (peek() == '^') {
                ++pos;
                base->sup->items.push_back(parseArgument(U"^"));
            }
            continue;
        }
        if (c == '\\') {
            // Kept so that a command that ends the list can be put back for the caller, and so
            // that an error can show the whole command.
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
                    // Read only to get past it; whatever is left before the ] is skipped, also
                    // when no dimension was found.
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
                // The delimiter is read before the error is made, so that since(start) includes
                // it.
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
                // Shares its stop with the closing brace, so either of the two ends a group,
                // however it was opened. parseGroupBody looks at the cursor to see which one it
                // has to consume.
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
                // Takes the name along, so that it appears in the message and not as loose letters
                // in the formula.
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
            // A tie is a fixed space of 6/18, a third of an em.
            st.list->items.push_back(makeSpace(6.0f / 18));
            continue;
        }
        if (c == '#') {
            st.list->items.push_back(error(U"#", QStringLiteral("misplaced #")));
            continue;
        }
        if (c < 32 || c == 0x7f)
            continue;
        // The class comes from the character as written; the next two lines may replace it by
        // another code point.
        const Cls cls = classOfChar(c);
        char32_t cp = mathChar(c);
        cp = mapVariant(cp, variant);
        st.list->items.push_back(makeSymbol(cp, cls));
    }
    return finishList(st);
}

// Finds the atom a script belongs to. Spaces, style and colour changes and transparent nodes
// cannot carry one, and neither can an atom whose script on that side is taken; an empty list is
// then added as the base. So x_1^2 puts both scripts on x, while in x^a^b the b hangs on an empty
// atom after x.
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

// The base is settled first and the argument is parsed apart from the list. If the argument is
// missing, its error node takes the place of the script.
void Parser::attachScript(ListState& st, bool super) {
    Node* base = lastAtom(st, super);
    Node* arg = parseArgument(super ? U"^" : U"_");
    if (super)
        base->sup = arg;
    else
        base->sub = arg;
}

// The opener is already consumed. Depth is counted up around the nested list, which bounds the
// recursion, and the variant is restored, so a font change inside ends with the group.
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
        // The closer is still at the cursor: one character for a brace, a whole control sequence
        // for \endgroup.
        if (peek() == '}')
            ++pos;
        else
            readCs(); // \endgroup
    } else {
        // The source ended first: the error goes in front of the contents, which are kept.
        Node* wrap = makeList();
        wrap->items.push_back(error(U"{", QStringLiteral("missing }")));
        wrap->items.push_back(list);
        return wrap;
    }
    return list;
}

// Takes a {group} or a single token. Where the next token cannot be an argument it is reported as
// missing and left at the cursor, because it may be what the list around is waiting for, like the
// } in {x^}.
Node* Parser::parseArgument(std::u32string_view command) {
    skipSpace();
    if (atEnd())
        return missingArgument(command);
    const char32_t c = s[pos];
    if (c == '{') {
        ++pos;
        if (textArgs) {
            // Off while the text is read, because textCommand switches it on again for just the
            // commands that need it.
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
        // These end a line or a list, so they are only looked at and stay for the parseList that
        // stops at them.
        const auto name = peekCs();
        if (name == U"\\" || name == U"right" || name == U"middle" || name == U"end" ||
            name == U"cr")
            return missingArgument(command);
        // Commands can nest through their arguments without any braces, so each one taken as an
        // argument counts as a level too. At the limit its name is consumed, so that the parser
        // still moves forward.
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
        // A single node is returned bare; none or several come back as a list.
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
        // Not nested aware: at the limit the option is dropped up to the first ].
        while (!atEnd() && s[pos] != ']')
            ++pos;
        if (!atEnd())
            ++pos;
        return tooDeep();
    }
    ++depth;
    unsigned stopped = 0;
    // Stopping at } as well keeps an unclosed option from swallowing the end of the group around
    // it. The brace is not consumed, and the error is added after what was read.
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
    // One level deeper, so macros that expand to themselves reach the nesting limit. Macro table,
    // result and arena are shared, and the variant carries over.
    Parser sub(tex, mr, out, depth + 1);
    sub.macros = macros;
    sub.variant = variant;
    Node* n = sub.parseInline();
    // A tag set inside the expansion counts for the current row, unless the row has one already.
    if (!rowTag)
        rowTag = sub.rowTag;
    return n;
}

// Whether the next token is a binary operator, a relation or an integral:
// amsmath centres \dots before those and sets them low otherwise.
bool Parser::nextIsOperator() {
    // Looks ahead only: the cursor is put back, and at the end of the source the answer is false.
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
        // The direction of the dots: 0 vertical, 1 falling, 2 rising.
        n->iv = cp == 0x22EE ? 0 : cp == 0x22F1 ? 1 : 2;
        n->cls = cp == 0x22EE ? Cls::Ord : Cls::Inner;
        return n;
    }
    if (cp != 0x2026 && cp != 0x22EF)
        return nullptr;
    // Only \dots depends on what follows; the other names keep the height their code point gives.
    if (name == U"dots")
        cp = nextIsOperator() ? 0x22EF : 0x2026;
    Node* n = makeList();
    n->cls = Cls::Inner;
    for (int i = 0; i < 3; ++i)
        n->items.push_back(makeSymbol(cp == 0x2026 ? '.' : 0x22C5, Cls::Punct));
    return n;
}

// Parses TeX made up by the parser (expansions) into the current list, its
// atoms side by side with the others so that spacing and scripts work as written.
void Parser::appendParsed(const std::u32string& tex, ListState& st) {
    Node* n = subParse(tex);
    // Only a plain list may be dissolved. Scripts, another class or these flags belong to the list
    // as a whole and would be lost with it. If a macro gives a+b and ^2 follows, the atoms now
    // stand in the current list and the 2 goes to b.
    if (n->kind == NK::List && !n->sup && !n->sub && n->cls == Cls::Ord &&
        !(n->flags & (kTextMode | kLeadingOrd))) {
        for (Node* item : n->items)
            st.list->items.push_back(item);
    } else {
        st.list->items.push_back(n);
    }
}

// Macros of the formula are looked up before the built-in table, which lets a formula redefine a
// built-in command. The result is added to st, errors included.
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
        // readCs gives an empty name only when the backslash is the last character of the source.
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
        // Relations and the other classes keep their code point whatever the variant.
        if (cmd->cls == Cls::Ord || cmd->cls == Cls::Bin)
            cp = mapVariant(cp, variant == Variant::Normal ? Variant::Normal : variant);
        if (name == U"iff" || name == U"implies" || name == U"impliedby") {
            // These arrows get 5/18 em on both sides as nodes of their own.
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
        // 1 for arg 0 and 0 for the rest, among them the integrals, which nextIsOperator knows by
        // arg 1.
        n->iv = cmd->arg == 0 ? 1 : 0;
        items.push_back(n);
        return;
    }
    case CmdKind::OpName: {
        Node* n = makeText(U"", Variant::Rm);
        // Characters are added to the node directly and so are not mapped to a variant. Any
        // sequence starting with E2 becomes the thin space, so a name with another such character
        // needs a real UTF-8 decoder here.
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
        // One byte gives one character, so the bodies of built-in macros have to be plain ASCII.
        for (const char* p = cmd->text; *p; ++p)
            body.push_back(static_cast<unsigned char>(*p));
        expandMacro(name, start, cmd->arg, body, st);
        return;
    }
    case CmdKind::Ignore:
        return;
    }
}

// The nodes are allocated from the arena, so it must outlive the result. The macro table lives for
// this one call, and definitions do not reach the next formula.
ParseResult parse(std::u32string_view source, std::pmr::memory_resource* arena, int firstNumber) {
    ParseResult result;
    MacroTable macros;
    Parser p(source, arena, &result, 0);
    // Has to be set before parsing: the pointer starts as null and handleCommand follows it
    // without a test.
    p.macros = &macros;
    p.nextNumber = firstNumber;
    result.root = p.parseTop();
    // The numbers used up: starting at 5 and ending with 8 as the next one makes 3.
    result.equationNumbers = p.nextNumber - firstNumber;
    return result;
}

} // namespace texmath::detail
