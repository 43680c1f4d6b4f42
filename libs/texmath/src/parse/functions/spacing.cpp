// Horizontal space: the fixed spaces (\, \quad \! ...) and the ones given a
// dimension (\hspace{2em}, \kern3pt, \mkern6mu, \hskip, \mskip).
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

// arg the width in mu (18 to the em). The same in text, between its words.
void space(Parser& p, const Call& c) {
    c.items().push_back(p.makeSpace(c.cmd.arg / 18.0f));
}

// Row arg of the spaces given a dimension.
enum : std::int16_t { kAnyUnit = 0, kStarred = 1, kMuOnly = 2 };

void kern(Parser& p, const Call& c) {
    float em = 0;
    bool braced = false;
    p.skipSpace();
    if (c.cmd.arg == kStarred && p.peek() == '*')
        ++p.pos;
    p.skipSpace();
    if (p.peek() == '{') {
        ++p.pos;
        braced = true;
    }
    const bool ok = p.readDimension(&em, c.cmd.arg == kMuOnly);
    if (braced) {
        p.skipSpace();
        if (p.peek() == '}')
            ++p.pos;
    }
    if (!ok) {
        c.items().push_back(
            p.error(p.since(c.start),
                    QStringLiteral("missing or bad dimension for \\%1").arg(toQString(c.name))));
        return;
    }
    c.items().push_back(p.makeSpace(em));
}

constexpr CommandRow fixed(std::string_view name, std::int16_t mu) {
    return {name, {.handler = space, .inText = InText::Own, .arg = mu}};
}

constexpr CommandRow kRows[] = {
    fixed(",", 3),
    fixed("thinspace", 3),
    fixed(":", 4),
    fixed(">", 4),
    fixed("medspace", 4),
    fixed(";", 5),
    fixed("thickspace", 5),
    fixed("!", -3),
    fixed("negthinspace", -3),
    fixed("negmedspace", -4),
    fixed("negthickspace", -5),
    fixed("quad", 18),
    fixed("qquad", 36),
    fixed("enspace", 9),
    fixed(" ", 6),
    fixed("space", 6),
    fixed("nobreakspace", 6),
    fixed("enskip", 9),
    fixed("\t", 6),
    fixed("\n", 6),
    {"hspace", {.handler = kern, .arg = kStarred}},
    {"hskip", {.handler = kern, .arg = kAnyUnit}},
    {"kern", {.handler = kern, .arg = kAnyUnit}},
    {"mkern", {.handler = kern, .arg = kMuOnly}},
    {"mskip", {.handler = kern, .arg = kMuOnly}},
};

} // namespace

std::span<const CommandRow> spacingCommands() {
    return kRows;
}

} // namespace texmath::detail
