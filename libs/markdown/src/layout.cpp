#include "markdown/layout.h"

#include "layout_data.h"
#include "text_layout_cache.h"
#include "text_prefetch.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <vector>

namespace quillora::markdown {

using detail::BlockBox;
using detail::Decoration;
using detail::DisplayPiece;
using detail::Extent;
using detail::firstNotBefore;
using detail::FormulaBox;
using detail::InlineObject;
using detail::LaidOut;
using detail::LaidOutText;
using detail::PlacedBlock;
using detail::Segment;
using detail::TextLayoutKey;
using detail::TextPiece;

namespace {

// Stands in the text for an inline object (formula, check box); its advance
// is stretched to the object's width with letter spacing and it is drawn
// transparent. A letter, so that lines break around it as around a word.
constexpr char16_t kObjectChar = u'X';

// The width table cells are measured in: wider than any line.
constexpr qreal kMeasureWidth = 1e6;

// Whether a new answer's text is laid out ahead on worker threads (see setLayingAhead).
std::atomic<bool>& layingAhead() {
    static std::atomic<bool> on{true};
    return on;
}

// Height kept under a wide display formula for a scroll bar.
constexpr qreal kStripBar = 6;

// Sizes are rounded to whole pixels, and to at least 1 because QFont does not accept 0 or less:
// 10.4 becomes 10 and 0.3 becomes 1.
QFont makeFont(const QString& family, qreal pixelSize) {
    QFont f(family);
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    return f;
}

// Paints the mark inside r. The outline is pulled in by half a pixel on each side to keep a
// one-pixel stroke within r. The pen grows with the mark: a box of 12 gets 12 / 9 = 1.33, and one
// of 9 or less gets 1.
void drawCheckbox(QPainter* p, const QRectF& r, bool checked, bool radio, const QColor& color) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QPen pen(color, qMax<qreal>(1, r.width() / 9));
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    if (radio) {
        p->drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
        if (checked) {
            p->setPen(Qt::NoPen);
            p->setBrush(color);
            // Taking 28% off each side leaves a dot of 44% of the width, 4.4 in a button of 10.
            const qreal inset = r.width() * 0.28;
            p->drawEllipse(r.adjusted(inset, inset, -inset, -inset));
        }
    } else {
        p->drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        if (checked) {
            // The corners of the tick are fractions of r, so it scales with the box. The brush is
            // still empty here, which keeps the open path from being filled.
            QPainterPath tick;
            tick.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52);
            tick.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.72);
            tick.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.28);
            pen.setWidthF(pen.widthF() * 1.4);
            p->setPen(pen);
            p->drawPath(tick);
        }
    }
    p->restore();
}

// Lays out a stretch of text as lines in the key's width, each line as tall as its text and
// the objects on it, lines apart by the line gap.
LaidOutText layText(const TextLayoutKey& key) {
    LaidOutText out;
    auto layout = std::make_shared<QTextLayout>(key.text, key.font);
    layout->setFormats(key.formats);
    QTextOption option(Qt::Alignment(key.alignment));
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->beginLayout();
    std::vector<QTextLine> lines;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(key.width);
        lines.push_back(line);
    }
    std::vector<qreal> ascent(lines.size());
    std::vector<qreal> descent(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        ascent[i] = lines[i].ascent();
        descent[i] = lines[i].descent();
    }
    for (const detail::ObjectSlot& obj : key.objects) {
        const QTextLine line = layout->lineForTextPosition(obj.position);
        if (!line.isValid())
            continue;
        const auto n = size_t(line.lineNumber());
        ascent[n] = std::max(ascent[n], obj.ascent);
        descent[n] = std::max(descent[n], obj.descent);
    }
    qreal cy = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const qreal baseline = cy + ascent[i];
        lines[i].setPosition(QPointF(0, baseline - lines[i].ascent()));
        cy = baseline + descent[i] + key.lineGap;
        out.naturalWidth = std::max(out.naturalWidth, lines[i].naturalTextWidth());
    }
    out.height = lines.empty() ? 0 : cy - key.lineGap;
    if (!lines.empty())
        out.firstAscent = ascent[0];
    qreal lineTop = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const qreal bottom = lineTop + ascent[i] + descent[i];
        out.bands.emplace_back(lineTop, bottom);
        lineTop = bottom + key.lineGap;
    }
    // Where the objects stand, while the shaped lines are still at hand.
    for (const detail::ObjectSlot& obj : key.objects) {
        const QTextLine line = layout->lineForTextPosition(obj.position);
        if (line.isValid())
            out.objectPlaces.push_back(
                LaidOutText::Place{line.cursorToX(obj.position), line.y(), line.ascent()});
        else
            out.objectPlaces.emplace_back();
    }
    layout->endLayout();
    out.layout = std::move(layout);
    return out;
}

class Builder {
public:
    Builder(const RenderStyle& style, qreal width, AnswerLayout::Data& out)
        : m_style(style)
        , m_width(width)
        , m_out(out) {
        m_body = makeFont(style.family, style.bodySize);
        const QFontMetricsF bodyMetrics(m_body);
        m_bodyAscent = bodyMetrics.ascent();
        m_bodyDescent = bodyMetrics.descent();
        m_bodyHeight = bodyMetrics.height();
        m_blockGap = style.blockGap >= 0 ? style.blockGap : std::round(bodyMetrics.lineSpacing());
        m_quoteIndent = style.quoteBox ? style.quotePadding + 2 : 12;
        m_quoteVertical = style.quoteBox ? style.quotePadding : 2;
    }

