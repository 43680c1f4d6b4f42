// The environments \begin{..} knows, found by name in one table made of the
// rows of the environment families (parse/environments/*.cpp). A new
// environment is a row in its family's table, plus a handler if none fits.
#pragma once

#include "ast.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace texmath::detail {

class Parser;
struct Environment;

// How an environment numbers its lines: not at all (tags pass through to the
// enclosing line), per row, or once for the whole (on its last row); with
// automatic numbers or only where \tag asks.
enum class Numbering : std::uint8_t { None, Rows, RowsAuto, Whole, WholeAuto };

// One \begin{name}, as the environment's handler gets it.
struct EnvironmentCall {
    const Environment& env;   // its row
    std::u32string_view name; // as written, with its star
    std::size_t start;        // where \begin starts
    bool starred;
    // False for a name no table has: read as a plain matrix (so that its cells
    // still show) after an error.
    bool known;
};

using EnvironmentHandler = Node* (*)(Parser&, const EnvironmentCall&);

struct Environment {
    std::string_view name; // without a star, which every environment accepts
    EnvironmentHandler handler;
    ArrayKind kind = ArrayKind::Matrix;
    char32_t open = 0, close = 0; // delimiters around the array
    bool displayCells = false;
    // The unstarred form's; a starred one numbers only the lines \tag asks for.
    Numbering numbering = Numbering::None;
};

// The array node of an environment from its row (and \arraystretch, where set).
Node* makeArray(Parser& p, const EnvironmentCall& c);
// The rest of an array environment once its arguments are read: the rows up to
// \end{name}, numbered as the row says.
Node* readArrayEnvironment(Parser& p, Node* arr, const EnvironmentCall& c);
// The handler of the environments that take no arguments.
Node* plainArray(Parser& p, const EnvironmentCall& c);

// The tables the lookup is made of.
std::span<const Environment> alignEnvironments();
std::span<const Environment> arrayEnvironments();
std::span<const Environment> casesEnvironments();
std::span<const Environment> cdEnvironments();
std::span<const Environment> gatherEnvironments();
std::span<const Environment> matrixEnvironments();

} // namespace texmath::detail
