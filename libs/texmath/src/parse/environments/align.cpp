// Alignments: columns aligned right and left in turn (aligned, align, alignat,
// alignedat, split, eqnarray, flalign), the display forms numbered per line.
#include "parse/environments.h"

#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// alignat{n}: the number of column pairs follows from the rows themselves.
Node* alignAt(Parser& p, const EnvironmentCall& c) {
    Node* arr = makeArray(p, c);
    std::u32string dummy;
    p.readRawGroup(&dummy);
    return readArrayEnvironment(p, arr, c);
}

constexpr Environment aligned(std::string_view name, EnvironmentHandler handler,
                              Numbering numbering) {
    return {name, handler, ArrayKind::Aligned, 0, 0, true, numbering};
}

constexpr Environment kRows[] = {
    aligned("aligned", plainArray, Numbering::None),
    aligned("align", plainArray, Numbering::RowsAuto),
    aligned("alignat", alignAt, Numbering::RowsAuto),
    aligned("alignedat", alignAt, Numbering::None),
    aligned("split", plainArray, Numbering::None),
    aligned("eqnarray", plainArray, Numbering::RowsAuto),
    aligned("flalign", plainArray, Numbering::RowsAuto),
};

} // namespace

std::span<const Environment> alignEnvironments() {
    return kRows;
}

} // namespace texmath::detail
