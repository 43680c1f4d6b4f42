// Cases: a brace on the left (cases, dcases) or on the right (rcases, drcases)
// of rows of a value and its condition; the d- forms in display style.
#include "parse/environments.h"

namespace texmath::detail {

namespace {

constexpr Environment kRows[] = {
    {"cases", plainArray, ArrayKind::Cases, '{', 0},
    {"dcases", plainArray, ArrayKind::Cases, '{', 0, true},
    {"rcases", plainArray, ArrayKind::RCases, 0, '}'},
    {"drcases", plainArray, ArrayKind::RCases, 0, '}', true},
};

} // namespace

std::span<const Environment> casesEnvironments() {
    return kRows;
}

} // namespace texmath::detail
