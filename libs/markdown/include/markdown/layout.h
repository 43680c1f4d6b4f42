#pragma once

// Block-by-block layout of an answer's document model over QTextLayout, with
// formulas laid out by texmath, and drawing of any part of it with QPainter.

#include "markdown/document.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>

#include <compare>
#include <memory>
#include <utility>

class QPainter;

namespace quillora::markdown {

// The look of one answer view: fonts, sizes and colours.
struct RenderStyle {
    QString family;     // body text
    QString monoFamily; // code
    qreal bodySize = 14;
    qreal codeSize = 13;
    qreal headingSizes[6] = {24, 20, 18, 16, 14, 13};
    qreal formulaScale = 1.15; // formula size relative to the text around it
    qreal blockGap = -1;       // between blocks; -1: one empty line of body text
    qreal lineGap = 3;         // added to every line's height
    qreal listIndent = 22;     // per list level
    QColor text = QColor(0, 0, 0, 222);
    QColor muted = QColor(0, 0, 0, 138);
    QColor link = QColor(0x00, 0xA1, 0xFF);
    QColor rule = QColor(0, 0, 0, 31);
    QColor inlineCodeBackground = QColor(0xEE, 0xF1, 0xF4);
    QColor codeBlockBackground = QColor(0xF5, 0xF7, 0xF9);
    qreal codeBlockPadding = 8;
    qreal codeBlockRadius = 4;
    bool quoteBox = false; // block quotes on a box (else a bar at the left)
    QColor quoteBackground = QColor(0xF5, 0xF5, 0xF5);
    QColor quoteBar = QColor(0xCF, 0xD8, 0xDC);
    qreal quoteRadius = 2;
    qreal quotePadding = 4;
    QColor tableHeaderBackground = QColor(0xF5, 0xF5, 0xF5);
    qreal devicePixelRatio = 1;
    // Display formulas wider than the text are laid out smaller until they fit
    // (for paper, which cannot scroll), instead of getting a scrolling strip.
    bool fitWideFormulas = false;

    // The chat answer view: the renderer's defaults under the application theme.
    static RenderStyle chat(const QString& family = {});
    // The entry answer view: body 10, code 9 on #EEEEEE, quotes on a #F5F5F5
    // box with corners of radius 2 and an inner margin of 4.
    static RenderStyle entry(const QString& family = {});
};

// A display formula wider than the space it has: drawn in a strip that the
// view scrolls sideways.
struct WideFormula {
    int id = 0;
    QRectF strip;       // in document coordinates: the visible strip
    qreal contentWidth; // the formula's full width (plus the strip's margins)
};

// A code block: where it stands and the code it holds, for a copy control.
struct CodeBlockArea {
    int id = 0;  // its place among the answer's code blocks, top to bottom
    QRectF rect; // in document coordinates
    QString code;
};

// A place between two characters of the answer's text. Positions run in reading order
// over the answer's stretches of text (the text of a paragraph between display formulas,
// a table cell, a code block; a display formula is one stretch of one character) and
// compare in that order. A layout's positions stay valid at any width.
struct TextPosition {
    int segment = 0; // the stretch
    int offset = 0;  // the character within it
    auto operator<=>(const TextPosition&) const = default;
};

// The laid-out answer at one width. Cheap to copy (shared, immutable). Layouts made from
// one another share the layout of their common blocks; make them on one thread.
class AnswerLayout {
public:
    AnswerLayout() = default;
    // Lays out the document. When `previous` was laid out for the same style and width and
    // the first `unchangedBlocks` blocks of the document are exactly those it was laid out
    // for (GrowingDocument::setText says how many), their layout is taken over and only
    // the blocks after them are laid out again, at a cost that does not grow with the
    // number of blocks taken over.
    static AnswerLayout build(const Document& document, const RenderStyle& style, qreal width,
                              const AnswerLayout& previous = {}, int unchangedBlocks = 0);

    // Laid-out stretches of text are kept (on the GUI thread, a bounded number of
    // characters) for the next layout of the same text in the same width and style, which
    // then takes them over instead of shaping the text again; a build that takes over
    // unchanged blocks neither looks for nor keeps the text of the blocks after them (an
    // answer's open end while it is written). This forgets them.
    static void clearTextCache();
    // A new long answer's text (one not kept from a layout before) is partly laid out ahead
    // on two worker threads while the layout goes through it from the top; the output is
    // the same either way. Off, a layout does all its work on its own thread (for counting
    // that work).
    static void setLayingAhead(bool on);

    qreal width() const;
    qreal height() const; // the natural height; 0 for an empty document
    bool isEmpty() const { return height() <= 0; }
    int blockCount() const;
    // The top of the first block laid out anew by the last build (its height when none
    // was): above it the drawing is the previous layout's.
    qreal firstChangedTop() const;

    // Draws the blocks that meet `clip` (document coordinates). Wide display
    // formulas are drawn at their left end unless skipWide is set (the view
    // then draws them in their own scrolling strips).
    void draw(QPainter* painter, const QRectF& clip, bool skipWide = false) const;

    // The lowest position at or above y where the answer can be cut in two
    // (between pages) without cutting through a line of text, a display
    // formula or a table row: y itself when nothing is cut there. Returns a
    // position at or below 0 when a single piece reaches from above 0 to y.
    qreal breakBefore(qreal y) const;

    // The wide formulas, by id (their place in document order): all of them, or those
    // whose strip meets `band` (found without looking at the others).
    int wideFormulaCount() const;
    WideFormula wideFormula(int id) const;
    QList<WideFormula> wideFormulas() const;
    QList<WideFormula> wideFormulasIn(const QRectF& band) const;
    // The code blocks, top to bottom, the same ways.
    int codeBlockCount() const;
    CodeBlockArea codeBlock(int id) const;
    QList<CodeBlockArea> codeBlocks() const;
    QList<CodeBlockArea> codeBlocksIn(const QRectF& band) const;
    // Draws wide formula `id` into its strip, scrolled by `offset` pixels;
    // the painter's origin is the strip's top-left corner.
    void drawWide(QPainter* painter, int id, qreal offset) const;

    // Text selection. The position nearest to a point (document coordinates).
    TextPosition positionAt(const QPointF& point) const;
    TextPosition endPosition() const;
    // The word (or formula, or single other character) at a point.
    std::pair<TextPosition, TextPosition> wordAt(const QPointF& point) const;
    // The text between two positions (in either order) as it is copied: formulas as their
    // TeX between "$" (inline) or "$$" (display), code as its text, blocks apart by line
    // breaks (an empty line between paragraphs), table cells by tabs.
    QString textBetween(TextPosition from, TextPosition to) const;
    // The rectangles that show the text between two positions as selected, as far as they
    // meet `clip` (document coordinates).
    QList<QRectF> selectionRects(TextPosition from, TextPosition to, const QRectF& clip) const;

    struct Data;

private:
    std::shared_ptr<const Data> d;
};

} // namespace quillora::markdown
