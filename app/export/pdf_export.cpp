#include "export/pdf_export.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIODevice>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

using namespace quillora::markdown;

namespace {

// Page geometry in points.
constexpr qreal kMargin = 56.7; // 20 mm
constexpr qreal kFooter = 24;   // the page number's band inside the bottom margin
constexpr qreal kEntryGap = 22;
// An entry starts on a new page when less than this is left: its heading, the prompt's first
// lines and the start of the answer stay together.
constexpr qreal kKeepTogether = 110;
constexpr int kResolution = 720; // dpi: ten device units per point
constexpr qreal kInkRoom = 4;

Block textBlock(BlockKind kind, QList<Inline> inlines, int level = 0, int quoteDepth = 0) {
    Block b;
    b.kind = kind;
    b.level = level;
    b.quoteDepth = quoteDepth;
    b.inlines = std::move(inlines);
    return b;
}

Inline run(const QString& text, std::uint16_t style = 0) {
    Inline i;
    i.text = text;
    i.style = style;
    return i;
}

// Plain text (never read as Markdown) with its line breaks.
QList<Inline> plainLines(const QString& text) {
    QList<Inline> out;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            Inline br;
            br.kind = InlineKind::LineBreak;
            out.append(br);
        }
        QString line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.isEmpty())
            out.append(run(line));
    }
    return out;
}

Document entryDocument(const ExportEntry& entry, Dialect dialect) {
    Document doc;
    QString heading = entry.label.isEmpty() ? QStringLiteral("Unknown model") : entry.label;
    if (!entry.time.isEmpty())
        heading += QStringLiteral("  ·  ") + entry.time;
    doc.blocks.append(textBlock(BlockKind::Heading, {run(heading)}, 2));
    doc.blocks.append(
        textBlock(BlockKind::Paragraph, {run(QStringLiteral("Prompt (我的询问):"), Bold)}));
    if (!entry.prompt.trimmed().isEmpty())
        doc.blocks.append(textBlock(BlockKind::Paragraph, plainLines(entry.prompt), 0, 1));
    doc.blocks.append(
        textBlock(BlockKind::Paragraph, {run(QStringLiteral("Response (Ai回复):"), Bold)}));
    const QString answer =
        dialect == Dialect::Chat ? normalizeChatText(entry.answer) : entry.answer;
    doc.blocks.append(parse(answer, dialect).blocks);
    return doc;
}

QFont paperFont(const QString& family, qreal points, bool bold = false) {
    QFont f(family);
    f.setPixelSize(qRound(points)); // the painter's unit is the point
    f.setBold(bold);
    return f;
}

} // namespace

struct PdfExportWriter::Impl {
    ExportDocument document;
    QPdfWriter writer;
    QPainter painter;
    RenderStyle style;
    QSizeF page; // points
    qreal textWidth = 0;
    qreal top = kMargin;
    qreal bottom = 0; // lowest y for content
    qreal y = 0;      // where the next content goes on the current page
    int pages = 0;
    int next = 0; // next entry
    bool ok = true;
    bool finished = false;
    QString error;

    Impl(const ExportDocument& doc, QIODevice* out)
        : document(doc)
        , writer(out) {}

    void footer() {
        painter.setFont(paperFont(style.family, 9));
        painter.setPen(style.muted);
        painter.drawText(QRectF(0, page.height() - kMargin + kFooter / 2, page.width(), kFooter),
                         Qt::AlignHCenter | Qt::AlignTop, QString::number(pages));
    }

    void newPage() {
        if (!writer.newPage()) {
            ok = false;
            error = QStringLiteral("Could not start a new page");
        }
        ++pages;
        footer();
        y = top;
    }

