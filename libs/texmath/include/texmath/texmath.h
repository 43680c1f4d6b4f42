// texmath: TeX mathematics laid out on an OpenType MATH font and drawn with QPainter.
//
//   texmath::Formula f = texmath::Formula::layout(QStringLiteral("\\frac{a}{b}"), {});
//   f.draw(&painter, QPointF(x, baselineY));
//
// The engine parses the TeX source into atoms, lays them out with TeX's rules
// (math styles, inter-atom spacing, fractions, scripts, radicals, limits,
// stretchy delimiters, arrays) using the constants, variants and assemblies of
// the font's MATH table, and produces a display list of glyphs, rules and lines.
//
// Bad input never fails: unknown commands, unbalanced braces and missing
// arguments are drawn in the error colour while the rest of the formula renders;
// hasErrors() tells whether that happened.
//
// Threading: none of these classes is thread-safe. Lay out, cache and draw on
// one thread (the GUI thread). Glyph drawing and the CJK/system fallback fonts
// need a QGuiApplication; laying out formulas that only use the math font does not.
// A formula that has been drawn holds Qt font handles: let it go before the
// QGuiApplication is destroyed (the library's own caches do this by themselves).
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QPainter;

namespace texmath {

namespace detail {
struct FontData;
struct FormulaData;
struct CacheData;
} // namespace detail

// An OpenType font with a MATH table. Copies share the same loaded font and its
// per-glyph metrics cache.
class MathFont {
public:
    MathFont() = default;
    // Latin Modern Math, loaded on first use and kept for the process.
    static MathFont defaultFont();
    // Loads a font file; isValid() is false when the file cannot be read or has no MATH table.
    static MathFont fromFile(const QString& path, QString* errorMessage = nullptr);
    // Where defaultFont() is loaded from.
    static QString defaultFontPath();

    bool isValid() const { return d != nullptr; }
    QString path() const;
    // Design units per em of the font (1000 for Latin Modern Math).
    int unitsPerEm() const;
    // The math axis height (where fraction bars and centred operators sit) at a pixel size.
    qreal axisHeight(qreal pixelSize) const;

    bool operator==(const MathFont& o) const { return d == o.d; }
    bool operator!=(const MathFont& o) const { return d != o.d; }

private:
    friend struct detail::FormulaData;
    friend class Formula;
    friend class FormulaCache;
    std::shared_ptr<detail::FontData> d;
};

enum class Style {
    Display, // display style: big operators, limits above/below, full-size fractions
    Inline,  // text style: formulas inside a line of text
};

struct Options {
    qreal pixelSize = 16; // size of the base font in logical pixels
    Style style = Style::Display;
    QColor color = Qt::black; // default colour of the formula
    QColor errorColor = QColor(0xcc, 0, 0);
    qreal devicePixelRatio = 1; // rules are snapped to whole device pixels
    MathFont font;              // empty = MathFont::defaultFont()
    // Number of the first automatically numbered line (equation, align, gather,
    // alignat, multline); a document passes the count of the numbers before it.
    int firstEquationNumber = 1;
};

// One entry of the display list. Coordinates are in logical pixels relative to the
// left end of the formula's baseline, y pointing down (as in QPainter).
struct DisplayItem {
    enum Kind : std::uint8_t {
        Glyph, // glyph `glyph` of font `font` at pixel size `size`, pen at (x, y)
        Rule,  // filled rectangle (x, y, w, h), y = top edge
        Line,  // stroked line from (x, y) to (x + w, y + h), pen width `size`
    };
    Kind kind = Glyph;
    std::uint8_t font = 0;   // 0 = the math font, 1.. = fallback fonts (CJK, system sans)
    std::uint32_t glyph = 0; // glyph index in that font
    char32_t codepoint = 0;  // character the glyph came from; 0 for pieces of assemblies
    float x = 0, y = 0;
    float w = 0, h = 0;
    float size = 0;
    QRgb color = 0;      // ARGB
    bool error = false;  // part of a faulty piece of source
    bool number = false; // part of an equation number (see Formula::numbersWidth())
    QRectF rect() const; // Rule: its rectangle; Line: its bounding box; Glyph: empty
};

// A laid-out formula. Cheap to copy (shared, immutable).
class Formula {
public:
    Formula() = default;
    // Parses and lays out `source` (never throws, never fails; see hasErrors()).
    static Formula layout(const QString& source, const Options& options = {});

    bool isEmpty() const;
    qreal width() const;
    qreal ascent() const;  // above the baseline
    qreal descent() const; // below the baseline
    qreal height() const { return ascent() + descent(); }
    // The tight box of everything drawn, relative to the baseline origin.
    QRectF inkBounds() const;

    // How many automatic equation numbers the formula used (see firstEquationNumber).
    int equationNumbers() const;

    // The equation numbers of a numbered environment (automatic ones and \tag's) stand in
    // a column at the right end of the formula, 2 em after the equation unless drawn
    // elsewhere. numbersWidth() is the width of that column (0 when the formula has
    // none), bodyWidth() the width of the formula without the column and the gap.
    qreal numbersWidth() const;
    qreal bodyWidth() const;
    // How many numbers the column holds, and their ink where draw() puts them.
    int numbersCount() const;
    QRectF numbersInk() const;

    bool hasErrors() const;
    QStringList errors() const; // one message per faulty piece, e.g. "unknown command \\foo"

    // Paints the formula with its left end of baseline at baselineOrigin. Honours
    // the painter's transform, so it scales and translates like any other drawing.
    void draw(QPainter* painter, QPointF baselineOrigin) const;
    // The same with the right end of the equation numbers at x = numbersRight relative to
    // baselineOrigin (a view puts them at the right edge of the line it sets the formula
    // in), and the numbers moved down by numbersDown (onto a line of their own below).
    void draw(QPainter* painter, QPointF baselineOrigin, qreal numbersRight,
              qreal numbersDown = 0) const;

    const std::vector<DisplayItem>& items() const;
    const Options& options() const;

private:
    friend class FormulaCache;
    std::shared_ptr<const detail::FormulaData> d;
};

// Laid-out formulas keyed by (source, pixel size, style, device-pixel ratio,
// colours, font, first equation number), least recently used entries dropped beyond
// the capacity. A formula without automatic numbers has one entry whatever number
// it is asked for.
class FormulaCache {
public:
    explicit FormulaCache(std::size_t capacity = 2048);
    ~FormulaCache();
    FormulaCache(const FormulaCache&) = delete;
    FormulaCache& operator=(const FormulaCache&) = delete;

    Formula get(const QString& source, qreal pixelSize, Style style, qreal devicePixelRatio = 1,
                const QColor& color = Qt::black, const MathFont& font = {});
    Formula get(const QString& source, const Options& options);

    std::size_t size() const;
    std::size_t capacity() const;
    void clear();

    // A process-wide cache for GUI code that has no better owner.
    static FormulaCache& global();

private:
    std::unique_ptr<detail::CacheData> d;
};

// Limits applied to every source: longer input is cut (and marked as an error),
// deeper nesting of groups renders as an error instead of recursing further.
constexpr int kMaxSourceLength = 20000;
constexpr int kMaxNesting = 48;

} // namespace texmath
