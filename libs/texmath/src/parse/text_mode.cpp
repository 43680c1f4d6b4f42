// Text mode: the argument of \text and its kin, where blanks count, letters are
// upright, -- and `` are typographic dashes and quotes, and only some commands work.
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

std::u32string_view u32(const char32_t* s) {
    return std::u32string_view(s);
}

} // namespace

// A braced argument goes to parseTextBody, a single character becomes a text node, and a command
// is left to parseArgument. A closing brace is reported as a missing argument but not consumed,
// since it belongs to the group around.
Node* Parser::parseTextArgument(Variant v, std::u32string_view command) {
    skipSpace();
    if (peek() != '{') {
        if (atEnd() || peek() == '}')
            return missingArgument(command);
        // A single character or command as argument.
        Node* list = makeList();
        list->flags |= kTextMode;
        if (peek() == '\\') {
            return parseArgument(command);
        }
        list->items.push_back(makeText(s.substr(pos, 1), v));
        ++pos;
        return list;
    }
    ++pos;
    return parseTextBody(v, true);
}

// Collects plain characters in `run` and turns them into one text node whenever something else has
// to be added, so the nodes stay in source order. With `braced` the opening brace is already
// consumed and the closing one is consumed here; without it a } ends the text and is left in
// place.
Node* Parser::parseTextBody(Variant v, bool braced) {
    Node* list = makeList();
    list->flags |= kTextMode;
    if (depth >= kMaxNesting) {
        // The group is passed over unread, so the caller goes on behind it and the recursion ends
        // here.
        skipGroupRest();
        list->items.push_back(tooDeep());
        return list;
    }
    ++depth;
    std::pmr::u32string run(mr);
    auto flush = [&] {
        if (!run.empty()) {
            list->items.push_back(makeText(std::u32string_view(run.data(), run.size()), v));
            run.clear();
        }
    };
    bool closed = !braced;
    while (pos < s.size()) {
        const char32_t c = s[pos];
        if (c == '}') {
            if (braced) {
                ++pos;
                closed = true;
            }
            break;
        }
        if (c == '{') {
            ++pos;
            flush();
            list->items.push_back(parseTextBody(v, true));
            continue;
        }
        if (isSpace(c)) {
            // A row of blanks, line breaks included, counts as one space.
            while (pos < s.size() && isSpace(s[pos]))
                ++pos;
            run.push_back(' ');
            continue;
        }
        if (c == '$') {
            ++pos;
            flush();
            unsigned stopped = 0;
            // Math inside text starts with the normal variant, and braces of its commands hold
            // math again. Both settings belong to the parser, so they are put back for the text
            // that follows.
            const Variant saved = variant;
            const bool savedArgs = textArgs;
            variant = Variant::Normal;
            textArgs = false;
            // StopBrace lets an unclosed $ end at the brace of the text: in {a $x} the list stops
            // at }, which stays at the cursor and closes the text in the next round.
            Node* math = parseList(StopDollar | StopBrace, &stopped);
            variant = saved;
            textArgs = savedArgs;
            if (stopped == StopDollar)
                ++pos;
            list->items.push_back(math);
            continue;
        }
        if (c == '~') {
            ++pos;
            run.push_back(0xA0);
            continue;
        }
        if (c == '-' && pos + 1 < s.size() && s[pos + 1] == '-') {
            // Three hyphens are tested before two: --- becomes U+2014 and moves the cursor by 3,
            // -- becomes U+2013 and moves it by 2. A single hyphen fails the test above and is
            // added as it is.
            const bool em = pos + 2 < s.size() && s[pos + 2] == '-';
            pos += em ? 3 : 2;
            run.push_back(em ? 0x2014 : 0x2013);
            continue;
        }
        if (c == '`' || c == '\'') {
            const bool twice = pos + 1 < s.size() && s[pos + 1] == c;
            pos += twice ? 2 : 1;
            run.push_back(c == '`' ? (twice ? 0x201C : 0x2018) : (twice ? 0x201D : 0x2019));
            continue;
        }
        if (c == '\\') {
            const std::size_t start = pos;
            const auto name = readCs();
            // Escaped special characters stand for themselves and join the run, without a node of
            // their own.
            if (name.size() == 1 && u32(U"{}$%&_#").find(name[0]) != std::u32string_view::npos) {
                run.push_back(name[0]);
                continue;
            }
            if (name == U"(") {
                flush();
                // \( .. \) inside text: read up to the closing \), by a parser of its own.
                const std::size_t from = pos;
                std::size_t close = s.find(U"\\)", pos);
                if (close == std::u32string_view::npos)
                    close = s.size();
                // Sharing the macro table also shares the expansion budget, so text cannot get
                // round it; errors go to the same result.
                Parser sub(s.substr(from, close - from), mr, out, depth);
                sub.macros = macros;
                Node* math = sub.parseInline();
                // Without a closing \) `close` is already the end, and adding 2 would leave the
                // source.
                pos = std::min(s.size(), close + 2);
                list->items.push_back(math);
                continue;
            }
            if (name == U"\\" || name == U"newline" || name == U"cr") {
                run.push_back(' ');
                continue;
            }
            const Command* cmd = findCommand(name);
            if (cmd && cmd->kind == CmdKind::Func && cmd->inText == InText::Own) {
                // Needed before the handler runs: it gets the address of v and may change it,
                // while the letters so far must keep the old variant.
                flush();
                ListState inText{list};
                cmd->handler(*this, Call{*cmd, name, start, inText, &v});
                continue;
            }
            if (cmd && (cmd->kind == CmdKind::Symbol || cmd->kind == CmdKind::BigOp) && cmd->cp) {
                run.push_back(cmd->cp);
                // As in TeX, blanks after a control word end it and are not text.
                if (isLetter(name[0]))
                    while (pos < s.size() && isSpace(s[pos]))
                        ++pos;
                continue;
            }
            if (cmd && cmd->kind == CmdKind::Ignore)
                continue;
            const bool accent =
                (name.size() == 1 && u32(U"'`^\"~=.").find(name[0]) != std::u32string_view::npos) ||
                name == U"u" || name == U"v" || name == U"H" || name == U"r" || name == U"c";
            if (accent || macros->contains(name) ||
                (cmd && (cmd->kind == CmdKind::Macro ||
                         (cmd->kind == CmdKind::Func && cmd->inText == InText::Arguments)))) {
                flush();
                textCommand(name, start, list, v);
                continue;
            }
            flush();
            list->items.push_back(error(
                since(start), QStringLiteral("unknown command \\%1 in text").arg(toQString(name))));
            continue;
        }
        ++pos;
        // Tabs and line breaks were taken as blanks above; other control characters are dropped.
        if (c < 32)
            continue;
        run.push_back(c);
    }
    flush();
    --depth;
    // Goes to the front of the list, where the unclosed brace stood, and the text read is kept.
    if (!closed)
        list->items.insert(list->items.begin(), error(U"{", QStringLiteral("missing }")));
    return list;
}

