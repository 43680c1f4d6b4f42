// The parser of one piece of TeX source: the formula, or TeX that the parser
// itself made up (macro expansions, \ce, diagrams). Its work is spread over
// parser.cpp (lists, groups, arguments, scripts, symbols, dispatch of commands),
// parse/text_mode.cpp, parse/macro_expander.cpp and parse/array_body.cpp.
#pragma once

#include "ast.h"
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

// How an environment numbers its lines: not at all (tags pass through to the
// enclosing line), per row, or once for the whole (on its last row); with
// automatic numbers or only where \tag asks.
enum class Numbering : std::uint8_t { None, Rows, RowsAuto, Whole, WholeAuto };

// A list being read, and the fraction an infix command (\over, \choose, ...)
// started in it: what came before is its numerator, the rest its denominator.
struct ListState {
    Node* list;
    Node* overNum = nullptr;
    Func overKind = Func::Over;
    float overThickness = -1; // \above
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
    Node* error(std::u32string_view shown, const QString& message) {
        Node* n = make(NK::Error);
        n->text.assign(shown.begin(), shown.end());
        n->flags |= kError;
        out->errors.push_back(message);
        return n;
    }
    Node* missingArgument(std::u32string_view command) {
        return error(U"?", QStringLiteral("missing argument for \\%1").arg(toQString(command)));
    }
    Node* tooDeep() { return error(U"\u2026", QStringLiteral("formula nested too deeply")); }

    static const Command* lookup(std::u32string_view name) {
        char buf[40];
        if (name.empty() || name.size() >= sizeof buf)
            return nullptr;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] > 127)
                return nullptr;
            buf[i] = static_cast<char>(name[i]);
        }
        return findCommand(std::string_view(buf, name.size()));
    }

    // Lists, groups and arguments (parser.cpp).
    Node* parseList(unsigned stops, unsigned* stopped);
    Node* parseGroupBody();
    Node* parseArgument(std::u32string_view command);
    Node* parseOptional();
    void attachScript(ListState& st, bool super);
    Node* lastAtom(ListState& st, bool super);
    Node* finishList(ListState& st);
    void handleCommand(std::u32string_view name, std::size_t start, ListState& st);
    void handleFunc(Func f, const Command& cmd, std::u32string_view name, std::size_t start,
                    ListState& st);
    Node* makeDots(std::u32string_view name, char32_t cp);
    bool nextIsOperator();
    char32_t parseDelimiter(std::u32string_view command, bool* ok);
    char32_t delimiterFromText(const std::u32string& text);
    bool parseColor(const std::u32string& spec, const std::u32string& model, QRgb* rgb);
    void define(Func f, std::u32string_view name, std::size_t start, ListState& st);
    // TeX made up by the parser: parsed on its own, or into the list being read.
    Node* subParse(const std::u32string& tex);
    void appendParsed(const std::u32string& tex, ListState& st);

    // Text mode (parse/text_mode.cpp).
    Node* parseTextArgument(Variant v, std::u32string_view command);
    Node* parseTextBody(Variant v, bool braced);
    void textCommand(std::u32string_view name, std::size_t start, Node* list, Variant v);

    // Macros (parse/macro_expander.cpp).
    void expandMacro(std::u32string_view name, std::size_t start, int args,
                     std::u32string_view body, ListState& st,
                     const std::u32string* optionalDefault = nullptr);

    // Environments and the rows and cells of arrays.
    Node* parseEnvironment(std::u32string_view name, std::size_t start);
    Node* parseCD();
    void parseArrayBody(Node* arr, unsigned endStop, Numbering numbering = Numbering::None);
    Node* takeRowTag(bool automatic);
    Node* tagText(Node* content, bool parens);
};

} // namespace texmath::detail
