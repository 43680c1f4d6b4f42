// Speed of answer rendering: parsing a typical answer (4 KB, 20 formulas)
// into the document model and laying it out with warm caches, a 3,000-line
// answer, drawing one tile, one piece added to an answer being written, and selecting
// text in the 3,000-line answer (a drag step, copying all of it).
//
//   bench-markdown [google benchmark flags]
#include "markdown/document.h"
#include "markdown/growing_document.h"
#include "markdown/layout.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

using namespace quillora::markdown;

namespace {

QString g4k;
QString g3000;

QString readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(1);
    }
    return QString::fromUtf8(f.readAll());
}

// A long answer as models write them: numbered steps, each with prose, an
// inline formula, now and then a display formula, a list or a code line.
QString longAnswer(int lines) {
    QStringList out;
    for (int i = 0; out.size() < lines; ++i) {
        switch (i % 6) {
        case 0:
            out << QStringLiteral("### Step %1").arg(i / 6 + 1) << QString();
            break;
        case 1:
            out << QStringLiteral(
                       "We now compute the value of $a_{%1} = a_{%2} + \\frac{1}{%1}$, which "
                       "follows from the previous step and the rule above.")
                       .arg(i)
                       .arg(i - 1)
                << QString();
            break;
        case 2:
            out << QStringLiteral("- first, the **sum** of the terms so far;")
                << QStringLiteral("- then the bound $\\sum_{k=1}^{%1} \\frac{1}{k^2} < 2$;").arg(i)
                << QStringLiteral("- finally the `check()` of the result.") << QString();
            break;
        case 3:
            out << QStringLiteral("$$")
                << QStringLiteral("S_{%1} = \\int_0^1 x^{%1}\\,dx = \\frac{1}{%2}")
                       .arg(i)
                       .arg(i + 1)
                << QStringLiteral("$$") << QString();
            break;
        default:
            out << QStringLiteral(
                       "Plain text line %1 of the answer, long enough to wrap once or twice "
                       "in a card of ordinary width, with *emphasis* here and there.")
                       .arg(i)
                << QString();
            break;
        }
    }
    out.resize(lines);
    return out.join(u'\n');
}

int formulaCount(const Document& doc) {
    int n = 0;
    for (const Block& b : doc.blocks)
        for (const Inline& r : b.inlines)
            n += r.kind == InlineKind::Math;
    for (const Block& b : doc.blocks)
        for (const TableRow& row : b.rows)
            for (const TableCell& c : row.cells)
                for (const Inline& r : c.inlines)
                    n += r.kind == InlineKind::Math;
    return n;
}

void BM_Parse4k(benchmark::State& state) {
    const Dialect dialect = state.range(0) ? Dialect::Entry : Dialect::Chat;
    for (auto _ : state)
        benchmark::DoNotOptimize(parse(g4k, dialect));
    state.SetBytesProcessed(int64_t(state.iterations()) * g4k.toUtf8().size());
}

// range(1) = 1: an answer not laid out before (the laid-out text forgotten before each
// iteration; formulas and glyph metrics stay warm). Else its text comes from the laid-out
// text kept from the previous layout, as when a card is made again.
void BM_ParseAndLayout4k(benchmark::State& state) {
    const Dialect dialect = state.range(0) ? Dialect::Entry : Dialect::Chat;
    const bool fresh = state.range(1) != 0;
    const RenderStyle style = dialect == Dialect::Chat ? RenderStyle::chat() : RenderStyle::entry();
    (void)AnswerLayout::build(parse(g4k, dialect), style, 420); // warm the caches
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            AnswerLayout::clearTextCache();
            state.ResumeTiming();
        }
        const AnswerLayout layout = AnswerLayout::build(parse(g4k, dialect), style, 420);
        benchmark::DoNotOptimize(layout.height());
    }
}

void BM_Layout3000Lines(benchmark::State& state) {
    const Document doc = parse(g3000, Dialect::Chat);
    const RenderStyle style = RenderStyle::chat();
    (void)AnswerLayout::build(doc, style, 420);
    for (auto _ : state) {
        const AnswerLayout layout = AnswerLayout::build(doc, style, 420);
        benchmark::DoNotOptimize(layout.height());
    }
}

void BM_ParseAndLayout3000Lines(benchmark::State& state) {
    const RenderStyle style = RenderStyle::chat();
    (void)AnswerLayout::build(parse(g3000, Dialect::Chat), style, 420);
    for (auto _ : state) {
        const AnswerLayout layout = AnswerLayout::build(parse(g3000, Dialect::Chat), style, 420);
        benchmark::DoNotOptimize(layout.height());
    }
}

