/*
 * Gathers the rows of the command families into one hash map and looks control sequences up in it.
 * The map is built on the first lookup and not changed afterwards, so the pointers findCommand
 * returns stay valid. Its keys are views of the names in the rows, which therefore have to outlive
 * it. The check for repeated names walks the same list of tables, not the map, where repeats are
 * already gone.
 */
#include "parse/commands.h"

#include <unordered_map>

namespace texmath::detail {

namespace {

// The order matters for a name listed twice: the earlier table wins, symbols before macros before
// the families.
std::span<const std::span<const CommandRow>> allTables() {
    static const std::span<const CommandRow> tables[] = {
        symbolCommands(),      builtinMacros(),      accentCommands(),    arrowCommands(),
        boxCommands(),         braketCommands(),     characterCommands(), chemistryCommands(),
        colourCommands(),      definitionCommands(), delimiterCommands(), enclosureCommands(),
        environmentCommands(), fontCommands(),       fractionCommands(),  ignoredCommands(),
        lineCommands(),        operatorCommands(),   radicalCommands(),   spacingCommands(),
        stackingCommands(),    styleCommands(),      tagCommands(),       textCommands(),
    };
    return tables;
}

const std::unordered_map<std::string_view, Command>& table() {
    static const std::unordered_map<std::string_view, Command> t = [] {
        const auto tables = allTables();
        std::size_t rows = 0;
        for (const auto& rowsOfTable : tables)
            rows += rowsOfTable.size();
        std::unordered_map<std::string_view, Command> m;
        m.reserve(rows * 2);
        for (const auto& rowsOfTable : tables)
            for (const CommandRow& row : rowsOfTable)
                m.emplace(row.name, row.cmd);
        return m;
    }();
    return t;
}

} // namespace

const Command* findCommand(std::u32string_view name) {
    // Every name is ASCII and short: others are unknown without a look.
    char buf[40];
    // Names of up to 39 characters pass. A longer table name could be listed but never found.
    if (name.empty() || name.size() >= sizeof buf)
        return nullptr;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] > 127)
            return nullptr;
        buf[i] = static_cast<char>(name[i]);
    }
    const auto& t = table();
    const auto it = t.find(std::string_view(buf, name.size()));
    return it == t.end() ? nullptr : &it->second;
}

std::vector<std::string_view> repeatedCommandNames() {
    std::unordered_map<std::string_view, int> seen;
    std::vector<std::string_view> repeated;
    for (const auto& rowsOfTable : allTables())
        for (const CommandRow& row : rowsOfTable)
            if (++seen[row.name] == 2)
                repeated.push_back(row.name);
    return repeated;
}

void readElsewhere(Parser&, const Call&) {}

} // namespace texmath::detail
