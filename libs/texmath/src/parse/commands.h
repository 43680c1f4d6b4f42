// The control sequences the parser knows, found by name in one table made of
// the rows of several files: the symbols (symbols.cpp), the built-in macros
// (parse/builtin_macros.cpp) and the command families (parse/functions/*.cpp),
// each of which lists its commands with the handler that reads them. A new
// command is a row in its family's table, plus a handler if none fits.
#pragma once

#include "symbols.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace texmath::detail {

class Parser;
struct Call;

enum class CmdKind : std::uint8_t {
    Func,   // handler reads what the command takes and adds its nodes
    Symbol, // cp with class cls
    BigOp,  // large operator cp; arg 1 = no limits by default (integrals)
    OpName, // named function, text; arg 1 = limits in display style
    Macro,  // text: TeX it stands for, with #1.. for its arg arguments
    Ignore, // accepted and dropped (\allowbreak, ...)
};

// What a command (Func) does in text, e.g. in \text{..}.
enum class InText : std::uint8_t {
    Arguments, // as in math, its arguments read as text (\underline, \tiny, \frac)
    Own,       // its handler knows text and finds Call::textVariant set (\color, \bf, \quad)
    No,        // not a text command: shown as an error (\mathbf, \hat, \big)
};

using Handler = void (*)(Parser&, const Call&);

// What a row holds; cls, cp and arg mean what the row's handler (or kind) makes of them.
struct Command {
    CmdKind kind = CmdKind::Func;
    Handler handler = nullptr; // Func
    InText inText = InText::Arguments;
    Cls cls = Cls::Ord;
    char32_t cp = 0;
    std::int16_t arg = 0;
    const char* text = nullptr; // OpName: the name shown; Macro: the TeX it stands for
};

struct CommandRow {
    std::string_view name;
    Command cmd;
};

// The command named `name` (without its backslash); nullptr when unknown.
const Command* findCommand(std::u32string_view name);

// Names listed by more than one row of the tables: the lookup keeps the first
// row and silently drops the others, so this must stay empty.
std::vector<std::string_view> repeatedCommandNames();

// For commands that the list and array parsers read themselves (\right, \end,
// \\, \hline): known, with nothing to do where something else meets them.
void readElsewhere(Parser&, const Call&);

// The tables the lookup is made of.
std::span<const CommandRow> symbolCommands();
std::span<const CommandRow> builtinMacros();
std::span<const CommandRow> accentCommands();
std::span<const CommandRow> arrowCommands();
std::span<const CommandRow> boxCommands();
std::span<const CommandRow> braketCommands();
std::span<const CommandRow> characterCommands();
std::span<const CommandRow> chemistryCommands();
std::span<const CommandRow> colourCommands();
std::span<const CommandRow> definitionCommands();
std::span<const CommandRow> delimiterCommands();
std::span<const CommandRow> enclosureCommands();
std::span<const CommandRow> environmentCommands();
std::span<const CommandRow> fontCommands();
std::span<const CommandRow> fractionCommands();
std::span<const CommandRow> ignoredCommands();
std::span<const CommandRow> lineCommands();
std::span<const CommandRow> operatorCommands();
std::span<const CommandRow> radicalCommands();
std::span<const CommandRow> spacingCommands();
std::span<const CommandRow> stackingCommands();
std::span<const CommandRow> styleCommands();
std::span<const CommandRow> tagCommands();
std::span<const CommandRow> textCommands();

} // namespace texmath::detail