// A command met in text: accents on letters, and the commands that work in both
// modes (sizes, rules, boxes, laps, phantoms, ...) with text arguments.
void Parser::textCommand(std::u32string_view name, std::size_t start, Node* list, Variant v) {
    // Each accent with its combining mark, which follows the letter it sits on.
    static constexpr std::pair<char32_t, char16_t> kAccents[] = {
        {'\'', 0x301}, {'`', 0x300}, {'^', 0x302}, {'"', 0x308}, {'~', 0x303}, {'=', 0x304},
        {'.', 0x307},  {'u', 0x306}, {'v', 0x30C}, {'H', 0x30B}, {'r', 0x30A}, {'c', 0x327}};
    // A macro of the formula with the same one-letter name wins over the accent and is expanded by
    // handleCommand below.
    if (name.size() == 1 && !macros->contains(name)) {
        for (const auto& [letter, mark] : kAccents) {
            if (name[0] != letter)
                continue;
            // readRawGroup skips blanks by itself; this is for the test below, so that a command
            // after the blanks is seen too, as in \v \i.
            if (isLetter(letter))
                skipSpace();
            std::u32string arg;
            if (peek() == '\\') {
                const auto cs = readCs();
                const Command* c = findCommand(cs);
                // Other commands add nothing, and the accent then falls on the no-break space put
                // in for an empty base.
                if (c && c->kind == CmdKind::Symbol)
                    arg.push_back(c->cp);
            } else if (!readRawGroup(&arg)) {
                list->items.push_back(missingArgument(name));
                return;
            }
            // \i and \j inside the braces: the dotless letters.
            std::u32string base;
            for (std::size_t i = 0; i < arg.size(); ++i) {
                if (arg[i] == '\\' && i + 1 < arg.size() &&
                    (arg[i + 1] == 'i' || arg[i + 1] == 'j')) {
                    base.push_back(arg[i + 1] == 'i' ? 0x131 : 0x237);
                    ++i;
                } else if (arg[i] != ' ' && arg[i] != '{' && arg[i] != '}') {
                    base.push_back(arg[i]);
                }
            }
            if (base.empty())
                base.push_back(0xA0);
            // Only the first letter takes the mark: for \'{ea} the e and U+0301 are composed to
            // U+00E9, and the a is added unchanged afterwards.
            QString composed = toQString(std::u32string_view(base).substr(0, 1));
            composed += QChar(mark);
            composed = composed.normalized(QString::NormalizationForm_C);
            std::u32string text;
            for (const uint c : composed.toUcs4())
                text.push_back(c);
            text.append(base.substr(1));
            list->items.push_back(makeText(text, v));
            return;
        }
    }
    // The command runs on a list of its own with textArgs set, so that parseArgument reads its
    // braces as text. Its nodes are then added to the text one by one, and the flag returns to
    // what it was, as these calls can nest.
    ListState tmp{makeList()};
    const bool saved = textArgs;
    textArgs = true;
    handleCommand(name, start, tmp);
    textArgs = saved;
    for (Node* n : tmp.list->items)
        list->items.push_back(n);
}

} // namespace texmath::detail
