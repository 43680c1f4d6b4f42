// One thing set above another: \overset, \underset, \stackrel, and \substack's
// lines (under a sum, say).
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// Row arg: where the first argument goes.
enum : std::int16_t { kOver = 0, kUnder = 1, kOverRelation = 2 };

void stack(Parser& p, const Call& c) {
    Node* n = p.make(NK::OverUnder);
    Node* script = p.parseArgument(c.name);
    n->a = p.parseArgument(c.name);
    if (c.cmd.arg == kUnder)
        n->c = script;
    else
        n->b = script;
    // The result is of the class of its base (a relation for \stackrel).
    Node* base = n->a;
    while (base->kind == NK::List && base->items.size() == 1 && !base->sup && !base->sub &&
           base->cls == Cls::Ord)
        base = base->items.front();
    n->cls =
        c.cmd.arg == kOverRelation ? Cls::Rel : (base->kind == NK::Symbol ? base->cls : Cls::Ord);
    if (n->cls == Cls::Op)
        n->cls = Cls::Ord;
    c.items().push_back(n);
}

void substack(Parser& p, const Call& c) {
    p.skipSpace();
    if (p.peek() != '{') {
        c.items().push_back(p.missingArgument(c.name));
        return;
    }
    ++p.pos;
    Node* arr = p.make(NK::Array);
    arr->arrayKind = ArrayKind::Substack;
    if (p.depth >= kMaxNesting) {
        p.skipGroupRest();
        c.items().push_back(p.tooDeep());
        return;
    }
    ++p.depth;
    p.parseArrayBody(arr, StopBrace);
    --p.depth;
    if (p.peek() == '}')
        ++p.pos;
    c.items().push_back(arr);
}

constexpr CommandRow kRows[] = {
    {"overset", {.handler = stack, .arg = kOver}},
    {"underset", {.handler = stack, .arg = kUnder}},
    {"stackrel", {.handler = stack, .arg = kOverRelation}},
    {"substack", {.handler = substack}},
};

} // namespace

std::span<const CommandRow> stackingCommands() {
    return kRows;
}

} // namespace texmath::detail
