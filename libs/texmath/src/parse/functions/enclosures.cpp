// Marks drawn around or across a base: frames (\boxed, \fbox), strokes
// (\cancel, \bcancel, \xcancel, \sout), \not's slash, and the lines of \phase,
// \angl, \overlinesegment and \underlinesegment.
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

void boxed(Parser& p, const Call& c) {
    Node* n = p.make(NK::Boxed);
    n->a = p.parseArgument(c.name);
    c.items().push_back(n);
}

void fbox(Parser& p, const Call& c) {
    Node* n = p.make(NK::Boxed);
    n->a = p.parseTextArgument(Variant::Rm, c.name);
    c.items().push_back(n);
}

// arg 0 /, 1 \, 2 X, 3 struck through.
void cancel(Parser& p, const Call& c) {
    Node* n = p.make(NK::Cancel);
    n->a = p.parseArgument(c.name);
    n->iv = c.cmd.arg;
    c.items().push_back(n);
}

// A relation with a precomposed negation takes it (\not= is ≠); anything else
// gets a slash drawn over it.
void negation(Parser& p, const Call& c) {
    Node* arg = p.parseArgument(c.name);
    if (arg->kind == NK::Symbol && negated(arg->cp)) {
        arg->cp = negated(arg->cp);
        c.items().push_back(arg);
        return;
    }
    Node* n = p.make(NK::NotOverlay);
    n->a = arg;
    n->cls = arg->kind == NK::Symbol ? arg->cls : Cls::Rel;
    c.items().push_back(n);
}

// arg 0 \phase, 1 \angl, 2 \overlinesegment, 3 \underlinesegment.
void decor(Parser& p, const Call& c) {
    Node* n = p.make(NK::Decor);
    n->iv = c.cmd.arg;
    n->a = p.parseArgument(c.name);
    c.items().push_back(n);
}

constexpr CommandRow kRows[] = {
    {"boxed", {.handler = boxed}},
    {"fbox", {.handler = fbox}},
    {"cancel", {.handler = cancel, .arg = 0}},
    {"bcancel", {.handler = cancel, .arg = 1}},
    {"xcancel", {.handler = cancel, .arg = 2}},
    {"sout", {.handler = cancel, .arg = 3}},
    {"not", {.handler = negation}},
    {"phase", {.handler = decor, .arg = 0}},
    {"angl", {.handler = decor, .arg = 1}},
    {"overlinesegment", {.handler = decor, .arg = 2}},
    {"underlinesegment", {.handler = decor, .arg = 3}},
};

} // namespace

std::span<const CommandRow> enclosureCommands() {
    return kRows;
}

} // namespace texmath::detail
