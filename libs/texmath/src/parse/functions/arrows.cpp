// Extensible arrows with labels: \xrightarrow[below]{above} and the others,
// \xlongequal, and the equilibrium harpoons of chemistry.
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// cp the arrow drawn.
void xArrow(Parser& p, const Call& c) {
    Node* n = p.make(NK::XArrow);
    n->cp = c.cmd.cp;
    n->cls = Cls::Rel;
    n->c = p.parseOptional();
    n->b = p.parseArgument(c.name);
    c.items().push_back(n);
}

constexpr CommandRow arrow(std::string_view name, char32_t cp) {
    return {name, {.handler = xArrow, .cls = Cls::Rel, .cp = cp}};
}

constexpr CommandRow kRows[] = {
    arrow("xrightarrow", 0x2192),
    arrow("xleftarrow", 0x2190),
    arrow("xleftrightarrow", 0x2194),
    arrow("xRightarrow", 0x21D2),
    arrow("xLeftarrow", 0x21D0),
    arrow("xLeftrightarrow", 0x21D4),
    arrow("xrightleftharpoons", 0x21CC),
    arrow("xleftrightharpoons", 0x21CB),
    arrow("xmapsto", 0x21A6),
    arrow("xhookrightarrow", 0x21AA),
    arrow("xhookleftarrow", 0x21A9),
    arrow("xtwoheadrightarrow", 0x21A0),
    arrow("xtwoheadleftarrow", 0x219E),
    arrow("xleftharpoonup", 0x21BC),
    arrow("xrightharpoonup", 0x21C0),
    arrow("xleftharpoondown", 0x21BD),
    arrow("xrightharpoondown", 0x21C1),
    arrow("xtofrom", 0x21C4),
    arrow("xrightleftarrows", 0x21C4),
    arrow("xlongequal", '='),
    // Equilibria lying to one side: the harpoon that way is the longer one.
    arrow("xrightequilibrium", 0x1F),
    arrow("xleftequilibrium", 0x1E),
};

} // namespace

std::span<const CommandRow> arrowCommands() {
    return kRows;
}

} // namespace texmath::detail
