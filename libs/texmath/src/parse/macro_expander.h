// The macros a formula defines (\def, \newcommand, ...) and the budget of
// characters their expansions may produce, shared by the parser of the formula
// and the parsers of the TeX that expansions make up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace texmath::detail {

struct Macro {
    int args = 0;
    std::u32string body;
    bool optional = false;       // the first argument is optional: [value]
    std::u32string defaultValue; // what it is when left out
};

class MacroTable {
public:
    bool empty() const { return macros.empty(); }
    bool contains(std::u32string_view name) const { return macros.count(std::u32string(name)); }
    // nullptr when the formula has not defined `name`.
    const Macro* find(std::u32string_view name) const {
        const auto it = macros.find(std::u32string(name));
        return it == macros.end() ? nullptr : &it->second;
    }
    // Defines or redefines a macro; beyond a thousand definitions new ones are dropped.
    void define(const std::u32string& name, Macro macro);
    // Counts `size` more characters of expansion; false once the formula has
    // used up its budget (a definition that doubles at every level hits it).
    bool charge(std::size_t size);

private:
    std::unordered_map<std::u32string, Macro> macros;
    std::size_t expanded = 0;
};

// The body of a macro with #1..#9 replaced by the arguments (each in braces) and ## by #.
std::u32string substitute(std::u32string_view body, const std::u32string* values, int args);

} // namespace texmath::detail
