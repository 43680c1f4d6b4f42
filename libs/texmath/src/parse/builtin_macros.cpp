// The macros every formula knows: TeX that a command stands for, with #1.. for
// its arguments, expanded as a formula's own definitions are.
#include "parse/commands.h"

namespace texmath::detail {

namespace {

// args must equal the highest #n used in tex, and name is written without its backslash. The
// handler stays null, since a macro is expanded from its text and not read by a function.
constexpr CommandRow macro(std::string_view name, std::int16_t args, const char* tex) {
    return {name, {.kind = CmdKind::Macro, .arg = args, .text = tex}};
}

// A body may use other commands, including macros of this table, as LaTeX does with \TeX, but must
// not lead back to itself. The braces around #1 keep an argument of several symbols together as
// one group. The lower-case bra and ket have delimiters of fixed size, while Bra and Ket use \left
// and \right and grow with their content. The colon relations are wrapped in \mathrel to be spaced
// as one relation, the -1.2mu kern draws their two signs together, and \mathord keeps the minus
// from taking the spacing of a binary operator.
constexpr CommandRow kRows[] = {
    macro("bra", 1, "\\mathinner{\\langle{#1}|}"),
    macro("ket", 1, "\\mathinner{|{#1}\\rangle}"),
    macro("braket", 1, "\\mathinner{\\langle{#1}\\rangle}"),
    macro("Bra", 1, "\\left\\langle{#1}\\right|"),
    macro("Ket", 1, "\\left|{#1}\\right\\rangle"),
    macro("TeX", 0, "\\textrm{T\\kern-.1667em\\raisebox{-.5ex}{E}\\kern-.125emX}"),
    macro("LaTeX", 0, "\\textrm{L\\kern-.36em\\raisebox{.21em}{\\scriptsize A}\\kern-.15em\\TeX}"),
    macro("KaTeX", 0, "\\textrm{K\\kern-.17em\\raisebox{.21em}{\\scriptsize A}\\kern-.15em\\TeX}"),
    macro("varlimsup", 0, "\\mathop{\\overline{\\mathrm{lim}}}"),
    macro("varliminf", 0, "\\mathop{\\underline{\\mathrm{lim}}}"),
    macro("varinjlim", 0, "\\mathop{\\underrightarrow{\\mathrm{lim}}}"),
    macro("varprojlim", 0, "\\mathop{\\underleftarrow{\\mathrm{lim}}}"),
    macro("operatornamewithlimits", 1, "\\operatorname*{#1}"),
    macro("underbar", 1, "\\underline{#1}"),
    macro("angln", 0, "\\angl{n}"),
    macro("approxcolon", 0, "\\mathrel{\\approx\\mkern-1.2mu\\vcentcolon}"),
    macro("approxcoloncolon", 0, "\\mathrel{\\approx\\mkern-1.2mu\\dblcolon}"),
    macro("colonapprox", 0, "\\mathrel{\\vcentcolon\\mkern-1.2mu\\approx}"),
    macro("Colonapprox", 0, "\\mathrel{\\dblcolon\\mkern-1.2mu\\approx}"),
    macro("coloncolonapprox", 0, "\\mathrel{\\dblcolon\\mkern-1.2mu\\approx}"),
    macro("colonsim", 0, "\\mathrel{\\vcentcolon\\mkern-1.2mu\\sim}"),
    macro("Colonsim", 0, "\\mathrel{\\dblcolon\\mkern-1.2mu\\sim}"),
    macro("coloncolonsim", 0, "\\mathrel{\\dblcolon\\mkern-1.2mu\\sim}"),
    macro("colonminus", 0, "\\mathrel{\\vcentcolon\\mkern-1.2mu\\mathord{-}}"),
    macro("Coloneq", 0, "\\mathrel{\\dblcolon\\mkern-1.2mu\\mathord{-}}"),
    macro("coloncolonminus", 0, "\\mathrel{\\dblcolon\\mkern-1.2mu\\mathord{-}}"),
    macro("colonequals", 0, "\\mathrel{\\vcentcolon\\mkern-1.2mu=}"),
    macro("coloncolonequals", 0, "\\mathrel{\\dblcolon\\mkern-1.2mu=}"),
    macro("eqcolon", 0, "\\mathrel{\\mathord{-}\\mkern-1.2mu\\vcentcolon}"),
    macro("Eqcolon", 0, "\\mathrel{\\mathord{-}\\mkern-1.2mu\\dblcolon}"),
    macro("minuscolon", 0, "\\mathrel{\\mathord{-}\\mkern-1.2mu\\vcentcolon}"),
    macro("minuscoloncolon", 0, "\\mathrel{\\mathord{-}\\mkern-1.2mu\\dblcolon}"),
    macro("equalscolon", 0, "\\mathrel{=\\mkern-1.2mu\\vcentcolon}"),
    macro("Eqqcolon", 0, "\\mathrel{=\\mkern-1.2mu\\dblcolon}"),
    macro("equalscoloncolon", 0, "\\mathrel{=\\mkern-1.2mu\\dblcolon}"),
    macro("simcolon", 0, "\\mathrel{\\sim\\mkern-1.2mu\\vcentcolon}"),
    macro("simcoloncolon", 0, "\\mathrel{\\sim\\mkern-1.2mu\\dblcolon}"),
};

} // namespace

// The span views a constant array that lives as long as the program, so the lookup table can keep
// views of the names without copying them.
std::span<const CommandRow> builtinMacros() {
    return kRows;
}

} // namespace texmath::detail
