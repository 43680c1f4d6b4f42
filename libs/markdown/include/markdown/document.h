#pragma once

// The document model of an answer: what the Markdown-with-LaTeX parser
// produces and what the layout draws. Blocks are kept flat (a list of leaf
// blocks, each knowing how deep it sits in quotes and lists), which is what a
// block-by-block layout wants.

#include <QList>
#include <QString>

#include <cstdint>

namespace quillora::markdown {

// The two configurations in which answers are shown.
enum class Dialect : std::uint8_t {
    Chat,  // Markdown as language models write it, after the dollar normalisation
    Entry, // core Markdown plus the two LaTeX syntaxes of saved entries
};

enum class InlineKind : std::uint8_t {
    Text,      // characters in the run's style
    Code,      // an inline code span
    Math,      // a formula; `text` is its TeX, `display` its style
    LineBreak, // a line break inside the block
    Image,     // an image; `text` is its alternative text, `url` its source
    Checkbox,  // "[ ]" or "[x]" at the start of a line; `checked`
    Radio,     // "( )" or "(x)" at the start of a line; `checked`
};

// Style bits of a run.
enum StyleBit : std::uint16_t {
    Bold = 1u << 0,
    Italic = 1u << 1,
    Strike = 1u << 2,
    Link = 1u << 3,      // inside a link; `url` holds the target (never opened)
    Reference = 1u << 4, // a numeric source reference such as [1]
};

struct Inline {
    InlineKind kind = InlineKind::Text;
    std::uint16_t style = 0;
    bool display = false; // Math: display style (on a line of its own)
    bool checked = false; // Checkbox, Radio
    QString text;
    QString url;

    bool operator==(const Inline&) const = default;
};

enum class BlockKind : std::uint8_t {
    Paragraph,
    Heading,
    CodeBlock,
    Rule,
    Table,
};

enum class ListMarker : std::uint8_t {
    None,     // not the first block of a list item
    Bullet,   // unordered item
    Number,   // ordered item; `number` holds its number
    TaskOpen, // "- [ ] " item
    TaskDone, // "- [x] " item
};

enum class Align : std::uint8_t { Default, Left, Center, Right };

struct TableCell {
    QList<Inline> inlines;
    bool operator==(const TableCell&) const = default;
};

struct TableRow {
    QList<TableCell> cells;
    bool header = false;
    bool operator==(const TableRow&) const = default;
};

struct Block {
    BlockKind kind = BlockKind::Paragraph;
    int level = 0;      // Heading: 1..6
    int quoteDepth = 0; // how many block quotes hold the block
    int listDepth = 0;  // how many list items hold the block
    bool tight = false; // inside a tight list: no paragraph gap to its neighbours
    ListMarker marker = ListMarker::None;
    int number = 0;        // ListMarker::Number
    QList<Inline> inlines; // Paragraph, Heading
    QString code;          // CodeBlock: its text, without the final line break
    QString info;          // CodeBlock: the info string of its fence
    QList<Align> columns;  // Table
    QList<TableRow> rows;  // Table

    bool operator==(const Block&) const = default;
};

struct Document {
    QList<Block> blocks;
    bool isEmpty() const { return blocks.isEmpty(); }
    bool operator==(const Document&) const = default;
};

// Parses an answer in the given dialect. Never fails: text that does not
// parse as something else is text.
Document parse(const QString& text, Dialect dialect);

// The chat view's rewriting of the text before it is parsed: trimmed, "$$…$$"
// to "\[…\]" and, when the text holds no "\(", "$…$" on one line to "\(…\)"
// and "\$" outside bracket and parenthesis groups to "$". Code is left as it
// stands.
QString normalizeChatText(const QString& text);

// A readable dump of a document, one line per block, for tests and debugging.
QString dump(const Document& document);

} // namespace quillora::markdown
