// The parser of one piece of TeX source: the formula, or TeX that the parser
// itself made up (macro expansions, \ce, diagrams). Its work is spread over
// parser.cpp (lists, groups, arguments, scripts, symbols, dispatch of commands),
// parse/text_mode.cpp, parse/macro_expander.cpp, parse/array_body.cpp and the
// handlers of the command and environment families (parse/functions/,
// parse/environments/), which get it whole.
#pragma once

#include "ast.h"
#include "parse/commands.h"
#include "parse/environments.h"
#include "parse/lexer.h"
#include "parse/macro_expander.h"
#include "symbols.h"

#include <texmath/texmath.h>

#include <QString>

#include <memory_resource>
#include <string>
#include <string_view>

namespace texmath::detail {

// What ends the list being read; parseList reports which one did.
enum Stop : unsigned {
    StopEnd = 1,
    StopBrace = 2,
    StopRight = 4,
    StopMiddle = 8,
    StopEndEnv = 16,
    StopAmp = 32,
    StopNewline = 64,
    StopBracket = 128,
    StopDollar = 256,
};

// A list being read, and the fraction an infix command (\over, \choose, ...)
// started in it: what came before is its numerator, the rest its denominator.
struct ListState {
    Node* list;
    Node* overNum = nullptr;
    float overRule = -1;                  // its rule in em: -1 the font's, 0 none
    char32_t overOpen = 0, overClose = 0; // delimiters around it (\choose)
    bool overAbove = false;               // started by \above
};

// One use of a command, as its handler gets it.
struct Call {
    const Command& cmd;
    std::u32string_view name; // as written, without the backslash
    std::size_t start;        // where it starts (its backslash), for what an error shows
    ListState& st;            // the list it adds to
    // In text, for the commands that know text (InText::Own): the variant of the
    // letters around, which \bf and friends change. Null in math.
    Variant* textVariant = nullptr;

    std::pmr::vector<Node*>& items() const { return st.list->items; }
};

inline QString toQString(std::u32string_view s) {
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size()));
}

class Parser : public Lexer {
public:
    Parser(std::u32string_view src, std::pmr::memory_resource* mr, ParseResult* out, int depth)
        : Lexer(src)
        , mr(mr)
        , out(out)
        , depth(depth) {}

    Node* parseTop();
    Node* parseInline(); // nested source (\ce output): one list

    std::pmr::memory_resource* mr;
    ParseResult* out;
    int depth;
    Variant variant = Variant::Normal;
    // The \tag and \notag of the line being read.
    Node* rowTag = nullptr;
    bool rowNoTag = false;
    int nextNumber = 1;
    MacroTable* macros = nullptr;
    // Arguments of commands met in text (\underline inside \text) are text too.
    bool textArgs = false;

    Node* make(NK k) {
        void* p = mr->allocate(sizeof(Node), alignof(Node));
        Node* n = new (p) Node(mr);
        n->kind = k;
        return n;
    }
    Node* makeList() { return make(NK::List); }
    Node* makeSymbol(char32_t cp, Cls cls) {
        Node* n = make(NK::Symbol);
        n->cp = cp;
        n->cls = cls;
        return n;
    }
    Node* makeSpace(float em) {
        Node* n = make(NK::Space);
        n->value = em;
        return n;
    }
    Node* makeText(std::u32string_view t, Variant v) {
        Node* n = make(NK::Text);
        n->variant = v;
        for (char32_t c : t)
            n->text.push_back(mapVariant(c, v));
        return n;
    }
    // Faulty source: a node that shows it in the error colour, and the message.
    Node* error(std::u32string_view shown, const QString& message);
    Node* missingArgument(std::u32string_view command);
    Node* tooDeep();

    // Lists, groups and arguments (parser.cpp).
    Node* parseList(unsigned stops, unsigned* stopped);
    Node* parseGroupBody();
    Node* parseArgument(std::u32string_view command);
    Node* parseOptional();
    void attachScript(ListState& st, bool super);
    Node* lastAtom(ListState& st, bool super);
    Node* finishList(ListState& st);
    void handleCommand(std::u32string_view name, std::size_t start, ListState& st);
    Node* makeDots(std::u32string_view name, char32_t cp);
    bool nextIsOperator();
    // TeX made up by the parser: parsed on its own, or into the list being read.
    Node* subParse(const std::u32string& tex);
    void appendParsed(const std::u32string& tex, ListState& st);

    // Text mode (parse/text_mode.cpp).
    Node* parseTextArgument(Variant v, std::u32string_view command);
    Node* parseTextBody(Variant v, bool braced);
    void textCommand(std::u32string_view name, std::size_t start, Node* list, Variant v);

    // The delimiter after \left, \big, ... (parse/functions/delimiters.cpp).
    char32_t parseDelimiter(std::u32string_view command, bool* ok);

    // Macros (parse/macro_expander.cpp).
    void expandMacro(std::u32string_view name, std::size_t start, int args,
                     std::u32string_view body, ListState& st,
                     const std::u32string* optionalDefault = nullptr);

    // The rows and cells of arrays (parse/array_body.cpp).
    void parseArrayBody(Node* arr, unsigned endStop, Numbering numbering = Numbering::None);
    Node* takeRowTag(bool automatic);
    Node* tagText(Node* content, bool parens);
};

} // namespace texmath::detail
