#include <texmath/texmath.h>

#include "font.h"
#include "layout.h"
#include "parser.h"

#include <QFile>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <list>
#include <memory_resource>
#include <unordered_map>

namespace texmath {

namespace detail {

struct FormulaData {
    Options options;
    std::vector<DisplayItem> items;
    float width = 0, ascent = 0, descent = 0;
    QRectF ink;
    QStringList errors;
    int equationNumbers = 0;
    float numbersWidth = 0, numbersRight = 0, bodyWidth = 0;
    int numbersCount = 0;
    QRectF numbersInk;

    struct Run {
        std::uint8_t font;
        float size;
        QRgb color;
        bool number; // moves with the equation numbers
        QGlyphRun run;
    };
    mutable std::vector<Run> runs;
    // Pieces of stretched glyphs (arrows, braces, tall delimiters), each
    // assembly filled as one outline so that no overlap shows as a darker join.
    struct Shape {
        QRgb color;
        bool number;
        QPainterPath path;
        std::vector<QPainterPath> pieces; // while building
    };
    mutable std::vector<Shape> shapes;
    mutable bool runsBuilt = false;

    void buildRuns() const;
};

void FormulaData::buildRuns() const {
    runsBuilt = true;
    struct Pending {
        std::uint8_t font;
        float size;
        QRgb color;
        bool number;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };
    std::vector<Pending> pending;
    FontData* font = options.font.d.get();
    const DisplayItem* previousPiece = nullptr;
    for (const DisplayItem& it : items) {
        if (it.kind != DisplayItem::Glyph) {
            previousPiece = nullptr;
            continue;
        }
        if (it.codepoint == 0 && it.font == 0) {
            // Consecutive pieces of one colour and size that touch form one shape.
            const QRawFont raw = font->rawFont(it.size);
            QPainterPath piece = raw.pathForGlyph(it.glyph).translated(it.x, it.y);
            if (!previousPiece || previousPiece->color != it.color ||
                previousPiece->size != it.size || previousPiece->number != it.number ||
                shapes.back().pieces.empty() ||
                !shapes.back().pieces.back().boundingRect().intersects(
                    piece.boundingRect().adjusted(-0.5, -0.5, 0.5, 0.5)))
                shapes.push_back({it.color, it.number, QPainterPath(), {}});
            shapes.back().pieces.push_back(std::move(piece));
            previousPiece = &it;
            continue;
        }
        previousPiece = nullptr;
        Pending* p = nullptr;
        for (Pending& cand : pending) {
            if (cand.font == it.font && cand.size == it.size && cand.color == it.color &&
                cand.number == it.number) {
                p = &cand;
                break;
            }
        }
        if (!p) {
            pending.push_back({it.font, it.size, it.color, it.number, {}, {}});
            p = &pending.back();
        }
        p->glyphs.push_back(it.glyph);
        p->positions.push_back(QPointF(it.x, it.y));
    }
    // The rasteriser adds up the coverage of overlapping contours along
    // anti-aliased edges, so overlapping pieces would come out darker where they
    // meet. Each piece is cut in the middle of its overlap with the next one (on
    // the straight connector, where both are the same shape) so that they abut;
    // filled together in one path, abutting edges add up to exact coverage.
    for (Shape& shape : shapes) {
        const std::size_t n = shape.pieces.size();
        std::vector<QRectF> bounds(n);
        for (std::size_t i = 0; i < n; ++i)
            bounds[i] = shape.pieces[i].boundingRect();
        std::vector<QRectF> keep(n, QRectF(QPointF(-1e7, -1e7), QPointF(1e7, 1e7)));
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const QRectF& a = bounds[i];
            const QRectF& b = bounds[i + 1];
            const bool horizontal = std::abs(a.center().x() - b.center().x()) >
                                    std::abs(a.center().y() - b.center().y());
            if (horizontal) {
                const bool ascending = b.center().x() > a.center().x();
                const double cut =
                    ascending ? (a.right() + b.left()) / 2 : (b.right() + a.left()) / 2;
                (ascending ? keep[i] : keep[i + 1]).setRight(cut);
                (ascending ? keep[i + 1] : keep[i]).setLeft(cut);
            } else {
                const bool ascending = b.center().y() > a.center().y();
                const double cut =
                    ascending ? (a.bottom() + b.top()) / 2 : (b.bottom() + a.top()) / 2;
                (ascending ? keep[i] : keep[i + 1]).setBottom(cut);
                (ascending ? keep[i + 1] : keep[i]).setTop(cut);
            }
        }
        shape.path.setFillRule(Qt::WindingFill);
        for (std::size_t i = 0; i < n; ++i) {
            if (n == 1 || keep[i].contains(bounds[i])) {
                shape.path.addPath(shape.pieces[i]);
                continue;
            }
            QPainterPath slab;
            slab.addRect(keep[i]);
            shape.path.addPath(shape.pieces[i].intersected(slab));
        }
        shape.pieces.clear();
    }
    for (Pending& p : pending) {
        QRawFont raw =
            p.font == 0 ? font->rawFont(p.size) : FallbackFonts::instance().rawFont(p.font, p.size);
        if (!raw.isValid())
            continue;
        QGlyphRun run;
        run.setRawFont(raw);
        run.setGlyphIndexes(p.glyphs);
        run.setPositions(p.positions);
        runs.push_back({p.font, p.size, p.color, p.number, run});
    }
}

struct CacheKey {
    QString source;
    float size;
    int style;
    float dpr;
    QRgb color;
    QRgb errorColor;
    const FontData* font;
    int firstNumber;
    bool operator==(const CacheKey& o) const {
        return size == o.size && style == o.style && dpr == o.dpr && color == o.color &&
               errorColor == o.errorColor && font == o.font && firstNumber == o.firstNumber &&
               source == o.source;
    }
};

struct CacheKeyHash {
    std::size_t operator()(const CacheKey& k) const {
        std::size_t h = qHash(k.source);
        h = h * 31 + std::hash<float>()(k.size);
        h = h * 31 + static_cast<std::size_t>(k.style);
        h = h * 31 + std::hash<float>()(k.dpr);
        h = h * 31 + k.color;
        h = h * 31 + k.errorColor;
        h = h * 31 + std::hash<const void*>()(k.font);
        h = h * 31 + static_cast<std::size_t>(k.firstNumber);
        return h;
    }
};

struct CacheData {
    std::size_t capacity;
    std::list<std::pair<CacheKey, Formula>> order; // most recent first
    std::unordered_map<CacheKey, std::list<std::pair<CacheKey, Formula>>::iterator, CacheKeyHash>
        map;
};

} // namespace detail

