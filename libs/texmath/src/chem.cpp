// \ce{..} and \pu{..}: the common chemistry notation translated to TeX for the
// math parser. Formulas with counts and charges, coefficients, reaction arrows
// with labels, states, precipitate and gas marks, hydrate dots, isotopes and
// physical units with numbers.
#include "parser.h"

namespace texmath::detail {

namespace {

bool isUpper(char32_t c) {
    return c >= 'A' && c <= 'Z';
}
bool isLower(char32_t c) {
    return c >= 'a' && c <= 'z';
}
bool isDigit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool isLetter(char32_t c) {
    return isUpper(c) || isLower(c);
}
bool isSpace(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

class Chem {
public:
    Chem(std::u32string_view s, int depth)
        : s(s)
        , depth(depth) {}

    std::u32string formula();
    std::u32string units();

private:
    std::u32string_view s;
    std::size_t pos = 0;
    int depth;
    std::u32string out;

    bool at(std::u32string_view t) const { return s.substr(pos, t.size()) == t; }
    char32_t peek(std::size_t k = 0) const { return pos + k < s.size() ? s[pos + k] : 0; }
    bool boundary(std::size_t p) const { return p >= s.size() || isSpace(s[p]); }

    // A balanced {..} group at pos, returned without its braces.
    std::u32string_view group() {
        const std::size_t start = ++pos;
        int level = 1;
        while (pos < s.size()) {
            const char32_t c = s[pos];
            if (c == '\\') {
                pos += 2;
                continue;
            }
            if (c == '{')
                ++level;
            else if (c == '}' && --level == 0)
                break;
            ++pos;
        }
        const std::size_t end = std::min(pos, s.size());
        pos = std::min(pos + 1, s.size());
        return s.substr(start, end - start);
    }
    // A [..] label of an arrow.
    std::u32string_view bracket() {
        const std::size_t start = ++pos;
        int level = 0;
        while (pos < s.size()) {
            const char32_t c = s[pos];
            if (c == '{')
                ++level;
            else if (c == '}')
                --level;
            else if (c == ']' && level <= 0)
                break;
            ++pos;
        }
        const std::size_t end = std::min(pos, s.size());
        pos = std::min(pos + 1, s.size());
        return s.substr(start, end - start);
    }
    // A control sequence with its braced arguments, copied as TeX.
    void copyCommand() {
        const std::size_t start = pos++;
        if (pos < s.size() && isLetter(s[pos])) {
            while (pos < s.size() && isLetter(s[pos]))
                ++pos;
        } else if (pos < s.size()) {
            ++pos;
        }
        while (pos < s.size() && s[pos] == '{')
            group();
        out.append(s.substr(start, pos - start));
    }
    // Script after ^ or _: a braced group or a run such as 2+, 3-, -, +, 14, II.
    std::u32string script() {
        if (peek() == '{') {
            const auto g = group();
            return std::u32string(g);
        }
        const std::size_t start = pos;
        if (peek() == '\\') {
            ++pos;
            while (pos < s.size() && isLetter(s[pos]))
                ++pos;
            if (pos == start + 1 && pos < s.size())
                ++pos;
            return std::u32string(s.substr(start, pos - start));
        }
        while (pos < s.size() && (isDigit(s[pos]) || s[pos] == 'I' || s[pos] == 'V'))
            ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
            ++pos;
        if (pos == start && pos < s.size() && !isSpace(s[pos]))
            ++pos;
        return std::u32string(s.substr(start, pos - start));
    }
    std::u32string label(std::u32string_view text) {
        if (depth >= 3)
            return U"\\text{" + std::u32string(text) + U"}";
        Chem inner(text, depth + 1);
        return inner.formula();
    }
    void arrow(const char32_t* command, std::size_t length) {
        pos += length;
        std::u32string above, below;
        if (peek() == '[') {
            above = label(bracket());
            if (peek() == '[')
                below = label(bracket());
        }
        out += U" \\mathrel{";
        out += command;
        if (!below.empty())
            out += U"[" + below + U"]";
        out += U"{" + above + U"}} ";
    }
};

std::u32string Chem::formula() {
    bool prevFormula = false; // the last thing was part of a species (letters, ')', ...)
    bool wordStart = true;
    while (pos < s.size()) {
        const char32_t c = s[pos];
        if (isSpace(c)) {
            while (pos < s.size() && isSpace(s[pos]))
                ++pos;
            prevFormula = false;
            wordStart = true;
            continue;
        }
        // Reaction arrows, longest first.
        struct Arrow {
            const char32_t* text;
            const char32_t* command;
        };
        static const Arrow arrows[] = {
            {U"<=>>", U"\\xrightequilibrium"}, {U"<<=>", U"\\xleftequilibrium"},
            {U"<-->", U"\\xrightleftarrows"},  {U"<=>", U"\\xrightleftharpoons"},
            {U"<->", U"\\xleftrightarrow"},    {U"->", U"\\xrightarrow"},
            {U"<-", U"\\xleftarrow"},
        };
        bool matched = false;
        for (const Arrow& a : arrows) {
            const std::u32string_view t(a.text);
            if (at(t)) {
                arrow(a.command, t.size());
                prevFormula = false;
                wordStart = true;
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        if (c == '$') {
            const std::size_t end = s.find('$', pos + 1);
            const std::size_t stop = end == std::u32string_view::npos ? s.size() : end;
            out += U"{";
            out.append(s.substr(pos + 1, stop - pos - 1));
            out += U"}";
            pos = std::min(stop + 1, s.size());
            prevFormula = true;
            wordStart = false;
            continue;
        }
        if (c == '\\') {
            copyCommand();
            prevFormula = true;
            wordStart = false;
            continue;
        }
        if (c == '{') {
            out += U"{";
            out += label(group());
            out += U"}";
            prevFormula = true;
            wordStart = false;
            continue;
        }
        // Gas (^) and precipitate (v) marks stand alone between blanks.
        if (c == '^' && wordStart && boundary(pos + 1)) {
            ++pos;
            out += U"\\uparrow ";
            continue;
        }
        if (c == 'v' && wordStart && boundary(pos + 1)) {
            ++pos;
            out += U"\\downarrow ";
            continue;
        }
        // Isotopes: ^{14}_{6}C with the numbers before the symbol.
        if ((c == '^' || c == '_') && !prevFormula) {
            std::u32string sup, sub;
            for (int k = 0; k < 2 && (peek() == '^' || peek() == '_'); ++k) {
                const bool up = peek() == '^';
                ++pos;
                (up ? sup : sub) = script();
            }
            std::u32string symbol;
            if (isUpper(peek())) {
                symbol.push_back(s[pos++]);
                while (isLower(peek()))
                    symbol.push_back(s[pos++]);
            }
            out += U"\\texmathprescripts{\\mathrm{" + sup + U"}}{\\mathrm{" + sub +
                   U"}}{\\mathrm{" + symbol + U"}}";
            prevFormula = true;
            wordStart = false;
            continue;
        }
        if (c == '^' || c == '_') {
            ++pos;
            const std::u32string sc = script();
            out += c == '^' ? U"^{\\mathrm{" : U"_{\\mathrm{";
            out += sc;
            out += U"}}";
            continue;
        }
        if (c == '+' || c == '-') {
            const char32_t next = peek(1);
            const bool ends = next == 0 || isSpace(next) || next == ')' || next == ']' ||
                              next == ',' || next == '$' || next == '(' || next == '^';
            if (prevFormula && ends) {
                // A charge written without ^: Na+, Cl-.
                ++pos;
                out += c == '+' ? U"^{+}" : U"^{-}";
                continue;
            }
            if (c == '+') {
                ++pos;
                out += U" + ";
                prevFormula = false;
                wordStart = true;
                continue;
            }
            ++pos;
            out += prevFormula && isLetter(next) ? U"{-}" : U"-";
            continue;
        }
        if (c == '=' && prevFormula) {
            ++pos;
            out += U"{=}";
            continue;
        }
        if (c == '#' && prevFormula) {
            ++pos;
            out += U"{\\equiv}";
            continue;
        }
        if (c == '*' || c == 0xB7 || (c == '.' && prevFormula)) {
            // Hydrates and adducts: CuSO4*5H2O, CuSO4.5H2O.
            ++pos;
            out += U"\\cdot ";
            prevFormula = false;
            wordStart = true;
            continue;
        }
        if (isDigit(c)) {
            const std::size_t start = pos;
            while (isDigit(peek()) || (!prevFormula && peek() == '.' && isDigit(peek(1))))
                ++pos;
            const auto digits = s.substr(start, pos - start);
            if (prevFormula) {
                out += U"_{";
                out.append(digits);
                out += U"}";
            } else if (peek() == '/' && isDigit(peek(1))) {
                ++pos;
                const std::size_t dstart = pos;
                while (isDigit(peek()))
                    ++pos;
                out += U"\\tfrac{";
                out.append(digits);
                out += U"}{";
                out.append(s.substr(dstart, pos - dstart));
                out += U"}";
            } else {
                out.append(digits);
            }
            // A coefficient stands a thin space before its species.
            if (!prevFormula && (isLetter(peek()) || peek() == '(' || peek() == '['))
                out += U"\\,";
            wordStart = false;
            continue;
        }
        if (isLetter(c)) {
            const std::size_t start = pos;
            while (isLetter(peek()))
                ++pos;
            out += U"\\mathrm{";
            out.append(s.substr(start, pos - start));
            out += U"}";
            prevFormula = true;
            wordStart = false;
            continue;
        }
        if (c == ')' || c == ']') {
            ++pos;
            out.push_back(c);
            prevFormula = true;
            wordStart = false;
            continue;
        }
        if (c == '(' || c == '[') {
            ++pos;
            out.push_back(c);
            prevFormula = false;
            wordStart = false;
            continue;
        }
        if (c == '}') { // stray: keep the parser's brace balance
            ++pos;
            continue;
        }
        ++pos;
        out.push_back(c);
        prevFormula = false;
        wordStart = false;
    }
    return out;
}

std::u32string Chem::units() {
    while (pos < s.size() && isSpace(s[pos]))
        ++pos;
    // The number: sign, digits, decimal mark, exponent, uncertainty.
    bool number = false;
    while (pos < s.size()) {
        const char32_t c = s[pos];
        if (isDigit(c) || c == '.' || c == ',') {
            out.push_back(c);
            number = number || isDigit(c);
            ++pos;
        } else if ((c == '-' || c == '+') && !number) {
            out += c == '-' ? U"-" : U"+";
            ++pos;
        } else if (at(U"+-") || c == 0xB1) {
            out += U"\\pm ";
            pos += c == 0xB1 ? 1 : 2;
        } else if ((c == 'e' || c == 'E') && number &&
                   (isDigit(peek(1)) || ((peek(1) == '-' || peek(1) == '+') && isDigit(peek(2))))) {
            ++pos;
            out += U"\\cdot 10^{";
            if (s[pos] == '-' || s[pos] == '+')
                out.push_back(s[pos++]);
            while (isDigit(peek()))
                out.push_back(s[pos++]);
            out += U"}";
        } else if (c == '*' || c == 0xD7) {
            out += U"\\times ";
            ++pos;
        } else if (c == '^' && number) {
            ++pos;
            out += U"^{" + script() + U"}";
        } else if (isSpace(c)) {
            ++pos;
        } else {
            break;
        }
    }
    if (pos < s.size() && number)
        out += U"\\,";
    // The unit: letters upright, exponents raised, products with a centred dot.
    bool prevUnit = false;
    while (pos < s.size()) {
        const char32_t c = s[pos];
        if (isSpace(c)) {
            while (pos < s.size() && isSpace(s[pos]))
                ++pos;
            if (pos < s.size())
                out += U"\\,";
            prevUnit = false;
            continue;
        }
        if (c == '\\') {
            copyCommand();
            prevUnit = true;
            continue;
        }
        if (c == '^') {
            ++pos;
            out += U"^{" + script() + U"}";
            continue;
        }
        if ((isDigit(c) || c == '-') && prevUnit) {
            const std::size_t start = pos;
            if (c == '-')
                ++pos;
            while (isDigit(peek()))
                ++pos;
            if (pos == start + 1 && c == '-') {
                out += U"-";
                continue;
            }
            out += U"^{";
            out.append(s.substr(start, pos - start));
            out += U"}";
            continue;
        }
        if (c == '.' || c == '*' || c == 0xB7) {
            ++pos;
            out += U"\\cdot ";
            prevUnit = false;
            continue;
        }
        if (c == '/') {
            ++pos;
            out += U"/";
            prevUnit = false;
            continue;
        }
        if (c == '{') {
            out += U"{" + std::u32string(group()) + U"}";
            continue;
        }
        if (c == '}') {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        while (pos < s.size() && !isSpace(s[pos]) && !isDigit(s[pos]) &&
               std::u32string_view(U"^/.*\\{}-").find(s[pos]) == std::u32string_view::npos &&
               s[pos] != 0xB7)
            ++pos;
        if (pos == start)
            ++pos;
        out += U"\\mathrm{";
        out.append(s.substr(start, pos - start));
        out += U"}";
        prevUnit = true;
    }
    return out;
}

} // namespace

std::u32string chemToTex(std::u32string_view source, bool unitsOnly) {
    Chem chem(source, 0);
    std::u32string tex = unitsOnly ? chem.units() : chem.formula();
    return tex;
}

} // namespace texmath::detail
