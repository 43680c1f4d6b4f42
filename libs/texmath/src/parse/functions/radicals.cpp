// Roots: \sqrt[degree]{radicand}.
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// The degree comes first in the input, so it must be read first: \sqrt[3]{x} puts 3 in b and x in
// a.
void sqrt(Parser& p, const Call& c) {
    Node* n = p.make(NK::Radical);
    n->b = p.parseOptional();
    n->a = p.parseArgument(c.name);
    c.items().push_back(n);
}

constexpr CommandRow kRows[] = {
    {"sqrt", {.handler = sqrt}},
};

} // namespace

std::span<const CommandRow> radicalCommands() {
    return kRows;
}

} // namespace texmath::detail
