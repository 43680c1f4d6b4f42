// Text in math: \text{..} and its kin in their variants, \verb|..| verbatim,
// and \ensuremath{..} (math where text may stand around it).
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// arg the Variant of the text.
void textFont(Parser& p, const Call& c) {
    c.items().push_back(p.parseTextArgument(static_cast<Variant>(c.cmd.arg), c.name));
}

void ensureMath(Parser& p, const Call& c) {
    c.items().push_back(p.parseArgument(c.name));
}

// \verb|text| (any character delimits it); \verb* shows blanks as ␣.
void verb(Parser& p, const Call& c) {
    const bool star = p.peek() == '*';
    if (star)
        ++p.pos;
    if (p.atEnd()) {
        c.items().push_back(p.missingArgument(c.name));
        return;
    }
    const char32_t delim = p.s[p.pos++];
    const std::size_t from = p.pos;
    while (!p.atEnd() && p.s[p.pos] != delim)
        ++p.pos;
    std::u32string text(p.s.substr(from, p.pos - from));
    if (!p.atEnd())
        ++p.pos;
    for (char32_t& ch : text)
        if (ch == ' ')
            ch = star ? 0x2423 : 0xA0;
    Node* list = p.makeList();
    list->flags |= kTextMode;
    list->items.push_back(p.makeText(text, Variant::Tt));
    c.items().push_back(list);
}

constexpr CommandRow textRow(std::string_view name, Variant v) {
    return {name,
            {.handler = textFont, .inText = InText::Own, .arg = static_cast<std::int16_t>(v)}};
}

constexpr CommandRow kRows[] = {
    textRow("text", Variant::Rm),
    textRow("textrm", Variant::Rm),
    textRow("textnormal", Variant::Rm),
    textRow("textup", Variant::Rm),
    textRow("mbox", Variant::Rm),
    textRow("hbox", Variant::Rm),
    textRow("textbf", Variant::Bf),
    textRow("textit", Variant::It),
    textRow("textsf", Variant::Sf),
    textRow("texttt", Variant::Tt),
    textRow("textmd", Variant::Rm),
    textRow("emph", Variant::It),
    {"ensuremath", {.handler = ensureMath}},
    {"verb", {.handler = verb}},
};

} // namespace

std::span<const CommandRow> textCommands() {
    return kRows;
}

} // namespace texmath::detail
