// Math alphabets: \mathbf{..} and friends for their argument, and the old
// switches \bf, \rm, ... for the rest of the group (in math and in text).
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// arg the Variant.
void mathFont(Parser& p, const Call& c) {
    // The variant is in force only while the argument is parsed, so in \mathbf{a}b the b keeps the
    // surrounding one. A nested \mathrm replaces bold for its own argument and then puts it back.
    const Variant saved = p.variant;
    p.variant = static_cast<Variant>(c.cmd.arg);
    Node* arg = p.parseArgument(c.name);
    p.variant = saved;
    // Callers get a List whichever form the argument took; one that is a List already is not
    // wrapped again.
    if (arg->kind != NK::List) {
        Node* wrap = p.makeList();
        wrap->items.push_back(arg);
        arg = wrap;
    }
    c.items().push_back(arg);
}

// Adds no item and saves nothing, so the switch lasts until the code that saved the variant
// restores it, as left does after each body. When c.textVariant is set, only that changes and
// p.variant stays as it was.
void oldFont(Parser& p, const Call& c) {
    if (c.textVariant)
        *c.textVariant = static_cast<Variant>(c.cmd.arg);
    else
        p.variant = static_cast<Variant>(c.cmd.arg);
}

// The Variant travels in the row's arg, and the handler casts it back.
constexpr CommandRow alphabet(std::string_view name, Variant v) {
    return {name, {.handler = mathFont, .inText = InText::No, .arg = static_cast<std::int16_t>(v)}};
}
constexpr CommandRow switchTo(std::string_view name, Variant v) {
    return {name, {.handler = oldFont, .inText = InText::Own, .arg = static_cast<std::int16_t>(v)}};
}

constexpr CommandRow kRows[] = {
    alphabet("mathrm", Variant::Rm),
    alphabet("mathup", Variant::Rm),
    alphabet("mathbf", Variant::Bf),
    alphabet("mathit", Variant::It),
    alphabet("mathnormal", Variant::Normal),
    alphabet("mathbb", Variant::Bb),
    alphabet("mathcal", Variant::Cal),
    alphabet("mathscr", Variant::Scr),
    alphabet("mathsfit", Variant::SfIt),
    alphabet("mathfrak", Variant::Frak),
    alphabet("mathsf", Variant::Sf),
    alphabet("mathtt", Variant::Tt),
    alphabet("boldsymbol", Variant::BfIt),
    alphabet("bm", Variant::BfIt),
    alphabet("pmb", Variant::BfIt),
    alphabet("mathbfit", Variant::BfIt),
    alphabet("Bbb", Variant::Bb),
    alphabet("bold", Variant::Bf),
    alphabet("mathsfbf", Variant::SfBf),
    alphabet("frak", Variant::Frak),
    switchTo("rm", Variant::Rm),
    switchTo("bf", Variant::Bf),
    switchTo("it", Variant::It),
    switchTo("cal", Variant::Cal),
    switchTo("sf", Variant::Sf),
    switchTo("tt", Variant::Tt),
    switchTo("mit", Variant::Normal),
};

} // namespace

std::span<const CommandRow> fontCommands() {
    return kRows;
}

} // namespace texmath::detail