    // Lays out the document; the first `reusable` blocks are those of `reuse` (laid out
    // for the same style and width), whose boxes are taken as they are. The cost does not
    // depend on how many blocks are taken over.
    void run(const Document& doc, const AnswerLayout::Data* reuse, int reusable) {
        // The blocks after those taken over are an answer's open end while it is being
        // written: they change with the next piece, so their text is neither looked for
        // among the kept stretches nor kept (it would push out what is worth keeping).
        m_shareText = !(reuse && reusable > 0);
        qreal y = 0;
        const Block* prev = nullptr;
        qsizetype next = 0;
        size_t kept = 0;
        LaidOut& own = m_out.own;
        if (reuse && reusable > 0) {
            // Placed blocks follow the document's order: those taken over are a prefix.
            kept = firstNotBefore(reuse->blockCount(),
                                  [&](size_t i) { return reuse->block(i).source < reusable; });
            // A block quote's slices depend on where the quote ends, so the kept blocks of
            // a quote that may go on are placed again (with their boxes); the ones before
            // them are final and shared.
            size_t final = kept;
            while (final > 0 && reuse->block(final - 1).quoteDepth > 0)
                --final;
            m_out.share(*reuse, final);
            for (size_t i = final; i < kept; ++i) {
                const PlacedBlock& placed = reuse->block(i);
                const Extent from = reuse->endOf(i);
                for (size_t p = from.pieces; p < placed.end.pieces; ++p)
                    own.pieces.push_back(reuse->piece(p));
                for (size_t c = from.code; c < placed.end.code; ++c)
                    own.code.push_back(reuse->code(c));
                for (size_t w = from.wide; w < placed.end.wide; ++w) {
                    own.wide.push_back(reuse->wide(w));
                    own.wideRefs.push_back(reuse->wideRef(w));
                }
                own.blocks.push_back({placed.box,
                                      placed.source,
                                      placed.quoteDepth,
                                      {},
                                      0,
                                      0,
                                      placed.end,
                                      placed.firstSegment,
                                      placed.separator});
            }
            if (kept > 0) {
                const PlacedBlock& last = reuse->block(kept - 1);
                y = last.box->bottom;
                m_nextNumber = last.box->nextNumber;
                prev = &doc.blocks[last.source];
            }
            next = reusable;
        }
        if (m_shareText)
            prefetch(doc, next);
        for (; next < doc.blocks.size(); ++next) {
            const Block& block = doc.blocks[next];
            BlockBox box;
            const Extent before = m_out.ownEnd();
            const qreal gap = prev ? gapBetween(*prev, block) : m_quoteVertical * block.quoteDepth;
            const qreal top = y + gap;
            const qreal height = layoutBlock(block, top, box);
            if (height <= 0 && block.marker == ListMarker::None) {
                // Nothing to draw (an empty formula): no gap, and nothing it found either.
                own.pieces.resize(before.pieces - m_out.sharedEnd.pieces);
                own.code.resize(before.code - m_out.sharedEnd.code);
                own.wide.resize(before.wide - m_out.sharedEnd.wide);
                own.wideRefs.resize(own.wide.size());
                continue;
            }
            box.top = top;
            box.bottom = top + height;
            box.nextNumber = m_nextNumber;
            y = box.bottom;
            // Its text's place among the answer's segments, and what separates it from the
            // text before it when copied.
            int firstSegment = 0;
            QString separator;
            if (const size_t count = m_out.blockCount(); count > 0) {
                const PlacedBlock& last = m_out.block(count - 1);
                firstSegment = last.firstSegment + int(last.box->segments.size());
                separator = blockSeparator(doc.blocks[last.source], block);
            }
            own.blocks.push_back({std::make_shared<const BlockBox>(std::move(box)),
                                  int(next),
                                  block.quoteDepth,
                                  {},
                                  0,
                                  0,
                                  m_out.ownEnd(),
                                  firstSegment,
                                  std::move(separator)});
            prev = &block;
        }
        if (prev)
            y += m_quoteVertical * prev->quoteDepth;
        m_out.height = m_out.blockCount() == 0 ? 0 : std::ceil(y);
        for (PlacedBlock& b : own.blocks) {
            b.paintTop = b.box->top;
            b.paintBottom = b.box->bottom;
        }
        quoteSlices();
        // Above the first block placed again the drawing is that of `reuse`.
        m_out.firstChangedTop = kept == 0            ? 0
                                : own.blocks.empty() ? m_out.height
                                                     : own.blocks.front().paintTop;
    }

private:
    // Lays out ahead, on worker threads, the text of the paragraphs, headings and code
    // blocks from block `first` on and the table cells as they are measured (at their
    // columns' widths they wait for the widths), unless the answer's text is kept from a
    // layout before. The keys are made as the layout will make them, and the workers begin
    // as soon as there is enough to lay out, taking the latest key made. A formula's equation
    // number may differ from the one it will get (numbers are counted as the layout goes),
    // and a stretch whose key thereby differs is laid out again when reached: the work ahead
    // is then lost, the output is the same.
    void prefetch(const Document& doc, qsizetype first) {
        if (!layingAhead().load() || !detail::keepsLaidOutText())
            return;
        // Whether the workers are worth waking is told by the blocks' text, before any key is
        // made, so that they wake while the keys are being made.
        qsizetype characters = 0;
        size_t stretches = 0;
        size_t cells = 0;
        for (qsizetype i = first; i < doc.blocks.size(); ++i) {
            const Block& block = doc.blocks[i];
            const qsizetype before = characters;
            characters += block.code.size();
            for (const Inline& run : block.inlines)
                characters += run.text.size();
            for (const TableRow& row : block.rows) {
                cells += size_t(row.cells.size());
                for (const TableCell& cell : row.cells)
                    for (const Inline& run : cell.inlines)
                        characters += run.text.size();
            }
            stretches += characters > before ? 1 : 0;
        }
        if (!detail::TextPrefetch::worthIt(characters, stretches))
            return;
        const int nextNumber = m_nextNumber;
        m_collected.reserve(stretches + cells);
        auto ahead = std::make_unique<detail::TextPrefetch>(layText);
        const auto add = [&](const QList<Inline>& runs, qsizetype b, qsizetype e, const QFont& base,
                             qreal width) {
            Collected made{runs, b, e, base, m_nextNumber, 0, {}};
            made.stretch = collect(runs, b, e, base, m_style.text);
            made.numberAfter = m_nextNumber;
            if (made.stretch.text.isEmpty())
                return true;
            TextLayoutKey key = keyOf(made.stretch.text, made.stretch.formats, made.stretch.objects,
                                      base, width, Qt::AlignLeft);
            if (!ahead->started()) {
                // An answer laid out before has its text kept: the first stretch tells.
                if (detail::isKept(key))
                    return false;
                ahead->start();
            }
            ahead->add(std::move(key));
            m_collected.push_back(std::move(made));
            return true;
        };
        bool fresh = true;
        for (qsizetype i = first; fresh && i < doc.blocks.size(); ++i) {
            const Block& block = doc.blocks[i];
            if (block.kind == BlockKind::CodeBlock) {
                fresh = add(codeRuns(block), 0, 1, codeFont(), codeWidth(widthOf(block)));
            } else if (block.kind == BlockKind::Table) {
                // The cells as measured for their columns' widths.
                const QFont headerFont = headerFontOf();
                for (const TableRow& row : block.rows)
                    for (const TableCell& cell : row.cells)
                        if (fresh)
                            fresh = add(cell.inlines, 0, cell.inlines.size(),
                                        row.header ? headerFont : m_body, kMeasureWidth);
            } else if (block.kind == BlockKind::Paragraph || block.kind == BlockKind::Heading) {
                // The stretches between display formulas, as inlineBlock lays them out.
                const QList<Inline>& runs = block.inlines;
                const QFont base = fontOf(block);
                qsizetype segment = 0;
                for (qsizetype r = 0; fresh && r <= runs.size(); ++r) {
                    if (r < runs.size() && (runs[r].kind != InlineKind::Math || !runs[r].display))
                        continue;
                    fresh = add(runs, segment, r, base, widthOf(block));
                    segment = r + 1;
                }
            }
        }
        m_nextNumber = nextNumber;
        if (!fresh || !ahead->started()) {
            m_collected.clear();
            return;
        }
        ahead->finish();
        m_prefetch = std::move(ahead);
    }

    // A code block's text as one run, its font and the width of its text in `width`.
    static QList<Inline> codeRuns(const Block& block) {
        Inline run;
        run.text = block.code;
        run.text.replace(u'\n', QChar::LineSeparator);
        if (run.text.isEmpty())
            run.text = QStringLiteral(" ");
        return {run};
    }
    QFont codeFont() const { return makeFont(m_style.monoFamily, m_style.codeSize); }
    qreal codeWidth(qreal width) const {
        return std::max<qreal>(8, width - 2 * m_style.codeBlockPadding);
    }

    // The font of a table's header cells.
    QFont headerFontOf() const {
        QFont f = m_body;
        f.setWeight(QFont::Bold);
        return f;
    }

