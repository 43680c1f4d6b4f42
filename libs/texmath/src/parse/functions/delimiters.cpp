// Delimiters: \left .. \middle .. \right around a body, and the fixed sizes
// \big, \Big, \bigg, \Bigg with their opening, closing and relation forms.
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// Parses from the opening delimiter to the matching \right into one LeftRight node, with the
// delimiters in n->text and the bodies between them in n->items. Text always ends up one longer
// than items: \left( a \middle| b \right) gives three delimiters and two bodies. When
// parseDelimiter fails, its message is at the back of p.out->errors; the error item is built from
// it before one entry is popped. The depth is raised around all the bodies, which bounds the
// recursion by kMaxNesting.
void left(Parser& p, const Call& c) {
    auto& items = c.items();
    if (p.depth >= kMaxNesting) {
        // Skip to the matching \right and its delimiter.
        int level = 1;
        // The count starts at 1 for the \left already read. For \left(\left[x\right]\right) it
        // goes to 2 at the inner \left, back to 1, then to 0 at the outer \right. Whole command
        // names are compared, so \leftarrow does not count.
        while (p.pos < p.s.size() && level > 0) {
            if (p.s[p.pos] == '\\') {
                const auto cs = p.readCs();
                if (cs == U"left")
                    ++level;
                else if (cs == U"right")
                    --level;
            } else {
                ++p.pos;
            }
        }
        bool ok;
        p.parseDelimiter(c.name, &ok);
        items.push_back(p.tooDeep());
        return;
    }
    ++p.depth;
    Node* n = p.make(NK::LeftRight);
    bool ok = false;
    n->text.push_back(p.parseDelimiter(c.name, &ok));
    if (!ok)
        items.push_back(p.error(p.since(c.start), p.out->errors.back()));
    if (!ok)
        p.out->errors.pop_back();
    while (true) {
        unsigned stopped = 0;
        // A switch such as \bf changes p.variant while the body is parsed; restoring it keeps the
        // change from reaching the next body or what follows \right.
        const Variant saved = p.variant;
        Node* body = p.parseList(StopRight | StopMiddle | StopBrace, &stopped);
        p.variant = saved;
        n->items.push_back(body);
        if (stopped == StopMiddle || stopped == StopRight) {
            // The list stops in front of \middle or \right, so the command itself is read here and
            // its position kept for the error text.
            const std::size_t at = p.pos;
            const auto cs = p.readCs();
            n->text.push_back(p.parseDelimiter(cs, &ok));
            if (!ok) {
                body->items.push_back(p.error(p.since(at), p.out->errors.back()));
                p.out->errors.pop_back();
            }
            if (stopped == StopRight)
                break;
        } else {
            // A 0 stands in for the absent delimiter, the same value '.' gives, so text stays one
            // longer than items.
            n->text.push_back(0);
            body->items.push_back(p.error(U"\\right", QStringLiteral("missing \\right")));
            break;
        }
    }
    --p.depth;
    n->cls = Cls::Inner;
    items.push_back(n);
}

// \big and friends: arg the size 1..4, cls the class of the atom (Ord: that of
// the delimiter when it opens or closes).
void big(Parser& p, const Call& c) {
    bool ok = false;
    const char32_t d = p.parseDelimiter(c.name, &ok);
    if (!ok) {
        c.items().push_back(p.error(p.since(c.start), p.out->errors.back()));
        p.out->errors.pop_back();
        return;
    }
    Node* n = p.make(NK::BigDelim);
    n->cp = d;
    n->iv = c.cmd.arg;
    n->cls = c.cmd.cls;
    // \big( starts as Ord and takes Open from its parenthesis, while \bigl) stays Open whatever
    // its delimiter is.
    if (n->cls == Cls::Ord) {
        const Cls dc = classOfChar(d);
        if (dc == Cls::Open || dc == Cls::Close)
            n->cls = dc;
    }
    c.items().push_back(n);
}

constexpr CommandRow sized(std::string_view name, std::int16_t size, Cls cls) {
    return {name, {.handler = big, .inText = InText::No, .cls = cls, .arg = size}};
}

constexpr CommandRow kRows[] = {
    {"left", {.handler = left}},
    {"right", {.handler = readElsewhere}},
    {"middle", {.handler = readElsewhere}},
    sized("big", 1, Cls::Ord),
    sized("Big", 2, Cls::Ord),
    sized("bigg", 3, Cls::Ord),
    sized("Bigg", 4, Cls::Ord),
    sized("bigl", 1, Cls::Open),
    sized("Bigl", 2, Cls::Open),
    sized("biggl", 3, Cls::Open),
    sized("Biggl", 4, Cls::Open),
    sized("bigr", 1, Cls::Close),
    sized("Bigr", 2, Cls::Close),
    sized("biggr", 3, Cls::Close),
    sized("Biggr", 4, Cls::Close),
    sized("bigm", 1, Cls::Rel),
    sized("Bigm", 2, Cls::Rel),
    sized("biggm", 3, Cls::Rel),
    sized("Biggm", 4, Cls::Rel),
};

} // namespace

// Skips space, then returns the delimiter's character. Both '.' and a failure return 0, so callers
// must look at *ok to tell an empty delimiter from a missing one. A failure adds one message to
// out->errors.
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
        const Command* cmd = findCommand(name);
        if (cmd && cmd->kind == CmdKind::Symbol && isDelimiter(delimiterChar(cmd->cp)))
            return delimiterChar(cmd->cp); // \lt and \gt stand for angle brackets
        // Steps back over the command, so in \left\alpha the \alpha is still there to be parsed as
        // part of the body.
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

std::span<const CommandRow> delimiterCommands() {
    return kRows;
}

} // namespace texmath::detail