using namespace detail;

// ---------------------------------------------------------------- MathFont

QString MathFont::defaultFontPath() {
    static const QString path = [] {
        const char* candidates[] = {
#ifdef TEXMATH_DEFAULT_FONT
            TEXMATH_DEFAULT_FONT,
#endif
            "/usr/share/texmf/fonts/opentype/public/lm-math/latinmodern-math.otf",
            "/usr/share/texlive/texmf-dist/fonts/opentype/public/lm-math/latinmodern-math.otf",
            "/usr/share/fonts/opentype/lmodern/latinmodern-math.otf",
            "/usr/share/fonts/OTF/latinmodern-math.otf",
            "/usr/local/share/fonts/latinmodern-math.otf",
        };
        for (const char* c : candidates) {
            if (QFile::exists(QString::fromUtf8(c)))
                return QString::fromUtf8(c);
        }
        return QString::fromUtf8(candidates[0]);
    }();
    return path;
}

MathFont MathFont::defaultFont() {
    // Never destroyed: it may hold Qt font engines, which must not be released
    // after QGuiApplication is gone.
    static MathFont* font = new MathFont(fromFile(defaultFontPath()));
    return *font;
}

MathFont MathFont::fromFile(const QString& path, QString* errorMessage) {
    MathFont f;
    f.d = FontData::load(path, errorMessage);
    return f;
}

QString MathFont::path() const {
    return d ? d->path : QString();
}
int MathFont::unitsPerEm() const {
    return d ? d->upem : 0;
}
qreal MathFont::axisHeight(qreal pixelSize) const {
    return d ? d->c(HB_OT_MATH_CONSTANT_AXIS_HEIGHT) * pixelSize : 0;
}

// ---------------------------------------------------------------- DisplayItem

QRectF DisplayItem::rect() const {
    switch (kind) {
    case Rule:
        return QRectF(x, y, w, h);
    case Line:
        return QRectF(QPointF(x, y), QPointF(x + w, y + h)).normalized();
    case Glyph:
        break;
    }
    return {};
}

// ---------------------------------------------------------------- Formula