    // The base font of a paragraph's or heading's text.
    QFont fontOf(const Block& block) const {
        if (block.kind != BlockKind::Heading)
            return m_body;
        QFont f = makeFont(m_style.family, m_style.headingSizes[std::clamp(block.level, 1, 6) - 1]);
        f.setWeight(QFont::Bold);
        return f;
    }

    // The separator of the segment laid out next; then a line break, until told otherwise.
    QString takeSeparator() {
        QString s = std::move(m_separator);
        m_separator = QStringLiteral("\n");
        return s;
    }

    // What separates a block's text from the previous one's when copied: a line break
    // between the items of a tight list, an empty line otherwise.
    static QString blockSeparator(const Block& prev, const Block& block) {
        const bool tightList =
            prev.listDepth > 0 && block.listDepth > 0 && prev.tight && block.tight;
        return tightList ? QStringLiteral("\n") : QStringLiteral("\n\n");
    }

    // Blocks of a tight list at the same quote depth stand 2 apart instead of the usual gap. Each
    // quote level opened or closed adds its padding: going from depth 2 to 0 with an
    // m_quoteVertical of 4 adds 8. quoteSlices() puts the edges of the quotes into that room, so
    // the two have to agree.
    qreal gapBetween(const Block& a, const Block& b) const {
        qreal gap = m_blockGap;
        if (a.listDepth > 0 && b.listDepth > 0 && a.tight && b.tight &&
            b.quoteDepth == a.quoteDepth)
            gap = 2;
        if (b.kind == BlockKind::Heading)
            gap += 4;
        gap += m_quoteVertical * std::abs(b.quoteDepth - a.quoteDepth);
        return gap;
    }

    qreal leftOf(const Block& b) const {
        return b.quoteDepth * m_quoteIndent + b.listDepth * m_style.listIndent;
    }

    // Quote boxes take their padding on the right too, bars do not. The floor of 16 keeps a
    // positive width for lines in deeply nested blocks, even if they then reach past the layout's
    // right edge.
    qreal widthOf(const Block& b) const {
        const qreal right = m_style.quoteBox ? b.quoteDepth * m_style.quotePadding : 0;
        return std::max<qreal>(16, m_width - leftOf(b) - right);
    }

    // The format of a run, only as far as it differs from the layout's base
    // font and the pen's colour (plain text takes none).
    QTextCharFormat runFormat(const Inline& run, const QFont& base) const {
        // A later setting replaces an earlier one for the same property, so the order matters: a
        // reference's size and weight win over those of code and bold, and an image's muted colour
        // wins over the link colour.
        QTextCharFormat fmt;
        if (run.kind == InlineKind::Code) {
            fmt.setFontFamilies(QStringList{m_style.monoFamily});
            // Code keeps its ratio to the text around it: with a body size of 10 and a code size
            // of 9, code in a heading of 20 is set at 18.
            fmt.setProperty(
                QTextFormat::FontPixelSize,
                qMax(1, qRound(m_style.codeSize * base.pixelSize() / m_style.bodySize)));
            fmt.setBackground(m_style.inlineCodeBackground);
        }
        if (run.style & Bold)
            fmt.setFontWeight(QFont::Bold);
        if ((run.style & Italic) || run.kind == InlineKind::Image)
            fmt.setFontItalic(true);
        if (run.style & Strike)
            fmt.setFontStrikeOut(true);
        if (run.style & Link) {
            fmt.setFontUnderline(true);
            fmt.setForeground(m_style.link);
        }
        if (run.style & Reference) {
            fmt.setProperty(QTextFormat::FontPixelSize, qMax(1, qRound(base.pixelSize() * 0.85)));
            fmt.setFontWeight(QFont::DemiBold);
            fmt.setForeground(m_style.link);
        }
        if (run.kind == InlineKind::Image)
            fmt.setForeground(m_style.muted);
        return fmt;
    }

    // A stretch's text with its formats, its inline objects and their sources.
    struct Stretch {
        QString text;
        QList<QTextLayout::FormatRange> formats;
        std::vector<std::pair<int, InlineObject>> objects;
        std::vector<std::pair<int, QString>> sources;
    };

    // The advance of the object character in `font`, looked up once a layout for each of its
    // few fonts (a font's metrics are looked up under the font database's lock).
    qreal objectAdvanceIn(const QFont& font) {
        for (const auto& [f, advance] : m_objectAdvances)
            if (f == font)
                return advance;
        const qreal advance = QFontMetricsF(font).horizontalAdvance(QChar(kObjectChar));
        m_objectAdvances.emplace_back(font, advance);
        return advance;
    }

    // The format of an object character but for its letter spacing: not kerned with its
    // neighbours, spaced by pixels, not drawn. Made once a layout.
    const QTextCharFormat& placeholderFormat() {
        if (!m_placeholderFormat) {
            QTextCharFormat fmt;
            fmt.setFontKerning(false);
            fmt.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            fmt.setForeground(Qt::transparent);
            m_placeholderFormat = fmt;
        }
        return *m_placeholderFormat;
    }

    // The stretch of runs [b, e) in `base`; it lays out the formulas among them.
    Stretch collect(const QList<Inline>& runs, qsizetype b, qsizetype e, const QFont& base,
                    const QColor& color) {
        // Line breaks at the edges of a stretch (next to a display formula) draw nothing.
        while (b < e && runs[b].kind == InlineKind::LineBreak)
            ++b;
        while (e > b && runs[e - 1].kind == InlineKind::LineBreak)
            --e;
        Stretch out;
        QString& text = out.text;
        QList<QTextLayout::FormatRange>& formats = out.formats;
        std::vector<std::pair<int, InlineObject>>& objects = out.objects;
        std::vector<std::pair<int, QString>>& sources = out.sources;
        const qreal objectAdvance = objectAdvanceIn(base);
        auto addObject = [&](InlineObject obj, qreal w, QString source) {
            sources.emplace_back(int(text.size()), std::move(source));
            QTextCharFormat fmt = placeholderFormat();
            fmt.setFontLetterSpacing(w - objectAdvance);
            formats.append({int(text.size()), 1, fmt});
            objects.emplace_back(int(text.size()), std::move(obj));
            text += QChar(kObjectChar);
        };
        for (qsizetype i = b; i < e; ++i) {
            const Inline& run = runs[i];
            switch (run.kind) {
            case InlineKind::LineBreak:
                text += QChar::LineSeparator;
                break;
            case InlineKind::Math: {
                InlineObject obj;
                obj.formula = FormulaBox::layout(run.text, run.display,
                                                 base.pixelSize() * m_style.formulaScale, color,
                                                 m_style.devicePixelRatio, m_nextNumber);
                m_nextNumber += obj.formula.equationNumbers();
                if (obj.formula.isEmpty())
                    break;
                const qreal w = obj.formula.width();
                const QString delimiter = run.display ? QStringLiteral("$$") : QStringLiteral("$");
                addObject(std::move(obj), w, delimiter + run.text + delimiter);
                break;
            }
            case InlineKind::Checkbox:
            case InlineKind::Radio: {
                InlineObject obj;
                obj.kind =
                    run.kind == InlineKind::Checkbox ? InlineObject::Checkbox : InlineObject::Radio;
                obj.checked = run.checked;
                obj.edge = std::round(base.pixelSize() * 0.8);
                obj.color = color;
                const qreal w = obj.edge + 1;
                const bool box = run.kind == InlineKind::Checkbox;
                addObject(std::move(obj), w,
                          box ? (run.checked ? QStringLiteral("[x]") : QStringLiteral("[ ]"))
                              : (run.checked ? QStringLiteral("(x)") : QStringLiteral("( )")));
                break;
            }
            default: {
                QString s = run.text;
                s.replace(u'\n', u' ');
                if (s.isEmpty())
                    break;
                if (run.kind != InlineKind::Text || run.style != 0)
                    formats.append({int(text.size()), int(s.size()), runFormat(run, base)});
                text += s;
                break;
            }
            }
        }
        return out;
    }

