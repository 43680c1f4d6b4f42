// Chemistry: \ce{..} formulas and equations and \pu{..} units, rewritten into
// TeX (chem.cpp) and parsed in place; \texmathprescripts, which that TeX uses
// for scripts on the left (isotopes).
#include "parser.h"

#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// arg 1 for \pu (units only).
void chemistry(Parser& p, const Call& c) {
    std::u32string raw;
    if (!p.readRawGroup(&raw)) {
        c.items().push_back(p.missingArgument(c.name));
        return;
    }
    const std::u32string tex = chemToTex(raw, c.cmd.arg == 1);
    c.items().push_back(p.subParse(tex));
}

// \texmathprescripts{pre-superscript}{pre-subscript}{base}
void prescripts(Parser& p, const Call& c) {
    Node* n = p.make(NK::Prescripts);
    n->b = p.parseArgument(c.name);
    n->c = p.parseArgument(c.name);
    n->a = p.parseArgument(c.name);
    c.items().push_back(n);
}

constexpr CommandRow kRows[] = {
    {"ce", {.handler = chemistry, .arg = 0}},
    {"pu", {.handler = chemistry, .arg = 1}},
    {"texmathprescripts", {.handler = prescripts}},
};

} // namespace

std::span<const CommandRow> chemistryCommands() {
    return kRows;
}

} // namespace texmath::detail
