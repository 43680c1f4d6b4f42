// The parsed formula: a tree of nodes allocated in an arena that lives for one
// layout. Nodes are never destroyed one by one; the arena frees them together.
#pragma once

#include "symbols.h"

#include <QRgb>
#include <QString>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace texmath::detail {

enum class NK : std::uint8_t {
    List,        // items; flag kTextMode: no math spacing (content of \text)
    Symbol,      // cp, cls; flags below
    Text,        // text: characters of \text (variant already applied)
    Frac,        // a numerator, b denominator; value = rule thickness in em (<0: font's)
    Radical,     // a radicand, b degree (may be null)
    Accent,      // a base, cp accent; iv 0 fixed, 1 stretchy; flag kUnder
    Bar,         // a base; iv 0 overline, 1 underline
    LeftRight,   // items = bodies (Lists), text = delimiters (bodies + 1)
    BigDelim,    // cp, iv = size 1..4
    Space,       // value = width in em
    StyleChange, // iv = 0 display .. 3 scriptscript, rest of the list
    ColorChange, // color, rest of the list
    Array,       // items = cells row by row (cols per row = iv); c: List of row tags or null;
                 // value: \arraystretch (0: none set)
    OverUnder,   // a base, b over (may be null), c under (may be null)
    Brace,       // a base, cp brace; flag kUnder
    XArrow,      // cp arrow, b over, c under
    Boxed,       // a; flag kColorBox: filled with color
    Cancel,      // a; iv 0 /, 1 \, 2 X, 3 struck through (\sout)
    NotOverlay,  // a: a slash drawn over it
    Error,       // text: faulty source shown in the error colour
    Phantom,     // a; iv 0 full, 1 horizontal only, 2 vertical only, 3 smash
    Prescripts,  // a base, b pre-superscript, c pre-subscript (right aligned)
    Dots,        // iv 0 \vdots, 1 \ddots, 2 \iddots: three dots set as TeX stacks them
    SizeChange,  // value = size factor (\tiny .. \Huge), rest of the list
    RuleBox,     // rowGaps = width, height, raise (em)
    Lap,         // a, drawn with no width: iv 0 to the left, 1 to the right, 2 centred
    Choice,      // items = display, text, script, scriptscript forms (\mathchoice)
    Raise,       // a raised by value (em); iv 1: centred on the math axis (\vcenter)
    Decor,       // a with lines: iv 0 \phase, 1 \angl, 2 \overlinesegment, 3 under
};

enum NodeFlag : std::uint8_t {
    kLargeOp = 1,      // Symbol: grows in display style
    kTextMode = 2,     // List: text, no math spacing
    kUnder = 4,        // Accent/Brace: below the base
    kColorBox = 8,     // Boxed
    kError = 16,       // Symbol/List produced for faulty input
    kLeadingOrd = 32,  // List: spaced as if an ordinary atom came first ({}=)
    kTransparent = 64, // List: its atoms join the enclosing list (\textcolor)
    kFramed = 128,     // Boxed with kColorBox: a frame in colour cp2 (ARGB) around it
};

enum class ArrayKind : std::uint8_t {
    Matrix,
    SmallMatrix,
    Cases,
    RCases,
    Aligned,
    Gathered,
    Array,
    Substack
};

struct Node {
    explicit Node(std::pmr::memory_resource* r)
        : items(r)
        , text(r)
        , rowGaps(r)
        , hlines(r) {}

    NK kind = NK::List;
    Cls cls = Cls::Ord;
    std::uint8_t limits = 0; // 0 default, 1 \limits, 2 \nolimits
    std::uint8_t flags = 0;
    std::int16_t iv = 0;
    Variant variant = Variant::Normal; // Text
    ArrayKind arrayKind = ArrayKind::Matrix;
    bool displayCells = false; // Array: cells in display style
    char32_t cp = 0, cp2 = 0;  // Frac: delimiters around (binom); Array: delimiters
    float value = 0;
    QRgb color = 0;
    Node* a = nullptr;
    Node* b = nullptr;
    Node* c = nullptr;
    Node* sup = nullptr;
    Node* sub = nullptr;
    std::pmr::vector<Node*> items;
    std::pmr::u32string text;
    std::pmr::vector<float> rowGaps;       // Array: extra space below each row (em)
    std::pmr::vector<std::uint8_t> hlines; // Array: rules above row i (size rows + 1)
};

struct ParseResult {
    Node* root = nullptr;
    Node* tag = nullptr;     // \tag{..} of a one-line formula: a List, drawn at the right
    int equationNumbers = 0; // automatic numbers given out
    std::vector<QString> errors;
};

} // namespace texmath::detail