    // A stretch as collected while the keys were made, with the equation numbers it was
    // collected from and up to: what collecting it again would give while they are the same.
    struct Collected {
        QList<Inline> runs;
        qsizetype b = 0;
        qsizetype e = 0;
        QFont base;
        int numberBefore = 0;
        int numberAfter = 0;
        Stretch stretch;
    };

    // collect(), or the stretch collected for the same runs while the keys were made. They
    // are asked for in the order they were made; a table's cells at their columns' widths
    // come between them (they were not made ahead), and one collected from other equation
    // numbers is collected again.
    Stretch collectOnce(const QList<Inline>& runs, qsizetype b, qsizetype e, const QFont& base,
                        const QColor& color) {
        if (m_collectedNext < m_collected.size() && color == m_style.text) {
            Collected& made = m_collected[m_collectedNext];
            if (made.b == b && made.e == e &&
                (made.runs.constData() == runs.constData() || made.runs == runs) &&
                made.base == base) {
                ++m_collectedNext;
                if (made.numberBefore == m_nextNumber) {
                    m_nextNumber = made.numberAfter;
                    return std::move(made.stretch);
                }
            }
        }
        return collect(runs, b, e, base, color);
    }

    // The key of a stretch's layout in `width`.
    TextLayoutKey keyOf(QString text, QList<QTextLayout::FormatRange> formats,
                        const std::vector<std::pair<int, InlineObject>>& objects, const QFont& base,
                        qreal width, Qt::Alignment align) const {
        std::vector<detail::ObjectSlot> objectSlots;
        objectSlots.reserve(objects.size());
        for (const auto& [pos, obj] : objects) {
            const bool formula = obj.kind == InlineObject::Formula;
            objectSlots.push_back({pos, formula ? obj.formula.ascent() : obj.edge * 0.9,
                                   formula ? obj.formula.descent() : obj.edge * 0.1});
        }
        return TextLayoutKey{std::move(text), std::move(formats),    base, width, int(align),
                             m_style.lineGap, std::move(objectSlots)};
    }

    // Lays out runs [b, e) as lines of text at (x, y) in `width`; returns the
    // height used. firstBaseline and naturalWidth are optional outputs. `measured`, when
    // measuring, receives the laid-out text; when placing, it is text laid out before for
    // the same runs, font and alignment whose lines break in `width` as they did there, placed
    // instead of laying the stretch out again.
    qreal flow(BlockBox& box, const QList<Inline>& runs, qsizetype b, qsizetype e,
               const QFont& base, const QColor& color, qreal x, qreal y, qreal width,
               Qt::Alignment align, qreal* firstBaseline = nullptr, qreal* naturalWidth = nullptr,
               bool measureOnly = false, std::shared_ptr<const LaidOutText>* measured = nullptr) {
        Stretch stretch = collectOnce(runs, b, e, base, color);
        if (stretch.text.isEmpty()) {
            if (naturalWidth)
                *naturalWidth = 0;
            return 0;
        }
        auto& [text, formats, objects, sources] = stretch;
        std::shared_ptr<const LaidOutText> laid;
        if (measured && *measured && !measureOnly) {
            laid = *measured;
        } else {
            TextLayoutKey key =
                keyOf(std::move(text), std::move(formats), objects, base, width, align);
            const auto make = [this](const TextLayoutKey& k) {
                if (m_prefetch)
                    if (std::optional<LaidOutText> done = m_prefetch->take(k))
                        return std::move(*done);
                return layText(k);
            };
            laid = m_shareText ? detail::laidOutText(std::move(key), make)
                               : std::make_shared<const LaidOutText>(make(key));
            if (measured)
                *measured = laid;
        }
        const qreal height = laid->height;
        if (firstBaseline && !laid->bands.empty())
            *firstBaseline = y + laid->firstAscent;
        if (naturalWidth)
            *naturalWidth = laid->naturalWidth;
        if (measureOnly)
            return height;
        for (const auto& [top, bottom] : laid->bands)
            m_out.own.pieces.emplace_back(y + top, y + bottom);
        for (size_t i = 0; i < objects.size(); ++i) {
            const std::optional<LaidOutText::Place>& place = laid->objectPlaces[i];
            if (!place)
                continue;
            InlineObject& obj = objects[i].second;
            obj.baseline = QPointF(x + place->x, y + place->lineY + place->lineAscent);
            box.objects.push_back(std::move(obj));
        }
        box.segments.push_back({Segment::Text, int(box.texts.size()), takeSeparator()});
        box.texts.push_back(
            {laid->layout, QPointF(x, y), width, color, laid->bands, std::move(sources)});
        return height;
    }

