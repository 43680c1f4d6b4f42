// Lines and braces along a base: \overline, \underline, \overbrace,
// \underbrace, \overbracket, \underbracket (the braces take limits).
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// arg 0 over, 1 under.
void bar(Parser& p, const Call& c) {
    Node* n = p.make(NK::Bar);
    n->a = p.parseArgument(c.name);
    n->iv = c.cmd.arg;
    c.items().push_back(n);
}

// cp the brace; arg 1 below the base.
void brace(Parser& p, const Call& c) {
    Node* n = p.make(NK::Brace);
    n->cp = c.cmd.cp;
    n->a = p.parseArgument(c.name);
    n->cls = Cls::Op;
    n->iv = 1;
    n->limits = 1;
    if (c.cmd.arg)
        n->flags |= kUnder;
    c.items().push_back(n);
}

constexpr CommandRow kRows[] = {
    {"overline", {.handler = bar, .arg = 0}},
    {"underline", {.handler = bar, .arg = 1}},
    {"overbrace", {.handler = brace, .cls = Cls::Op, .cp = 0x23DE, .arg = 0}},
    {"underbrace", {.handler = brace, .cls = Cls::Op, .cp = 0x23DF, .arg = 1}},
    {"overbracket", {.handler = brace, .cls = Cls::Op, .cp = 0x23B4, .arg = 0}},
    {"underbracket", {.handler = brace, .cls = Cls::Op, .cp = 0x23B5, .arg = 1}},
};

} // namespace

std::span<const CommandRow> lineCommands() {
    return kRows;
}

} // namespace texmath::detail
