// Fractions and binomials: \frac and its display and text forms, \binom,
// \genfrac, and the infix \over, \atop, \choose, \brace, \brack, \above.
#include "parse/parser_core.h"

#include <algorithm>

namespace texmath::detail {

namespace {

// Row arg of \frac and \binom: the style their parts are set in.
enum : std::int16_t { kStyleAround = 0, kDisplay = 1, kText = 2 };

Node* readFraction(Parser& p, const Call& c) {
    Node* n = p.make(NK::Frac);
    n->a = p.parseArgument(c.name);
    n->b = p.parseArgument(c.name);
    n->value = -1;
    n->iv = c.cmd.arg;
    return n;
}

void fraction(Parser& p, const Call& c) {
    c.items().push_back(readFraction(p, c));
}

void binomial(Parser& p, const Call& c) {
    Node* n = readFraction(p, c);
    n->value = 0;
    n->cp = '(';
    n->cp2 = ')';
    c.items().push_back(n);
}

// What the list holds so far becomes the numerator of a fraction whose
// denominator is the rest of the list (Parser::finishList sets it up).
void startInfix(Parser& p, const Call& c, float rule, char32_t open, bool above) {
    ListState& st = c.st;
    if (st.overNum) {
        c.items().push_back(
            p.error(p.since(c.start), QStringLiteral("ambiguous \\%1").arg(toQString(c.name))));
        return;
    }
    Node* num = p.makeList();
    num->items.swap(st.list->items);
    st.overNum = num;
    st.overRule = rule;
    st.overOpen = open;
    st.overClose = open == '(' ? ')' : open == '{' ? '}' : open == '[' ? ']' : 0;
    st.overAbove = above;
}

// \over (arg -1: the font's rule) and \atop, \choose, \brace, \brack (no rule,
// cp the opening delimiter).
void infix(Parser& p, const Call& c) {
    startInfix(p, c, c.cmd.arg, c.cmd.cp, false);
}

void above(Parser& p, const Call& c) {
    float em = 0;
    bool empty = false;
    p.skipSpace();
    if (p.peek() == '{')
        p.readDimensionGroup(&em, &empty);
    else if (!p.readDimension(&em, false))
        em = 0;
    const float rule = std::max(0.0f, em);
    // A second \above is an error, and still sets the rule of the first.
    if (c.st.overNum && c.st.overAbove)
        c.st.overRule = rule;
    startInfix(p, c, rule, 0, true);
}

// The delimiter named by the text of a \genfrac argument ("(", "\\{", "\\langle", "").
char32_t delimiterFromText(const std::u32string& text) {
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
        const Command* c = findCommand(t.substr(1));
        if (c && c->kind == CmdKind::Symbol && isDelimiter(c->cp))
            return c->cp;
    }
    return 0;
}

// \genfrac{left}{right}{rule}{style}{numerator}{denominator}
void genfrac(Parser& p, const Call& c) {
    std::u32string left, right, style;
    p.readRawGroup(&left);
    p.readRawGroup(&right);
    float em = 0;
    bool empty = true;
    p.readDimensionGroup(&em, &empty);
    p.readRawGroup(&style);
    Node* n = p.make(NK::Frac);
    n->cp = delimiterFromText(left);
    n->cp2 = delimiterFromText(right);
    n->value = empty ? -1 : std::max(0.0f, em);
    n->a = p.parseArgument(c.name);
    n->b = p.parseArgument(c.name);
    const int level =
        style.size() == 1 && style[0] >= '0' && style[0] <= '3' ? int(style[0] - '0') : -1;
    if (level == 0)
        n->iv = kDisplay;
    else if (level == 1)
        n->iv = kText;
    if (level >= 2) {
        Node* wrap = p.makeList();
        Node* sc = p.make(NK::StyleChange);
        sc->iv = static_cast<std::int16_t>(level);
        wrap->items.push_back(sc);
        wrap->items.push_back(n);
        c.items().push_back(wrap);
        return;
    }
    c.items().push_back(n);
}

constexpr CommandRow kRows[] = {
    {"frac", {.handler = fraction}},
    {"dfrac", {.handler = fraction, .arg = kDisplay}},
    {"tfrac", {.handler = fraction, .arg = kText}},
    {"cfrac", {.handler = fraction, .arg = kDisplay}},
    {"binom", {.handler = binomial}},
    {"dbinom", {.handler = binomial, .arg = kDisplay}},
    {"tbinom", {.handler = binomial, .arg = kText}},
    {"genfrac", {.handler = genfrac}},
    {"over", {.handler = infix, .arg = -1}},
    {"atop", {.handler = infix}},
    {"choose", {.handler = infix, .cp = '('}},
    {"brace", {.handler = infix, .cp = '{'}},
    {"brack", {.handler = infix, .cp = '['}},
    {"above", {.handler = above}},
};

} // namespace

std::span<const CommandRow> fractionCommands() {
    return kRows;
}

} // namespace texmath::detail
