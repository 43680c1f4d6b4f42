// Commands accepted and dropped: line-breaking hints, struts, \relax and the like,
// which change nothing in a formula set on its own.
#include "parse/commands.h"

namespace texmath::detail {

namespace {

constexpr CommandRow ignored(std::string_view name) {
    return {name, {.kind = CmdKind::Ignore}};
}

constexpr CommandRow kRows[] = {
    ignored("allowbreak"), ignored("nobreak"),   ignored("displaybreak"), ignored("relax"),
    ignored("strut"),      ignored("mathstrut"), ignored("nolinebreak"),  ignored("leftroot"),
    ignored("uproot"),     ignored("protect"),   ignored("limits@"),      ignored("/"),
};

} // namespace

std::span<const CommandRow> ignoredCommands() {
    return kRows;
}

} // namespace texmath::detail
