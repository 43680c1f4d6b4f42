// Control sequences, character classes and math alphabets.
#pragma once

#include <cstdint>
#include <string_view>

namespace texmath::detail {

// TeX's atom classes; the order is the row/column order of the spacing table.
enum class Cls : std::uint8_t { Ord, Op, Bin, Rel, Open, Close, Punct, Inner };

// Math alphabets selected by \mathbf, \mathbb, ... (and text variants).
enum class Variant : std::uint8_t {
    Normal, // math default: Latin and lowercase Greek italic
    Rm,
    It,
    Bf,
    BfIt,
    Bb,
    Cal,
    Frak,
    Sf,
    SfBf,
    SfIt,
    Scr, // \mathscr: a roundhand script where a font provides one, else Cal's letters
    Tt,
};

enum class CmdKind : std::uint8_t {
    Symbol, // cp with class cls
    BigOp,  // large operator cp; arg 1 = no limits by default (integrals)
    OpName, // named function, text; arg 1 = limits in display style
    Accent, // top accent cp; arg 1 = stretches to the base's width
    UnderAccent,
    Space,     // arg = width in 1/18 em (mu)
    Style,     // arg = 0 display, 1 text, 2 script, 3 scriptscript
    MathFont,  // \mathbf{..}: arg = Variant
    OldFont,   // {\bf ..}: arg = Variant, for the rest of the group
    TextFont,  // \textbf{..}: arg = Variant
    Big,       // \big..: arg = size 1..4, cls = class
    Func,      // arg = Func
    Macro,     // text: TeX it stands for, with #1.. for its arg arguments
    Size,      // \tiny .. \Huge: arg = size in percent of the base size
    Ignore,    // accepted and dropped (\allowbreak, ...)
    IgnoreArg, // takes one argument that is dropped (\label)
};

enum class Func : std::int16_t {
    Frac,
    DFrac,
    TFrac,
    CFrac,
    Binom,
    DBinom,
    TBinom,
    Over,
    Choose,
    Atop,
    Sqrt,
    Left,
    Right,
    Middle,
    Begin,
    End,
    OperatorName,
    MathClass,
    Color,
    TextColor,
    ColorBox,
    Boxed,
    FBox,
    Cancel,
    BCancel,
    XCancel,
    Not,
    Pmod,
    Bmod,
    Mod,
    Pod,
    Tag,
    NoTag,
    Limits,
    NoLimits,
    DisplayLimits,
    Ce,
    Pu,
    Phantom,
    HPhantom,
    VPhantom,
    Smash,
    Overset,
    Underset,
    Stackrel,
    XArrow,
    OverBrace,
    UnderBrace,
    Overline,
    Underline,
    Hspace,
    Kern,
    MKern,
    Substack,
    Hline,
    Ensuremath,
    Newline,
    Prescripts,
    Dots,
    Rule,
    Lap,
    MathLap,
    GenFrac,
    Above,
    Brace,
    Brack,
    MathChoice,
    RaiseBox,
    Phase,
    Angl,
    Verb,
    FColorBox,
    Char,
    LineSegment,
    Define,
    NewCommand,
    Braket,
    SetBuilder,
    TextCircled,
    VCenter,
};

struct Command {
    CmdKind kind;
    Cls cls;
    char32_t cp;
    std::int16_t arg;
    const char* text; // OpName: the name shown
};

// nullptr when unknown.
const Command* findCommand(std::string_view name);
// Class of a character typed directly in math (ASCII or Unicode).
Cls classOfChar(char32_t cp);
// The character drawn for a typed ASCII character in math (- becomes U+2212, ...).
char32_t mathChar(char32_t cp);
// The character of `cp` in a math alphabet.
char32_t mapVariant(char32_t cp, Variant v);
// Precomposed negation of a relation (\not= -> U+2260), 0 when there is none.
char32_t negated(char32_t cp);
// For \left< and friends: the delimiter a character stands for.
char32_t delimiterChar(char32_t cp);
// Whether a character can follow \left, \right, \big and friends.
bool isDelimiter(char32_t cp);

} // namespace texmath::detail
