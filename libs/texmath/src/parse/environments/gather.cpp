// Centred lines: gathered, gather (numbered per line), multline and equation
// (one number for the whole), displaymath and math.
#include "parse/environments.h"

namespace texmath::detail {

namespace {

constexpr Environment gathered(std::string_view name, Numbering numbering) {
    return {name, plainArray, ArrayKind::Gathered, 0, 0, true, numbering};
}

constexpr Environment kRows[] = {
    gathered("gathered", Numbering::None),      gathered("gather", Numbering::RowsAuto),
    gathered("multline", Numbering::WholeAuto), gathered("equation", Numbering::WholeAuto),
    gathered("displaymath", Numbering::None),   gathered("math", Numbering::None),
};

} // namespace

std::span<const Environment> gatherEnvironments() {
    return kRows;
}

} // namespace texmath::detail
