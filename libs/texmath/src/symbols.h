// Character classes, math alphabets and the facts about characters that the
// parser and the layout share. The symbol commands are in symbols.cpp's table.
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