    void titlePage() {
        pages = 1;
        QRectF box(kMargin, page.height() * 0.3, textWidth, page.height() * 0.4);
        painter.setPen(style.text);
        painter.setFont(paperFont(style.family, 26, true));
        QRectF used;
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                         document.title.isEmpty() ? QStringLiteral("Notebook") : document.title,
                         &used);
        painter.setFont(paperFont(style.family, 12));
        painter.setPen(style.muted);
        const qsizetype n = document.entries.size();
        const QString lines =
            QStringLiteral("Exported %1\n%2 %3\n\nQuillora")
                .arg(document.exportedAtText())
                .arg(n)
                .arg(n == 1 ? QStringLiteral("entry") : QStringLiteral("entries"));
        painter.drawText(QRectF(kMargin, used.bottom() + 24, textWidth, page.height() * 0.3),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, lines);
    }

    // Draws the band [from, to) of the layout at the current position.
    void drawBand(const AnswerLayout& layout, qreal from, qreal to) {
        painter.save();
        painter.translate(kMargin, y - from);
        const QRectF band(-kMargin, from, textWidth + 2 * kMargin, to - from);
        // A little room above: a formula's ink may reach above its box.
        painter.setClipRect(band.adjusted(0, -kInkRoom, 0, 0));
        // Lines and formulas are picked by the clip they meet; one that starts exactly at the
        // cut belongs to the next page only (clipped text would still be in the page's text).
        layout.draw(&painter, band.adjusted(0, 0.05, 0, -0.05));
        painter.restore();
        y += to - from;
    }

    void writeEntry(const ExportEntry& entry) {
        const AnswerLayout layout =
            AnswerLayout::build(entryDocument(entry, document.dialect), style, textWidth);
        const qreal height = layout.height();
        if (pages == 1 || (y > top && y + kEntryGap + std::min(height, kKeepTogether) > bottom))
            newPage();
        if (y > top) { // a rule between two entries on one page
            painter.setPen(QPen(style.rule, 0.75));
            painter.drawLine(QPointF(kMargin, y + kEntryGap / 2),
                             QPointF(kMargin + textWidth, y + kEntryGap / 2));
            y += kEntryGap;
        }
        qreal from = 0;
        while (from < height && ok) {
            const qreal room = bottom - y;
            if (height - from <= room) {
                drawBand(layout, from, height);
                break;
            }
            qreal cut = layout.breakBefore(from + room);
            if (cut <= from + 0.5) {
                if (y > top) { // the next piece fits on a fresh page
                    newPage();
                    continue;
                }
                cut = from + room; // one piece taller than a page: cut it
            }
            drawBand(layout, from, cut);
            newPage();
            from = cut;
        }
    }
};

PdfExportWriter::PdfExportWriter(const ExportDocument& document, PaperSize paper, QIODevice* out)
    : m_impl(std::make_unique<Impl>(document, out)) {
    QPdfWriter& w = m_impl->writer;
    w.setTitle(document.title);
    w.setCreator(QStringLiteral("Quillora"));
    w.setResolution(kResolution);
    w.setPageLayout(
        QPageLayout(QPageSize(paper == PaperSize::Letter ? QPageSize::Letter : QPageSize::A4),
                    QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    m_impl->style = paperStyle();
    m_impl->page = w.pageLayout().fullRect(QPageLayout::Point).size();
    m_impl->textWidth = m_impl->page.width() - 2 * kMargin;
    m_impl->bottom = m_impl->page.height() - kMargin;
    if (!m_impl->painter.begin(&w)) {
        m_impl->ok = false;
        m_impl->error = QStringLiteral("Could not start writing the PDF");
        return;
    }
    m_impl->painter.scale(kResolution / 72.0, kResolution / 72.0);
    m_impl->titlePage();
}

PdfExportWriter::~PdfExportWriter() {
    if (m_impl->painter.isActive())
        m_impl->painter.end();
}

RenderStyle PdfExportWriter::paperStyle() {
    RenderStyle style = RenderStyle::entry(QGuiApplication::font().family());
    style.fitWideFormulas = true;
    // Formula glyphs are placed for the printer's resolution, not the screen's pixels.
    style.devicePixelRatio = kResolution / 72.0;
    return style;
}

bool PdfExportWriter::writeSome(std::chrono::milliseconds budget) {
    QElapsedTimer clock;
    clock.start();
    while (m_impl->ok && m_impl->next < m_impl->document.entries.size()) {
        m_impl->writeEntry(m_impl->document.entries[m_impl->next]);
        ++m_impl->next;
        if (clock.elapsed() >= budget.count())
            break;
    }
    return m_impl->ok && m_impl->next < m_impl->document.entries.size();
}

int PdfExportWriter::entriesWritten() const {
    return m_impl->next;
}

int PdfExportWriter::pageCount() const {
    return m_impl->pages;
}

bool PdfExportWriter::finish() {
    if (!m_impl->finished) {
        m_impl->finished = true;
        if (m_impl->painter.isActive() && !m_impl->painter.end() && m_impl->ok) {
            m_impl->ok = false;
            m_impl->error = QStringLiteral("Could not finish the PDF");
        }
    }
    return m_impl->ok;
}

QString PdfExportWriter::errorString() const {
    return m_impl->error;
}