    // Paragraphs and headings: text with display formulas on lines of their own.
    qreal inlineBlock(BlockBox& box, const QList<Inline>& runs, const QFont& base, qreal x,
                      qreal top, qreal width, qreal* firstBaseline) {
        qreal y = top;
        // The first run not laid out yet. A display formula flushes the text before it and then
        // places itself; the last flush takes what remains, possibly nothing.
        qsizetype segment = 0;
        bool first = true;
        const qreal displayGap = std::round(base.pixelSize() * 0.3);
        auto flush = [&](qsizetype end) {
            qreal baseline = -1;
            const qreal h = flow(box, runs, segment, end, base, m_style.text, x, y, width,
                                 Qt::AlignLeft, &baseline);
            // Empty stretches do not count as first, so a list marker lines up with the first
            // thing that is drawn.
            if (h > 0) {
                if (first && firstBaseline)
                    *firstBaseline = baseline;
                first = false;
                y += h;
            }
        };
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const Inline& run = runs[i];
            if (run.kind != InlineKind::Math || !run.display)
                continue;
            flush(i);
            segment = i + 1;
            // Layouts of this formula at other sizes must show the same numbers, so its first
            // number is held here while m_nextNumber moves on just once.
            const int firstNumber = m_nextNumber;
            qreal size = base.pixelSize() * m_style.formulaScale;
            FormulaBox f = FormulaBox::layout(run.text, true, size, m_style.text,
                                              m_style.devicePixelRatio, firstNumber);
            m_nextNumber += f.equationNumbers();
            if (f.isEmpty())
                continue;
            // Equation numbers stand at the right edge, at least an em after the equation;
            // a single one that does not fit there goes onto a line of its own below.
            const auto needed = [&] {
                // f and size are captured by reference, so these conditions follow each new layout
                // of the formula. A body of 300, a size of 16 and numbers of 30 need 346.
                return f.numbersWidth() > 0 ? f.bodyWidth() + size + f.numbersWidth() : f.width();
            };
            const auto numberBelow = [&] {
                return needed() > width && f.numbersCount() == 1 && f.bodyWidth() <= width &&
                       f.numbersWidth() <= width;
            };
            const auto fitting = [&] { return numberBelow() ? f.bodyWidth() : needed(); };
            // Script sizes and rules do not shrink in proportion: a few rounds.
            for (int round = 0; m_style.fitWideFormulas && fitting() > width && round < 4;
                 ++round) {
                size = base.pixelSize() * m_style.formulaScale * width / fitting() *
                       (1 - 0.02 * (round + 1));
                f = FormulaBox::layout(run.text, true, size, m_style.text, m_style.devicePixelRatio,
                                       firstNumber);
            }
            if (y > top)
                y += displayGap;
            DisplayPiece piece;
            piece.formula = f;
            piece.source = QStringLiteral("$$") + run.text + QStringLiteral("$$");
            const qreal baselineY = y + f.ascent();
            if (needed() <= width) {
                // Centred, moved to the left only as far as its numbers need.
                qreal left = (width - f.bodyWidth()) / 2;
                if (f.numbersWidth() > 0) {
                    // With a width of 400, a body of 340, a size of 16 and numbers of 30, centring
                    // leaves 30 on the left, but the numbers allow only 400 - 30 - 16 - 340 = 14.
                    // numbersRight counts from the body's left edge, so 386 ends the numbers
                    // exactly at 400.
                    left = std::min(left, width - f.numbersWidth() - size - f.bodyWidth());
                    piece.numbersRight = width - left;
                }
                piece.baseline = QPointF(x + left, baselineY);
            } else if (numberBelow()) {
                const qreal left = (width - f.bodyWidth()) / 2;
                piece.baseline = QPointF(x + left, baselineY);
                piece.numbersRight = width - left;
                const QRectF number = f.numbersInk();
                // The ink is relative to the baseline, so its top is negative when it lies above.
                // With a descent of 10, a size of 16 and ink from -11 to 4, the number moves down
                // by 10 + 5 + 11 = 26. It then starts 5 below the body and ends at 30, which makes
                // extraBelow 20.
                piece.numbersDown = f.descent() + std::round(size * 0.3) - number.top();
                piece.extraBelow =
                    std::max<qreal>(0, piece.numbersDown + number.bottom() - f.descent());
            } else {
                piece.baseline = QPointF(x, baselineY);
                if (f.numbersWidth() > 0)
                    piece.numbersRight = needed();
                // Room below for the view's sideways scroll bar.
                piece.strip = QRectF(x, y, width, f.ascent() + f.descent() + kStripBar);
                // The id is an index over the whole answer. Neither the block nor this display has
                // been added yet, so the current counts stored in wideRefs are the indexes they
                // are about to get.
                piece.wideId = int(m_out.ownEnd().wide);
                m_out.own.wide.push_back(WideFormula{piece.wideId, piece.strip, needed()});
                m_out.own.wideRefs.emplace_back(m_out.blockCount(), box.displays.size());
            }
            if (first && firstBaseline)
                *firstBaseline = baselineY;
            first = false;
            box.segments.push_back({Segment::Display, int(box.displays.size()), takeSeparator()});
            box.displays.push_back(piece);
            const qreal pieceTop = y;
            y += piece.wideId >= 0 ? piece.strip.height()
                                   : f.ascent() + f.descent() + piece.extraBelow;
            // The formula forms one piece together with a number below it or its scroll bar, so
            // breakBefore() does not cut between them.
            m_out.own.pieces.emplace_back(pieceTop, y);
            if (i + 1 < runs.size())
                y += displayGap;
        }
        flush(runs.size());
        return y - top;
    }

    qreal codeBlock(BlockBox& box, const Block& block, qreal x, qreal top, qreal width,
                    qreal* firstBaseline) {
        const qreal pad = m_style.codeBlockPadding;
        const qreal h = flow(box, codeRuns(block), 0, 1, codeFont(), m_style.text, x + pad,
                             top + pad, codeWidth(width), Qt::AlignLeft, firstBaseline);
        const qreal height = h + 2 * pad;
        Decoration bg;
        bg.kind = Decoration::RoundFill;
        bg.rect = QRectF(x, top, width, height);
        bg.color = m_style.codeBlockBackground;
        bg.radius = m_style.codeBlockRadius;
        box.decorations.insert(box.decorations.begin(), bg);
        m_out.own.code.push_back({int(m_out.ownEnd().code), bg.rect, block.code});
        return height;
    }

    qreal table(BlockBox& box, const Block& block, qreal x, qreal top, qreal width,
                qreal* firstBaseline) {
        qsizetype columns = block.columns.size();
        for (const TableRow& row : block.rows)
            columns = std::max(columns, row.cells.size());
        if (columns == 0 || block.rows.isEmpty())
            return 0;
        const qreal padH = 6;
        const qreal padV = 4;
        const QFont headerFont = headerFontOf();
        // Natural column widths, then shared out when they do not fit. Measuring lays out
        // the cells' formulas once more: their equation numbers are counted once.
        const int firstNumber = m_nextNumber;
        std::vector<qreal> natural(size_t(columns), 0);
        MeasuredCells measured(size_t(block.rows.size()));
        for (qsizetype r = 0; r < block.rows.size(); ++r) {
            const TableRow& row = block.rows[r];
            measured[size_t(r)].resize(size_t(row.cells.size()));
            for (qsizetype c = 0; c < row.cells.size(); ++c) {
                qreal w = 0;
                BlockBox scratch;
                flow(scratch, row.cells[c].inlines, 0, row.cells[c].inlines.size(),
                     row.header ? headerFont : m_body, m_style.text, 0, 0, kMeasureWidth,
                     Qt::AlignLeft, nullptr, &w, true, &measured[size_t(r)][size_t(c)]);
                natural[size_t(c)] = std::max(natural[size_t(c)], w + 2 * padH + 1);
            }
        }
        m_nextNumber = firstNumber;
        std::vector<qreal> colWidth = natural;
        qreal total = 0;
        for (qreal w : natural)
            total += w;
        if (total > width) {
            std::vector<size_t> order(natural.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::sort(order.begin(), order.end(),
                      [&](size_t a, size_t b) { return natural[a] < natural[b]; });
            qreal remaining = width;
            for (size_t k = 0; k < order.size(); ++k) {
                const qreal share = remaining / qreal(order.size() - k);
                const qreal w = std::max<qreal>(std::min(natural[order[k]], share), 24);
                colWidth[order[k]] = w;
                remaining -= w;
            }
        }
        // A left-to-right, left-aligned cell whose lines all fit its column breaks there as
        // it did when measured, so its measured text is placed (the same glyphs at the same
        // places); the others are laid out again at their columns' widths.
        for (qsizetype r = 0; r < block.rows.size(); ++r)
            for (qsizetype c = 0; c < std::min(columns, block.rows[r].cells.size()); ++c) {
                std::shared_ptr<const LaidOutText>& cell = measured[size_t(r)][size_t(c)];
                if (cell && !(cellAlignment(block, c) == Qt::AlignLeft &&
                              cell->naturalWidth <= cellTextWidth(colWidth[size_t(c)], padH) &&
                              !cell->layout->text().isRightToLeft()))
                    cell.reset();
            }
        if (m_prefetch)
            cellsAhead(block, columns, colWidth, measured, headerFont, padH);
        qreal tableWidth = 0;
        for (qreal w : colWidth)
            tableWidth += w;
        qreal y = top;
        std::vector<qreal> rowLines{y};
        for (qsizetype r = 0; r < block.rows.size(); ++r) {
            const TableRow& row = block.rows[r];
            const size_t rowStart = box.segments.size();
            qreal cx = x;
            qreal rowHeight = 0;
            for (qsizetype c = 0; c < columns; ++c) {
                const qreal cw = colWidth[size_t(c)];
                if (c < row.cells.size()) {
                    const Qt::Alignment align = cellAlignment(block, c);
                    qreal baseline = -1;
                    // Cells of a row are copied apart by tabs, rows by line breaks.
                    m_separator = box.segments.size() > rowStart ? QStringLiteral("\t")
                                                                 : QStringLiteral("\n");
                    const qreal h = flow(box, row.cells[c].inlines, 0, row.cells[c].inlines.size(),
                                         row.header ? headerFont : m_body, m_style.text, cx + padH,
                                         y + padV, cellTextWidth(cw, padH), align, &baseline,
                                         nullptr, false, &measured[size_t(r)][size_t(c)]);
                    if (firstBaseline && *firstBaseline < 0 && baseline >= 0)
                        *firstBaseline = baseline;
                    rowHeight = std::max(rowHeight, h);
                }
                cx += cw;
            }
            rowHeight = std::max(rowHeight, m_bodyHeight) + 2 * padV;
            m_out.own.pieces.emplace_back(y, y + rowHeight);
            if (row.header) {
                Decoration bg;
                bg.kind = Decoration::Fill;
                bg.rect = QRectF(x, y, tableWidth, rowHeight);
                bg.color = m_style.tableHeaderBackground;
                box.decorations.insert(box.decorations.begin(), bg);
            }
            y += rowHeight;
            rowLines.push_back(y);
        }
        for (qreal ly : rowLines)
            box.decorations.push_back(
                {Decoration::Line, QRectF(x, ly, tableWidth, 0), m_style.rule});
        qreal lx = x;
        box.decorations.push_back({Decoration::Line, QRectF(lx, top, 0, y - top), m_style.rule});
        for (qreal w : colWidth) {
            lx += w;
            box.decorations.push_back(
                {Decoration::Line, QRectF(lx, top, 0, y - top), m_style.rule});
        }
        return y - top + 1;
    }

    // Per row, per cell: the text of the cell as measured for its column's width.
    using MeasuredCells = std::vector<std::vector<std::shared_ptr<const LaidOutText>>>;

    static Qt::Alignment cellAlignment(const Block& table, qsizetype column) {
        if (column < table.columns.size()) {
            if (table.columns[column] == Align::Center)
                return Qt::AlignHCenter;
            if (table.columns[column] == Align::Right)
                return Qt::AlignRight;
        }
        return Qt::AlignLeft;
    }
    static qreal cellTextWidth(qreal columnWidth, qreal padH) {
        return std::max<qreal>(8, columnWidth - 2 * padH - 1);
    }

    // A table's cells at their columns' widths, laid out ahead on the workers (which have
    // gone through the rest of the answer by the time the layout reaches a table) while the
    // layout takes them from the first; collected as the layout will collect them.
    void cellsAhead(const Block& table, qsizetype columns, const std::vector<qreal>& colWidth,
                    const MeasuredCells& measured, const QFont& headerFont, qreal padH) {
        const int firstNumber = m_nextNumber;
        std::vector<Collected> made;
        std::vector<TextLayoutKey> keys;
        for (qsizetype r = 0; r < table.rows.size(); ++r) {
            const TableRow& row = table.rows[r];
            const QFont& base = row.header ? headerFont : m_body;
            for (qsizetype c = 0; c < std::min(columns, row.cells.size()); ++c) {
                if (measured[size_t(r)][size_t(c)])
                    continue; // placed as measured
                const QList<Inline>& runs = row.cells[c].inlines;
                Collected cell{runs, 0, runs.size(), base, m_nextNumber, 0, {}};
                cell.stretch = collect(runs, 0, runs.size(), base, m_style.text);
                cell.numberAfter = m_nextNumber;
                if (cell.stretch.text.isEmpty())
                    continue;
                keys.push_back(keyOf(cell.stretch.text, cell.stretch.formats, cell.stretch.objects,
                                     base, cellTextWidth(colWidth[size_t(c)], padH),
                                     cellAlignment(table, c)));
                made.push_back(std::move(cell));
            }
        }
        m_nextNumber = firstNumber;
        m_collected.insert(m_collected.begin() + qsizetype(m_collectedNext),
                           std::make_move_iterator(made.begin()),
                           std::make_move_iterator(made.end()));
        m_prefetch->addNext(std::move(keys));
    }

    qreal layoutBlock(const Block& block, qreal top, BlockBox& box) {
        const qreal x = leftOf(block);
        const qreal width = widthOf(block);
        qreal firstBaseline = -1;
        qreal height = 0;
        switch (block.kind) {
        case BlockKind::Paragraph:
            height = inlineBlock(box, block.inlines, m_body, x, top, width, &firstBaseline);
            break;
        case BlockKind::Heading:
            height = inlineBlock(box, block.inlines, fontOf(block), x, top, width, &firstBaseline);
            break;
        case BlockKind::CodeBlock:
            height = codeBlock(box, block, x, top, width, &firstBaseline);
            break;
        case BlockKind::Rule:
            height = 9;
            m_out.own.pieces.emplace_back(top, top + height);
            box.decorations.push_back(
                {Decoration::Line, QRectF(x, top + 4, width, 0), m_style.rule});
            break;
        case BlockKind::Table:
            height = table(box, block, x, top, width, &firstBaseline);
            break;
        }
        if (block.marker != ListMarker::None) {
            if (firstBaseline < 0)
                firstBaseline = top + m_bodyAscent;
            height = std::max(height, firstBaseline - top + m_bodyDescent);
            marker(box, block, x, firstBaseline);
        }
        return height;
    }

    void marker(BlockBox& box, const Block& block, qreal x, qreal baseline) {
        const qreal gutterRight = x - 6;
        if (block.marker == ListMarker::TaskOpen || block.marker == ListMarker::TaskDone) {
            const qreal edge = std::round(m_body.pixelSize() * 0.85);
            Decoration d;
            d.kind = Decoration::CheckboxMark;
            d.rect = QRectF(gutterRight - edge, baseline - edge * 0.9, edge, edge);
            d.color = m_style.text;
            d.checked = block.marker == ListMarker::TaskDone;
            box.decorations.push_back(d);
            return;
        }
        QString text;
        if (block.marker == ListMarker::Number) {
            text = QString::number(block.number) + u'.';
        } else {
            static const QString kBullets[] = {QStringLiteral("•"), QStringLiteral("◦"),
                                               QStringLiteral("▪")};
            text = kBullets[std::clamp(block.listDepth - 1, 0, 2)];
        }
        const qreal w = markerWidth(text);
        Decoration d;
        d.kind = Decoration::MarkerText;
        d.rect = QRectF(gutterRight - w, baseline, w, 0);
        d.text = text;
        d.font = m_body;
        d.color = m_style.text;
        box.decorations.push_back(d);
    }

    // The width of a list marker in the body font, measured (shaped) once a layout for each
    // marker: an answer's lists repeat a few.
    qreal markerWidth(const QString& marker) {
        for (const auto& [text, width] : m_markerWidths)
            if (text == marker)
                return width;
        const qreal width = QFontMetricsF(m_body).horizontalAdvance(marker);
        m_markerWidths.emplace_back(marker, width);
        return width;
    }

    // Block quotes: boxes (or bars) over runs of blocks, each block drawing
    // its own slice so that painting a part of the answer stays correct. The shared
    // blocks end outside any quote: the quotes are all among the layout's own blocks.
    void quoteSlices() {
        auto& blocks = m_out.own.blocks;
        int maxDepth = 0;
        for (const PlacedBlock& b : blocks)
            maxDepth = std::max(maxDepth, b.quoteDepth);
        const auto depth = [&](size_t i) { return blocks[i].quoteDepth; };
        const auto top = [&](size_t i) { return blocks[i].box->top; };
        const auto bottom = [&](size_t i) { return blocks[i].box->bottom; };
        // One pass per nesting level, outermost first: inner quotes are added later and so painted
        // over the outer ones. Blocks i to j are an unbroken run at depth k or more and share one
        // rectangle.
        for (int k = 1; k <= maxDepth; ++k) {
            size_t i = 0;
            while (i < blocks.size()) {
                if (depth(i) < k) {
                    ++i;
                    continue;
                }
                size_t j = i;
                while (j + 1 < blocks.size() && depth(j + 1) >= k)
                    ++j;
                const qreal left = (k - 1) * m_quoteIndent;
                const qreal right = m_style.quoteBox ? m_width - (k - 1) * m_style.quotePadding : 0;
                // Outer levels leave room for the inner ones: for a first block at depth 2 with an
                // m_quoteVertical of 2, level 1 starts 4 above the block and level 2 starts 2
                // above it.
                const qreal runTop = top(i) - m_quoteVertical * (depth(i) - k + 1);
                const qreal runBottom = bottom(j) + m_quoteVertical * (depth(j) - k + 1);
                QRectF rect = m_style.quoteBox
                                  ? QRectF(left, runTop, right - left, runBottom - runTop)
                                  : QRectF(left, runTop, 3, runBottom - runTop);
                for (size_t b = i; b <= j; ++b) {
                    Decoration d;
                    d.kind = Decoration::QuoteSlice;
                    d.rect = rect;
                    d.color = m_style.quoteBox ? m_style.quoteBackground : m_style.quoteBar;
                    d.radius = m_style.quoteBox ? m_style.quoteRadius : 1;
                    // Neighbouring slices meet halfway in the gap, without a hole or an overlap: a
                    // bottom at 100 and a top at 110 give both 105.
                    d.clipTop = b == i ? runTop : (bottom(b - 1) + top(b)) / 2;
                    d.clipBottom = b == j ? runBottom : (bottom(b) + top(b + 1)) / 2;
                    // draw() chooses blocks by these extents, so they have to cover the parts of a
                    // quote that lie outside the box.
                    blocks[b].paintTop = std::min(blocks[b].paintTop, d.clipTop);
                    blocks[b].paintBottom = std::max(blocks[b].paintBottom, d.clipBottom);
                    blocks[b].quoteSlices.push_back(d);
                }
                i = j + 1;
            }
        }
    }

    const RenderStyle& m_style;
    qreal m_width;
    AnswerLayout::Data& m_out;
    QFont m_body;
    qreal m_bodyAscent = 0;
    qreal m_bodyDescent = 0;
    qreal m_bodyHeight = 0;
    qreal m_blockGap = 0;
    qreal m_quoteIndent = 0;
    qreal m_quoteVertical = 0;
    QString m_separator;
    int m_nextNumber = 1;    // the next automatic equation number of the answer
    bool m_shareText = true; // laid-out text is looked for and kept (see run)
    std::unique_ptr<detail::TextPrefetch> m_prefetch;      // stretches laid out ahead, if any
    std::vector<std::pair<QFont, qreal>> m_objectAdvances; // of the object character, by font
    std::vector<std::pair<QString, qreal>> m_markerWidths; // of the list markers measured
    std::optional<QTextCharFormat> m_placeholderFormat;    // see placeholderFormat()
    std::vector<Collected> m_collected; // the stretches whose keys were made ahead
    size_t m_collectedNext = 0;         // the one expected next
};

