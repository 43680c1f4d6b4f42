#include "parser.h"

namespace texmath::detail {

std::u32string chemToTex(std::u32string_view source, bool unitsOnly) {
    (void)unitsOnly;
    std::u32string out = U"\\mathrm{";
    out.append(source);
    out += U"}";
    return out;
}

} // namespace texmath::detail