Formula Formula::layout(const QString& source, const Options& options) {
    auto d = std::make_shared<FormulaData>();
    d->options = options;
    if (!d->options.font.isValid())
        d->options.font = MathFont::defaultFont();
    if (!d->options.font.isValid()) {
        d->errors << QStringLiteral("no math font available (%1)").arg(MathFont::defaultFontPath());
        Formula f;
        f.d = std::move(d);
        return f;
    }
    if (!(d->options.pixelSize > 0.5) || !(d->options.pixelSize < 2000))
        d->options.pixelSize = std::clamp<qreal>(
            std::isfinite(d->options.pixelSize) ? d->options.pixelSize : 16, 0.5, 2000);
    if (!(d->options.devicePixelRatio > 0.1) || !(d->options.devicePixelRatio < 16))
        d->options.devicePixelRatio = 1;

    // UTF-16 to code points; unpaired surrogates become U+FFFD.
    std::u32string text;
    const qsizetype n = std::min<qsizetype>(source.size(), kMaxSourceLength + 2);
    text.reserve(static_cast<std::size_t>(n));
    const QChar* s = source.constData();
    for (qsizetype i = 0;
         i < source.size() && static_cast<qsizetype>(text.size()) <= kMaxSourceLength; ++i) {
        const char16_t c = s[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < source.size() &&
            QChar::isLowSurrogate(s[i + 1].unicode())) {
            text.push_back(QChar::surrogateToUcs4(c, s[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            text.push_back(0xFFFD);
        } else {
            text.push_back(c);
        }
    }

    alignas(std::max_align_t) std::byte buffer[32 * 1024];
    std::pmr::monotonic_buffer_resource arena(buffer, sizeof buffer);
    const ParseResult parsed = parse(text, &arena, d->options.firstEquationNumber);
    d->equationNumbers = parsed.equationNumbers;

    LayoutParams params;
    params.pixelSize = static_cast<float>(d->options.pixelSize);
    params.display = d->options.style == Style::Display;
    params.color = d->options.color.rgba();
    params.errorColor = d->options.errorColor.rgba();
    params.devicePixelRatio = static_cast<float>(d->options.devicePixelRatio);
    LayoutResult result;
    layoutFormula(parsed, *d->options.font.d, params, &result);
    d->items = std::move(result.items);
    d->width = result.width;
    d->ascent = result.ascent;
    d->descent = result.descent;
    d->ink = result.ink;
    d->numbersWidth = result.numbersWidth;
    d->numbersRight = result.numbersRight;
    d->bodyWidth = result.bodyWidth;
    d->numbersCount = result.numbersCount;
    d->numbersInk = result.numbersInk;
    for (const QString& e : parsed.errors)
        d->errors << e;
    Formula f;
    f.d = std::move(d);
    return f;
}

bool Formula::isEmpty() const {
    return !d || d->items.empty();
}
qreal Formula::width() const {
    return d ? d->width : 0;
}
qreal Formula::ascent() const {
    return d ? d->ascent : 0;
}
qreal Formula::descent() const {
    return d ? d->descent : 0;
}
QRectF Formula::inkBounds() const {
    return d ? d->ink : QRectF();
}
int Formula::equationNumbers() const {
    return d ? d->equationNumbers : 0;
}
qreal Formula::numbersWidth() const {
    return d ? d->numbersWidth : 0;
}
qreal Formula::bodyWidth() const {
    return d ? d->bodyWidth : 0;
}
int Formula::numbersCount() const {
    return d ? d->numbersCount : 0;
}
QRectF Formula::numbersInk() const {
    return d ? d->numbersInk : QRectF();
}
bool Formula::hasErrors() const {
    return d && !d->errors.isEmpty();
}
QStringList Formula::errors() const {
    return d ? d->errors : QStringList();
}

const std::vector<DisplayItem>& Formula::items() const {
    static const std::vector<DisplayItem> empty;
    return d ? d->items : empty;
}

const Options& Formula::options() const {
    static const Options defaults;
    return d ? d->options : defaults;
}

namespace {

// Snaps a rule's top and bottom edges to whole device pixels so that thin bars
// stay crisp; only when the painter does not rotate or shear.
QRectF snapRect(const QRectF& r, const QTransform& device) {
    if (device.type() > QTransform::TxScale)
        return r;
    const QRectF dev = device.mapRect(r);
    double top = std::round(dev.top());
    double bottom = std::round(dev.bottom());
    if (bottom - top < 1)
        bottom = top + 1;
    const QRectF snapped(QPointF(dev.left(), top), QPointF(dev.right(), bottom));
    bool invertible = false;
    const QTransform inv = device.inverted(&invertible);
    return invertible ? inv.mapRect(snapped) : r;
}

} // namespace

void Formula::draw(QPainter* painter, QPointF origin) const {
    if (d)
        draw(painter, origin, d->numbersRight);
}

void Formula::draw(QPainter* painter, QPointF origin, qreal numbersRight, qreal numbersDown) const {
    if (!d || !painter || d->items.empty())
        return;
    if (!d->runsBuilt)
        d->buildRuns();
    painter->save();
    const QTransform device = painter->deviceTransform();
    const QPointF numbersOrigin =
        d->numbersWidth > 0 ? origin + QPointF(numbersRight - d->numbersRight, numbersDown)
                            : origin;
    for (const DisplayItem& it : d->items) {
        const QPointF at = it.number ? numbersOrigin : origin;
        if (it.kind == DisplayItem::Rule) {
            QRectF r(at.x() + it.x, at.y() + it.y, it.w, it.h);
            painter->fillRect(snapRect(r, device), QColor::fromRgba(it.color));
        } else if (it.kind == DisplayItem::Line) {
            painter->setRenderHint(QPainter::Antialiasing, true);
            QPen pen(QColor::fromRgba(it.color), it.size);
            pen.setCapStyle(Qt::FlatCap);
            painter->setPen(pen);
            painter->drawLine(QPointF(at.x() + it.x, at.y() + it.y),
                              QPointF(at.x() + it.x + it.w, at.y() + it.y + it.h));
        }
    }
    if (!d->shapes.empty()) {
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        for (const FormulaData::Shape& shape : d->shapes)
            painter->fillPath(shape.path.translated(shape.number ? numbersOrigin : origin),
                              QColor::fromRgba(shape.color));
    }
    for (const FormulaData::Run& run : d->runs) {
        painter->setPen(QColor::fromRgba(run.color));
        painter->drawGlyphRun(run.number ? numbersOrigin : origin, run.run);
    }
    painter->restore();
}

// ---------------------------------------------------------------- FormulaCache

FormulaCache::FormulaCache(std::size_t capacity)
    : d(std::make_unique<CacheData>()) {
    d->capacity = std::max<std::size_t>(1, capacity);
}

FormulaCache::~FormulaCache() = default;

Formula FormulaCache::get(const QString& source, qreal pixelSize, Style style,
                          qreal devicePixelRatio, const QColor& color, const MathFont& font) {
    Options o;
    o.pixelSize = pixelSize;
    o.style = style;
    o.devicePixelRatio = devicePixelRatio;
    o.color = color;
    o.font = font;
    return get(source, o);
}

Formula FormulaCache::get(const QString& source, const Options& options) {
    const MathFont font = options.font.isValid() ? options.font : MathFont::defaultFont();
    CacheKey key{source,
                 static_cast<float>(options.pixelSize),
                 static_cast<int>(options.style),
                 static_cast<float>(options.devicePixelRatio),
                 options.color.rgba(),
                 options.errorColor.rgba(),
                 font.d.get(),
                 1};
    auto hit = [this](decltype(d->map)::iterator it) {
        d->order.splice(d->order.begin(), d->order, it->second);
        return it->second->second;
    };
    // Formulas without automatic numbers are kept under the first number 1 whatever
    // number they are asked for, so that their place in a document does not matter.
    auto it = d->map.find(key);
    if (it != d->map.end() &&
        (options.firstEquationNumber == 1 || it->second->second.equationNumbers() == 0))
        return hit(it);
    if (options.firstEquationNumber != 1) {
        key.firstNumber = options.firstEquationNumber;
        it = d->map.find(key);
        if (it != d->map.end())
            return hit(it);
    }
    Options o = options;
    o.font = font;
    Formula f = Formula::layout(source, o);
    if (f.equationNumbers() == 0)
        key.firstNumber = 1;
    if (d->map.find(key) == d->map.end()) {
        d->order.emplace_front(key, f);
        d->map.emplace(std::move(key), d->order.begin());
    }
    while (d->order.size() > d->capacity) {
        d->map.erase(d->order.back().first);
        d->order.pop_back();
    }
    return f;
}

std::size_t FormulaCache::size() const {
    return d->order.size();
}
std::size_t FormulaCache::capacity() const {
    return d->capacity;
}

void FormulaCache::clear() {
    d->map.clear();
    d->order.clear();
}

FormulaCache& FormulaCache::global() {
    static FormulaCache* cache = new FormulaCache; // never destroyed, see defaultFont()
    return *cache;
}

} // namespace texmath