// Some kinds leave the painter's pen, brush or font changed. draw() saves the painter around all
// of them and sets the pen again for each text.
void drawDecoration(QPainter* p, const Decoration& d) {
    switch (d.kind) {
    case Decoration::Fill:
        p->fillRect(d.rect, d.color);
        break;
    case Decoration::RoundFill:
        p->setPen(Qt::NoPen);
        p->setBrush(d.color);
        p->drawRoundedRect(d.rect, d.radius, d.radius);
        break;
    case Decoration::Line:
        p->setPen(QPen(d.color, 1));
        // Lines are stored as rectangles without width or height, so these two corners are their
        // ends.
        p->drawLine(d.rect.topLeft(), d.rect.bottomRight());
        break;
    case Decoration::MarkerText:
        p->setFont(d.font);
        p->setPen(d.color);
        p->drawText(d.rect.topLeft(), d.text);
        break;
    case Decoration::CheckboxMark:
        drawCheckbox(p, d.rect, d.checked, false, d.color);
        break;
    case Decoration::QuoteSlice:
        p->save();
        // The whole quote is drawn but only this block's slice shows, so rounded corners appear
        // just at the ends of the quote. The clip is 1 wider on both sides to leave the smoothed
        // edges whole.
        p->setClipRect(
            QRectF(d.rect.left() - 1, d.clipTop, d.rect.width() + 2, d.clipBottom - d.clipTop),
            Qt::IntersectClip);
        p->setPen(Qt::NoPen);
        p->setBrush(d.color);
        p->drawRoundedRect(d.rect, d.radius, d.radius);
        p->restore();
        break;
    }
}

} // namespace

