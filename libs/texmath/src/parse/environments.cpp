// \begin{name} .. \end{name}: the environment found by name and read by its
// family's handler; \end and the row and rule marks (\\, \hline) are read by the
// array body itself.
#include "parse/parser_core.h"

namespace texmath::detail {

namespace {

void begin(Parser& p, const Call& c) {
    std::u32string env;
    if (!p.readRawGroup(&env)) {
        c.items().push_back(p.error(p.since(c.start), QStringLiteral("missing environment name")));
        return;
    }
    c.items().push_back(p.parseEnvironment(env, c.start));
}

constexpr CommandRow kRows[] = {
    {"begin", {.handler = begin}},
    {"end", {.handler = readElsewhere}},
    {"\\", {.handler = readElsewhere}},
    {"cr", {.handler = readElsewhere}},
    {"newline", {.handler = readElsewhere}},
    {"hline", {.handler = readElsewhere}},
    {"hdashline", {.handler = readElsewhere}},
};

} // namespace

std::span<const CommandRow> environmentCommands() {
    return kRows;
}

} // namespace texmath::detail
