// TeX source to a node tree. Never fails: faulty pieces become Error nodes.
#pragma once

#include "ast.h"

#include <string_view>

namespace texmath::detail {

// Parses `source` into nodes allocated from `arena`. Numbered environments
// (equation, align, gather, ...) count their rows from `firstNumber`.
ParseResult parse(std::u32string_view source, std::pmr::memory_resource* arena,
                  int firstNumber = 1);

// Translates the argument of \ce or \pu into TeX for the parser.
std::u32string chemToTex(std::u32string_view source, bool unitsOnly);

} // namespace texmath::detail