// Asks Qt for the application and system fonts, so a QGuiApplication must exist first. Fields not
// set here keep the defaults of RenderStyle.
RenderStyle RenderStyle::chat(const QString& family) {
    RenderStyle s;
    s.family = family.isEmpty() ? QGuiApplication::font().family() : family;
    s.monoFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return s;
}

// Builds on chat(), so changes made there carry over unless they are overridden here. quoteBox
// switches the Builder from bars to boxes; the padding of 4 then indents each level by 6 on the
// left and 4 on the right.
RenderStyle RenderStyle::entry(const QString& family) {
    RenderStyle s = chat(family);
    s.bodySize = 10;
    s.codeSize = 9;
    s.inlineCodeBackground = QColor(0xEE, 0xEE, 0xEE);
    s.codeBlockBackground = QColor(0xEE, 0xEE, 0xEE);
    s.quoteBox = true;
    s.quoteBackground = QColor(0xF5, 0xF5, 0xF5);
    s.quoteRadius = 2;
    s.quotePadding = 4;
    s.lineGap = 2;
    return s;
}

// Only the width is checked against the previous layout. That it was made with the same style, and
// that its first unchangedBlocks blocks still hold, is up to the caller. A width of 0 or less
// gives a layout without blocks.
AnswerLayout AnswerLayout::build(const Document& document, const RenderStyle& style, qreal width,
                                 const AnswerLayout& previous, int unchangedBlocks) {
    auto data = std::make_shared<Data>();
    data->width = width;
    if (width > 0) {
        Builder builder(style, width, *data);
        const bool reuse = previous.d && previous.d->width == width && unchangedBlocks > 0;
        builder.run(document, reuse ? previous.d.get() : nullptr, reuse ? unchangedBlocks : 0);
    }
    AnswerLayout layout;
    layout.d = std::move(data);
    return layout;
}

