// How a box counts rather than what it shows: phantoms and \smash, the laps
// (\llap, \mathrlap, ...), \raisebox, \vcenter, and \rule's filled box.
#include "parse/parser_core.h"

#include <algorithm>

namespace texmath::detail {

namespace {

// arg 0 full, 1 horizontal only, 2 vertical only, 3 \smash.
void phantom(Parser& p, const Call& c) {
    Node* n = p.make(NK::Phantom);
    n->a = p.parseArgument(c.name);
    n->iv = c.cmd.arg;
    c.items().push_back(n);
}

// \smash[t] and [b] smash as \smash does: the option is skipped.
void smash(Parser& p, const Call& c) {
    if (p.peek() == '[')
        p.skipPastBracket();
    phantom(p, c);
}

// arg 0 to the left, 1 to the right, 2 centred; the argument is text.
void lap(Parser& p, const Call& c) {
    Node* n = p.make(NK::Lap);
    n->iv = c.cmd.arg;
    n->a = p.parseTextArgument(Variant::Rm, c.name);
    c.items().push_back(n);
}

void mathLap(Parser& p, const Call& c) {
    Node* n = p.make(NK::Lap);
    n->iv = c.cmd.arg;
    n->a = p.parseArgument(c.name);
    c.items().push_back(n);
}

// \raisebox{dimension}{text}
void raiseBox(Parser& p, const Call& c) {
    float em = 0;
    bool empty = false;
    if (!p.readDimensionGroup(&em, &empty)) {
        c.items().push_back(
            p.error(p.since(c.start), QStringLiteral("missing or bad dimension for \\raisebox")));
        return;
    }
    Node* n = p.make(NK::Raise);
    n->value = em;
    n->a = p.parseTextArgument(Variant::Rm, c.name);
    c.items().push_back(n);
}

void vcenter(Parser& p, const Call& c) {
    Node* n = p.make(NK::Raise);
    n->iv = 1;
    n->a = p.parseArgument(c.name);
    c.items().push_back(n);
}

// \rule[raise]{width}{height}
void rule(Parser& p, const Call& c) {
    float raise = 0, w = 0, h = 0;
    bool empty = false;
    p.skipSpace();
    if (p.peek() == '[') {
        ++p.pos;
        p.readDimension(&raise, false);
        p.skipPastBracket();
    }
    if (!p.readDimensionGroup(&w, &empty) || !p.readDimensionGroup(&h, &empty)) {
        c.items().push_back(
            p.error(p.since(c.start), QStringLiteral("missing or bad dimension for \\rule")));
        return;
    }
    Node* n = p.make(NK::RuleBox);
    n->rowGaps.assign({std::max(0.0f, w), std::max(0.0f, h), raise});
    c.items().push_back(n);
}

constexpr CommandRow kRows[] = {
    {"phantom", {.handler = phantom, .arg = 0}},
    {"hphantom", {.handler = phantom, .arg = 1}},
    {"vphantom", {.handler = phantom, .arg = 2}},
    {"smash", {.handler = smash, .arg = 3}},
    {"llap", {.handler = lap, .arg = 0}},
    {"rlap", {.handler = lap, .arg = 1}},
    {"clap", {.handler = lap, .arg = 2}},
    {"mathllap", {.handler = mathLap, .arg = 0}},
    {"mathrlap", {.handler = mathLap, .arg = 1}},
    {"mathclap", {.handler = mathLap, .arg = 2}},
    {"raisebox", {.handler = raiseBox}},
    {"vcenter", {.handler = vcenter}},
    {"rule", {.handler = rule}},
};

} // namespace

std::span<const CommandRow> boxCommands() {
    return kRows;
}

} // namespace texmath::detail
