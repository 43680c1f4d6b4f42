// Math styles and sizes for the rest of the group (\displaystyle .. \scriptscriptstyle,
// \tiny .. \Huge), and \mathchoice, whose form depends on the style it is set in.
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// arg 0 display, 1 text, 2 script, 3 scriptscript.
void style(Parser& p, const Call& c) {
    Node* n = p.make(NK::StyleChange);
    n->iv = c.cmd.arg;
    c.items().push_back(n);
}

// arg the size in percent of the base size.
void size(Parser& p, const Call& c) {
    Node* n = p.make(NK::SizeChange);
    n->value = c.cmd.arg / 100.0f;
    c.items().push_back(n);
}

void mathChoice(Parser& p, const Call& c) {
    Node* n = p.make(NK::Choice);
    for (int i = 0; i < 4; ++i)
        n->items.push_back(p.parseArgument(c.name));
    c.items().push_back(n);
}

constexpr CommandRow styled(std::string_view name, std::int16_t level) {
    return {name, {.handler = style, .inText = InText::No, .arg = level}};
}
constexpr CommandRow sized(std::string_view name, std::int16_t percent) {
    return {name, {.handler = size, .arg = percent}};
}

constexpr CommandRow kRows[] = {
    styled("displaystyle", 0), styled("textstyle", 1),
    styled("scriptstyle", 2),  styled("scriptscriptstyle", 3),
    sized("tiny", 50),         sized("sixptsize", 60),
    sized("scriptsize", 70),   sized("footnotesize", 80),
    sized("small", 90),        sized("normalsize", 100),
    sized("large", 120),       sized("Large", 144),
    sized("LARGE", 173),       sized("huge", 207),
    sized("Huge", 249),        {"mathchoice", {.handler = mathChoice}},
};

} // namespace

std::span<const CommandRow> styleCommands() {
    return kRows;
}

} // namespace texmath::detail
