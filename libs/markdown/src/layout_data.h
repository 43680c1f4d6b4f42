#pragma once

// What a laid-out answer holds, shared by its builder and drawing (layout.cpp)
// and by text selection over it (selection.cpp).

#include "formula_box.h"
#include "markdown/layout.h"

#include <QFont>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <utility>
#include <vector>

namespace quillora::markdown::detail {

struct InlineObject {
    enum Kind : std::uint8_t { Formula, Checkbox, Radio };
    Kind kind = Formula;
    bool checked = false;
    FormulaBox formula;
    qreal edge = 0; // check box / radio button size
    QColor color;
    QPointF baseline; // document coordinates of the left end of the baseline
};

struct TextPiece {
    std::shared_ptr<QTextLayout> layout;
    QPointF pos;
    QColor color; // of text without a colour of its own
    // Per line, the band it takes (relative to pos): a line holding a tall formula is
    // taller than its text.
    std::vector<std::pair<qreal, qreal>> lineBands;
    // What each object character (formula, check box) of the layout's text stands for
    // when the text is copied, by position.
    std::vector<std::pair<int, QString>> objectSources;
};

struct DisplayPiece {
    FormulaBox formula;
    QPointF baseline;
    qreal numbersRight = -1; // right end of the equation numbers, relative to baseline.x()
    qreal numbersDown = 0;   // the equation number moved onto a line of its own below
    qreal extraBelow = 0;    // how far that line reaches below the formula's descent
    int wideId = -1;
    QRectF strip;
    QString source; // the TeX with its delimiters, for copying
};

struct Decoration {
    enum Kind : std::uint8_t { Fill, RoundFill, Line, MarkerText, CheckboxMark, QuoteSlice };
    Kind kind = Fill;
    QRectF rect;
    QColor color;
    qreal radius = 0;
    QString text;
    QFont font;
    bool checked = false;
    qreal clipTop = 0; // QuoteSlice: the part of `rect` this block draws
    qreal clipBottom = 0;
};

// A stretch of selectable content in reading order: a text piece (its characters) or a
// display formula (one position, the formula as a whole).
struct Segment {
    enum Kind : std::uint8_t { Text, Display };
    Kind kind = Text;
    int index = 0;     // into the block's texts or displays
    QString separator; // copied before it when the copied text reaches over from before
};

// One laid-out block. Immutable once built: a layout made for a longer text shares the
// boxes of the blocks that stayed the same.
struct BlockBox {
    qreal top = 0;
    qreal bottom = 0;
    std::vector<Decoration> decorations;
    std::vector<TextPiece> texts;
    std::vector<InlineObject> objects;
    std::vector<DisplayPiece> displays;
    std::vector<Segment> segments; // reading order; the first one's separator is unused
    int nextNumber = 1;            // the first automatic equation number after the block
};

// A block box where it sits in one layout: the block quotes around it (they span
// several blocks, so they belong to the layout) and the band it paints.
struct PlacedBlock {
    std::shared_ptr<const BlockBox> box;
    int source = 0; // index of its block in the document
    int quoteDepth = 0;
    std::vector<Decoration> quoteSlices; // drawn first, outermost first
    qreal paintTop = 0;
    qreal paintBottom = 0;
    int firstSegment = 0; // the layout-wide number of its first segment
    QString separator;    // copied between the previous block's text and this one's
};

} // namespace quillora::markdown::detail

namespace quillora::markdown {

struct AnswerLayout::Data {
    qreal width = 0;
    qreal height = 0;
    std::vector<detail::PlacedBlock> blocks;
    qreal firstChangedTop = 0;
    QList<WideFormula> wide;
    QList<CodeBlockArea> code;
    std::vector<std::pair<size_t, size_t>> wideRefs; // block, display
    qreal widePadding = 0;
    // Vertical extents (top, bottom) that a page break must not cut: lines,
    // display formulas, table rows, rules.
    std::vector<std::pair<qreal, qreal>> pieces;
    // Every segment of the answer in reading order: its block and its number there.
    std::vector<std::pair<int, int>> segments;
};

} // namespace quillora::markdown
