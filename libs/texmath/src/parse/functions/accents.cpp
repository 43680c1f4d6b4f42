// Accents over a base (\hat, \widetilde, \overrightarrow, ...) and under it
// (\utilde, \underrightarrow, ...). The letter accents of text (\'e, \"o) are
// text mode's own (parse/text_mode.cpp).
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// cp the combining mark drawn; arg 1 when it stretches to the base's width.
void accent(Parser& p, const Call& c) {
    Node* n = p.make(NK::Accent);
    n->cp = c.cmd.cp;
    n->iv = c.cmd.arg;
    n->a = p.parseArgument(c.name);
    c.items().push_back(n);
}

void underAccent(Parser& p, const Call& c) {
    Node* n = p.make(NK::Accent);
    n->cp = c.cmd.cp;
    n->iv = c.cmd.arg;
    n->flags |= kUnder;
    n->a = p.parseArgument(c.name);
    c.items().push_back(n);
}

constexpr CommandRow over(std::string_view name, char32_t mark, std::int16_t wide) {
    return {name, {.handler = accent, .inText = InText::No, .cp = mark, .arg = wide}};
}
constexpr CommandRow under(std::string_view name, char32_t mark) {
    return {name, {.handler = underAccent, .inText = InText::No, .cp = mark, .arg = 1}};
}

constexpr CommandRow kRows[] = {
    over("hat", 0x302, 0),
    over("widehat", 0x302, 1),
    over("check", 0x30C, 0),
    over("widecheck", 0x30C, 1),
    over("tilde", 0x303, 0),
    over("widetilde", 0x303, 1),
    over("acute", 0x301, 0),
    over("grave", 0x300, 0),
    over("dot", 0x307, 0),
    over("ddot", 0x308, 0),
    over("dddot", 0x20DB, 0),
    over("ddddot", 0x20DC, 0),
    over("breve", 0x306, 0),
    over("bar", 0x304, 0),
    over("vec", 0x20D7, 0),
    over("mathring", 0x30A, 0),
    over("overrightarrow", 0x20D7, 1),
    over("overleftarrow", 0x20D6, 1),
    over("overleftrightarrow", 0x20E1, 1),
    over("Overrightarrow", 0x21D2, 1),
    over("overleftharpoon", 0x21BC, 1),
    over("overrightharpoon", 0x21C0, 1),
    over("overparen", 0x23DC, 1),
    over("wideparen", 0x23DC, 1),
    over("overgroup", 0x23E0, 1),
    under("underparen", 0x23DD),
    under("undergroup", 0x23E1),
    under("underrightarrow", 0x20EF),
    under("underleftarrow", 0x20EE),
    under("utilde", 0x330),
    under("underleftrightarrow", 0x34D),
};

} // namespace

std::span<const CommandRow> accentCommands() {
    return kRows;
}

} // namespace texmath::detail