void AnswerLayout::clearTextCache() {
    detail::clearTextLayoutCache();
}

void AnswerLayout::setLayingAhead(bool on) {
    layingAhead().store(on);
}

qreal AnswerLayout::width() const {
    return d ? d->width : 0;
}
qreal AnswerLayout::height() const {
    return d ? d->height : 0;
}
int AnswerLayout::blockCount() const {
    return d ? int(d->blockCount()) : 0;
}

qreal AnswerLayout::firstChangedTop() const {
    return d ? d->firstChangedTop : 0;
}

// Returns the nearest place at or above y that cuts no piece. With a table row from 100 to 140 and
// a line in it from 110 to 125, a y of 120 first moves to 110 and then to 100. As y only ever
// decreases, the passes come to an end.
qreal AnswerLayout::breakBefore(qreal y) const {
    if (!d)
        return y;
    // Pieces overlap (a table row holds lines): move up until no piece is cut.
    for (bool moved = true; moved;) {
        moved = false;
        for (size_t i = 0; i < d->pieceCount(); ++i) {
            const auto& [top, bottom] = d->piece(i);
            if (top < y && y < bottom) {
                y = top;
                moved = true;
            }
        }
    }
    return y;
}

int AnswerLayout::wideFormulaCount() const {
    return d ? int(d->wideCount()) : 0;
}

// Needs a layout that was built and an id from 0 to wideFormulaCount() - 1.
WideFormula AnswerLayout::wideFormula(int id) const {
    return d->wide(size_t(id));
}

QList<WideFormula> AnswerLayout::wideFormulas() const {
    QList<WideFormula> all;
    for (int i = 0; i < wideFormulaCount(); ++i)
        all.append(wideFormula(i));
    return all;
}

QList<WideFormula> AnswerLayout::wideFormulasIn(const QRectF& band) const {
    QList<WideFormula> found;
    if (!d)
        return found;
    // Strips stand one below the other in document order.
    const size_t count = d->wideCount();
    // The search needs this to hold for the leading strips and to fail for the rest. A strip that
    // only touches the top of the band counts as above it.
    const auto above = [&](size_t i) { return d->wide(i).strip.bottom() <= band.top(); };
    for (size_t i = firstNotBefore(count, above);
         i < count && d->wide(i).strip.top() < band.bottom(); ++i)
        if (d->wide(i).strip.intersects(band))
            found.append(d->wide(i));
    return found;
}

int AnswerLayout::codeBlockCount() const {
    return d ? int(d->codeCount()) : 0;
}

// The id is the block's place among the answer's code blocks and must be below codeBlockCount().
CodeBlockArea AnswerLayout::codeBlock(int id) const {
    return d->code(size_t(id));
}

QList<CodeBlockArea> AnswerLayout::codeBlocks() const {
    QList<CodeBlockArea> all;
    for (int i = 0; i < codeBlockCount(); ++i)
        all.append(codeBlock(i));
    return all;
}

QList<CodeBlockArea> AnswerLayout::codeBlocksIn(const QRectF& band) const {
    QList<CodeBlockArea> found;
    if (!d)
        return found;
    // Code blocks also follow each other downwards, so the loop starts at the first one reaching
    // the band and stops at the first one past its bottom.
    const size_t count = d->codeCount();
    const auto above = [&](size_t i) { return d->code(i).rect.bottom() <= band.top(); };
    for (size_t i = firstNotBefore(count, above);
         i < count && d->code(i).rect.top() < band.bottom(); ++i)
        if (d->code(i).rect.intersects(band))
            found.append(d->code(i));
    return found;
}

// Paints the blocks that touch clip, each in layers: quote slices, decorations, text, inline
// objects over their transparent letters, then display formulas. With skipWide the wide formulas
// are left out, so a caller can paint them through drawWide() at a scroll offset.
void AnswerLayout::draw(QPainter* p, const QRectF& clip, bool skipWide) const {
    if (!d || d->blockCount() == 0)
        return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::TextAntialiasing);
    // Blocks are in document order; find the first whose painted part reaches the clip.
    const size_t count = d->blockCount();
    size_t i =
        firstNotBefore(count, [&](size_t k) { return d->block(k).paintBottom < clip.top(); });
    // A quote slice can reach above its block; step back over such blocks.
    while (i > 0 && d->block(i - 1).paintBottom >= clip.top())
        --i;
    for (; i < count && d->block(i).paintTop <= clip.bottom(); ++i) {
        const PlacedBlock& placed = d->block(i);
        if (placed.paintBottom < clip.top())
            continue;
        for (const Decoration& deco : placed.quoteSlices)
            drawDecoration(p, deco);
        const BlockBox& b = *placed.box;
        for (const Decoration& deco : b.decorations)
            drawDecoration(p, deco);
        for (const TextPiece& t : b.texts) {
            // The colour for text whose format sets none of its own.
            p->setPen(t.color);
            t.layout->draw(p, t.pos, {}, clip);
        }
        for (const InlineObject& o : b.objects) {
            const qreal above = o.kind == InlineObject::Formula ? o.formula.ascent() : o.edge;
            const qreal below = o.kind == InlineObject::Formula ? o.formula.descent() : o.edge;
            if (o.baseline.y() + below < clip.top() || o.baseline.y() - above > clip.bottom())
                continue;
            if (o.kind == InlineObject::Formula) {
                o.formula.draw(p, o.baseline);
            } else {
                const QRectF r(o.baseline.x(), o.baseline.y() - o.edge * 0.9, o.edge, o.edge);
                drawCheckbox(p, r, o.checked, o.kind == InlineObject::Radio, o.color);
            }
        }
        for (const DisplayPiece& piece : b.displays) {
            // extraBelow covers a number moved under the formula, which lies outside the formula's
            // descent.
            if (piece.baseline.y() + piece.formula.descent() + piece.extraBelow < clip.top() ||
                piece.baseline.y() - piece.formula.ascent() > clip.bottom())
                continue;
            if (piece.wideId < 0) {
                piece.formula.draw(p, piece.baseline, piece.numbersRight, piece.numbersDown);
            } else if (!skipWide) {
                // The formula is wider than its strip and would otherwise run past the right edge.
                p->save();
                p->setClipRect(piece.strip, Qt::IntersectClip);
                piece.formula.draw(p, piece.baseline, piece.numbersRight);
                p->restore();
            }
        }
    }
    p->restore();
}

// Paints one wide formula with the top left corner of its strip at the painter's origin, shifted
// left by offset; an id out of range paints nothing.
void AnswerLayout::drawWide(QPainter* p, int id, qreal offset) const {
    if (!d || id < 0 || id >= int(d->wideCount()))
        return;
    const auto [blockIndex, displayIndex] = d->wideRef(size_t(id));
    const DisplayPiece& piece = d->block(blockIndex).box->displays[displayIndex];
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setClipRect(QRectF(QPointF(0, 0), piece.strip.size()), Qt::IntersectClip);
    // The baseline is stored in the answer's coordinates, so the strip's top is subtracted to get
    // its place inside the strip.
    piece.formula.draw(p, QPointF(-offset, piece.baseline.y() - piece.strip.top()),
                       piece.numbersRight);
    p->restore();
}

} // namespace quillora::markdown