// Painting one 256 px tile of the 4 KB answer, as the view does on scrolling.
void BM_DrawTile(benchmark::State& state) {
    const AnswerLayout layout =
        AnswerLayout::build(parse(g4k, Dialect::Chat), RenderStyle::chat(), 420);
    QImage image(420, 256, QImage::Format_ARGB32_Premultiplied);
    const QRectF tile(0, 256, 420, 256);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.translate(0, -tile.top());
        layout.draw(&p, tile, true);
    }
}

// One piece (24 characters) appended to an answer being written that already holds
// `range(0)` bytes, as the live view takes it: the document brought up to date, laid out
// again, and the last tile (128 px) painted. range(1) = 1: the whole answer parsed and
// laid out afresh instead, for comparison.
void BM_AppendPiece(benchmark::State& state) {
    const qsizetype baseBytes = state.range(0);
    const bool whole = state.range(1) != 0;
    // The answer so far: the long answer cut at a line end near the size; the pieces
    // come from what follows it.
    qsizetype cut = 0;
    while (cut < g3000.size() && g3000.left(cut).toUtf8().size() < baseBytes)
        cut = g3000.indexOf(u'\n', cut + 1) + 1;
    const QString base = g3000.left(cut);
    const QString rest = g3000.mid(cut);
    constexpr qsizetype kPiece = 24;
    constexpr int kPiecesPerRound = 64; // then back to the base, so the size stays put
    const RenderStyle style = RenderStyle::chat();
    QImage tile(420, 128, QImage::Format_ARGB32_Premultiplied);

    GrowingDocument growing;
    AnswerLayout layout;
    int appended = 0;
    const auto restart = [&] {
        growing = GrowingDocument();
        growing.setText(base);
        layout = AnswerLayout::build(growing.document(), style, 420);
        appended = 0;
    };
    restart();
    for (auto _ : state) {
        if (appended == kPiecesPerRound) {
            state.PauseTiming();
            restart();
            state.ResumeTiming();
        }
        const QStringView piece = QStringView(rest).mid(appended * kPiece, kPiece);
        ++appended;
        if (whole) {
            const QString text = base + rest.left(appended * kPiece);
            layout = AnswerLayout::build(parse(text, Dialect::Chat), style, 420);
        } else {
            const int unchanged = growing.append(piece);
            layout = AnswerLayout::build(growing.document(), style, 420, layout, unchanged);
        }
        const qreal top = std::floor(std::max<qreal>(0, layout.height() - 1) / 128) * 128;
        tile.fill(Qt::transparent);
        QPainter p(&tile);
        p.translate(0, -top);
        layout.draw(&p, QRectF(0, top, 420, 128), true);
    }
    state.counters["answer_KB"] = double(base.toUtf8().size()) / 1024;
}

// One step of a drag that selects text in the long answer, as the record screen takes
// it: the mouse position to a text position, then the selection's rectangles in a 700 px
// band of the view (the selection reaching from the answer's start into the band). The
// answer is neither laid out nor painted again.
void BM_SelectionDragStep(benchmark::State& state) {
    const AnswerLayout layout =
        AnswerLayout::build(parse(g3000, Dialect::Chat), RenderStyle::chat(), 420);
    const qreal bandTop = layout.height() / 2;
    const QRectF band(0, bandTop, 420, 700);
    int i = 0;
    for (auto _ : state) {
        const QPointF mouse(37 * (i % 11), bandTop + 350 + (i % 7) * 13);
        ++i;
        const TextPosition at = layout.positionAt(mouse);
        const QList<QRectF> rects = layout.selectionRects({}, at, band);
        benchmark::DoNotOptimize(rects.size());
    }
}

// Copying the whole long answer (Ctrl+A, Ctrl+C): its text with the formulas' TeX.
void BM_SelectionCopyAll(benchmark::State& state) {
    const AnswerLayout layout =
        AnswerLayout::build(parse(g3000, Dialect::Chat), RenderStyle::chat(), 420);
    for (auto _ : state) {
        const QString text = layout.textBetween({}, layout.endPosition());
        benchmark::DoNotOptimize(text.size());
    }
}

} // namespace

BENCHMARK(BM_AppendPiece)
    ->ArgsProduct({{512, 4096, 40960}, {0, 1}})
    ->ArgNames({"bytes", "whole"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Parse4k)->Arg(0)->Arg(1)->ArgName("entry")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndLayout4k)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"entry", "new"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layout3000Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndLayout3000Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawTile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectionDragStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectionCopyAll)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    g4k = readFile(QStringLiteral(MARKDOWN_BENCH_ANSWERS "/physics_4k.md"));
    g3000 = longAnswer(3000);
    std::printf("4 KB answer: %lld bytes, %d formulas; long answer: %d lines, %lld bytes\n",
                static_cast<long long>(g4k.toUtf8().size()),
                formulaCount(parse(g4k, Dialect::Chat)), int(g3000.count(u'\n')) + 1,
                static_cast<long long>(g3000.toUtf8().size()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
