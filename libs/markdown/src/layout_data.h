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
    // The width its lines were broken for: a table cell that fits its column keeps the text
    // measured without a limit, whose lines are as wide as that.
    qreal width = 0;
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

// How many unbreakable pieces, code blocks and wide formulas a layout holds up to some block.
struct Extent {
    size_t pieces = 0;
    size_t code = 0;
    size_t wide = 0;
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
    Extent end;           // what the layout holds up to and including this block
    int firstSegment = 0; // the layout-wide number of its first segment
    QString separator;    // copied between the previous block's text and this one's
};

// Laid-out blocks and what was found in them, in document order.
struct LaidOut {
    std::vector<PlacedBlock> blocks;
    // Vertical extents (top, bottom) that a page break must not cut: lines,
    // display formulas, table rows, rules.
    std::vector<std::pair<qreal, qreal>> pieces;
    std::vector<CodeBlockArea> code;
    std::vector<WideFormula> wide;
    std::vector<std::pair<size_t, size_t>> wideRefs; // block, display (indices in the layout)

    void append(const LaidOut& from, size_t blocks, const Extent& from0, const Extent& to) {
        this->blocks.insert(this->blocks.end(), from.blocks.begin(),
                            from.blocks.begin() + qsizetype(blocks));
        pieces.insert(pieces.end(), from.pieces.begin() + qsizetype(from0.pieces),
                      from.pieces.begin() + qsizetype(to.pieces));
        code.insert(code.end(), from.code.begin() + qsizetype(from0.code),
                    from.code.begin() + qsizetype(to.code));
        wide.insert(wide.end(), from.wide.begin() + qsizetype(from0.wide),
                    from.wide.begin() + qsizetype(to.wide));
        wideRefs.insert(wideRefs.end(), from.wideRefs.begin() + qsizetype(from0.wide),
                        from.wideRefs.begin() + qsizetype(to.wide));
    }
};

// The index of the first of `count` items for which `before(i)` is false, `before` being
// true up to some index and false from there on.
template <typename Before> size_t firstNotBefore(size_t count, Before before) {
    size_t lo = 0;
    size_t hi = count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (before(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

} // namespace quillora::markdown::detail

namespace quillora::markdown {

// A layout is the blocks that can no longer change, shared with the layouts made from it
// for a longer text, then its own blocks. The shared part only ever grows at its end, and
// each layout sees only its first `sharedBlocks` blocks (and what they hold): a layout made
// for the next piece of an answer adds the blocks that closed meanwhile instead of copying
// all of them, and the layouts still drawn by older tiles stay as they were.
struct AnswerLayout::Data {
    qreal width = 0;
    qreal height = 0;
    qreal firstChangedTop = 0;
    std::shared_ptr<detail::LaidOut> shared;
    size_t sharedBlocks = 0;
    detail::Extent sharedEnd;
    detail::LaidOut own;

    size_t blockCount() const { return sharedBlocks + own.blocks.size(); }
    const detail::PlacedBlock& block(size_t i) const {
        return i < sharedBlocks ? shared->blocks[i] : own.blocks[i - sharedBlocks];
    }
    detail::Extent endOf(size_t blocks) const {
        return blocks == 0 ? detail::Extent{} : block(blocks - 1).end;
    }
    size_t pieceCount() const { return sharedEnd.pieces + own.pieces.size(); }
    const std::pair<qreal, qreal>& piece(size_t i) const {
        return i < sharedEnd.pieces ? shared->pieces[i] : own.pieces[i - sharedEnd.pieces];
    }
    size_t codeCount() const { return sharedEnd.code + own.code.size(); }
    const CodeBlockArea& code(size_t i) const {
        return i < sharedEnd.code ? shared->code[i] : own.code[i - sharedEnd.code];
    }
    size_t wideCount() const { return sharedEnd.wide + own.wide.size(); }
    const WideFormula& wide(size_t i) const {
        return i < sharedEnd.wide ? shared->wide[i] : own.wide[i - sharedEnd.wide];
    }
    const std::pair<size_t, size_t>& wideRef(size_t i) const {
        return i < sharedEnd.wide ? shared->wideRefs[i] : own.wideRefs[i - sharedEnd.wide];
    }
    // Extent of what this layout holds as the next block begins.
    detail::Extent ownEnd() const {
        return {sharedEnd.pieces + own.pieces.size(), sharedEnd.code + own.code.size(),
                sharedEnd.wide + own.wide.size()};
    }

    // Takes the first `blocks` blocks of `from` as this layout's shared part.
    void share(const Data& from, size_t blocks) {
        const detail::Extent end = from.endOf(blocks);
        shared = from.shared;
        if (blocks > from.sharedBlocks) {
            // Blocks of `from`'s own part join the shared part: added at its end when
            // `from` sees all of it, else (another layout has added blocks of its own
            // since) in a copy of what `from` sees.
            const bool atEnd = shared && shared->blocks.size() == from.sharedBlocks &&
                               shared->pieces.size() == from.sharedEnd.pieces &&
                               shared->code.size() == from.sharedEnd.code &&
                               shared->wide.size() == from.sharedEnd.wide;
            if (!atEnd) {
                auto copy = std::make_shared<detail::LaidOut>();
                if (shared)
                    copy->append(*shared, from.sharedBlocks, {}, from.sharedEnd);
                shared = std::move(copy);
            }
            const detail::Extent base = from.sharedEnd;
            shared->append(from.own, blocks - from.sharedBlocks, {},
                           {end.pieces - base.pieces, end.code - base.code, end.wide - base.wide});
        }
        sharedBlocks = blocks;
        sharedEnd = end;
    }

    // The number of segments (stretches of selectable text) of the whole answer.
    int segmentCount() const {
        if (blockCount() == 0)
            return 0;
        const detail::PlacedBlock& last = block(blockCount() - 1);
        return last.firstSegment + int(last.box->segments.size());
    }
};

} // namespace quillora::markdown
