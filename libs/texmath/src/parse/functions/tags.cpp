// Equation tags: \tag{..} (\tag* without parentheses) for the line it is on,
// \notag and \nonumber to give a line no number, \label (accepted, not shown).
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

void tag(Parser& p, const Call& c) {
    bool star = false;
    if (p.peek() == '*') {
        ++p.pos;
        star = true;
    }
    Node* tag = p.tagText(p.parseTextArgument(Variant::Rm, c.name), !star);
    if (p.rowTag) {
        c.items().push_back(
            p.error(p.since(c.start), QStringLiteral("more than one \\tag on a line")));
        return;
    }
    p.rowTag = tag;
}

void noTag(Parser& p, const Call&) {
    p.rowNoTag = true;
}

void label(Parser& p, const Call&) {
    std::u32string dummy;
    p.readRawGroup(&dummy);
}

constexpr CommandRow kRows[] = {
    {"tag", {.handler = tag}},
    {"notag", {.handler = noTag}},
    {"nonumber", {.handler = noTag}},
    {"label", {.handler = label, .inText = InText::No}},
};

} // namespace

std::span<const CommandRow> tagCommands() {
    return kRows;
}

} // namespace texmath::detail
