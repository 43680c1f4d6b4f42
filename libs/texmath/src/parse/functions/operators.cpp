// Operators and atom classes: \operatorname, \mathop .. \mathinner, the limits
// placement (\limits, \nolimits, \displaylimits) and the modulo forms.
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// \operatorname{..} (\operatorname* with limits in display style).
void operatorName(Parser& p, const Call& c) {
    bool star = false;
    if (p.peek() == '*') {
        ++p.pos;
        star = true;
    }
    const Variant saved = p.variant;
    p.variant = Variant::Rm;
    Node* arg = p.parseArgument(c.name);
    p.variant = saved;
    Node* n = p.makeList();
    n->items.push_back(arg);
    n->cls = Cls::Op;
    n->iv = star ? 1 : 0;
    c.items().push_back(n);
}

// cls the class the argument becomes.
void mathClass(Parser& p, const Call& c) {
    Node* arg = p.parseArgument(c.name);
    Node* n = p.makeList();
    n->items.push_back(arg);
    n->cls = c.cmd.cls;
    n->iv = c.cmd.cls == Cls::Op ? 1 : 0;
    c.items().push_back(n);
}

// arg the placement of the previous atom's limits: 0 by style, 1 above and below, 2 beside.
void limits(Parser&, const Call& c) {
    auto& items = c.items();
    if (!items.empty())
        items.back()->limits = static_cast<std::uint8_t>(c.cmd.arg);
}

// \bmod: "mod" as a binary operator.
void bmod(Parser& p, const Call& c) {
    Node* wrap = p.makeList();
    wrap->flags |= kTransparent;
    Node* n = p.makeText(U"mod", Variant::Rm);
    n->cls = Cls::Bin;
    wrap->items.push_back(n);
    c.items().push_back(wrap);
}

// Row arg of \pmod, \pod and \mod: what is set around the argument.
enum : std::int16_t { kParens = 1, kWord = 2 };

void modulo(Parser& p, const Call& c) {
    Node* wrap = p.makeList();
    wrap->flags |= kTransparent;
    Node* arg = p.parseArgument(c.name);
    wrap->items.push_back(p.makeSpace(1.0f));
    if (c.cmd.arg & kParens)
        wrap->items.push_back(p.makeSymbol('(', Cls::Open));
    if (c.cmd.arg & kWord) {
        wrap->items.push_back(p.makeText(U"mod", Variant::Rm));
        wrap->items.push_back(p.makeSpace(6.0f / 18));
    }
    wrap->items.push_back(arg);
    if (c.cmd.arg & kParens)
        wrap->items.push_back(p.makeSymbol(')', Cls::Close));
    c.items().push_back(wrap);
}

constexpr CommandRow kRows[] = {
    {"operatorname", {.handler = operatorName}},
    {"mathop", {.handler = mathClass, .cls = Cls::Op}},
    {"mathbin", {.handler = mathClass, .cls = Cls::Bin}},
    {"mathrel", {.handler = mathClass, .cls = Cls::Rel}},
    {"mathord", {.handler = mathClass, .cls = Cls::Ord}},
    {"mathopen", {.handler = mathClass, .cls = Cls::Open}},
    {"mathclose", {.handler = mathClass, .cls = Cls::Close}},
    {"mathpunct", {.handler = mathClass, .cls = Cls::Punct}},
    {"mathinner", {.handler = mathClass, .cls = Cls::Inner}},
    {"limits", {.handler = limits, .arg = 1}},
    {"nolimits", {.handler = limits, .arg = 2}},
    {"displaylimits", {.handler = limits, .arg = 0}},
    {"pmod", {.handler = modulo, .arg = kParens | kWord}},
    {"pod", {.handler = modulo, .arg = kParens}},
    {"mod", {.handler = modulo, .arg = kWord}},
    {"bmod", {.handler = bmod}},
};

} // namespace

std::span<const CommandRow> operatorCommands() {
    return kRows;
}

} // namespace texmath::detail
