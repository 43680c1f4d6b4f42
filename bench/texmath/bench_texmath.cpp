// Benchmarks of texmath: parse + layout of each corpus formula (glyph metrics
// warm, no laid-out-formula cache), the first formula of a process including
// the font load, a cache hit and drawing. Prints a summary with the median and
// 99th percentile over the corpus.
//
//   bench-texmath [--corpus=FILE] [google benchmark flags]
#include <texmath/texmath.h>

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

QStringList gCorpus;

QStringList readCorpus(const QString& path) {
    QStringList out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.trimmed().isEmpty())
            out << line;
    }
    return out;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(pos);
    const auto hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

void formula(benchmark::State& state, int index) {
    const QString tex = gCorpus[index];
    texmath::Options o;
    texmath::Formula::layout(tex, o); // warm the glyph metrics
    for (auto _ : state) {
        texmath::Formula f = texmath::Formula::layout(tex, o);
        benchmark::DoNotOptimize(f);
    }
}

void inlineCorpus(benchmark::State& state) {
    texmath::Options o;
    o.style = texmath::Style::Inline;
    for (auto _ : state) {
        for (const QString& tex : gCorpus)
            benchmark::DoNotOptimize(texmath::Formula::layout(tex, o));
    }
    state.SetItemsProcessed(state.iterations() * gCorpus.size());
}

void fontLoadAndFirstFormula(benchmark::State& state) {
    const QString path = texmath::MathFont::defaultFontPath();
    for (auto _ : state) {
        texmath::Options o;
        o.font = texmath::MathFont::fromFile(path);
        benchmark::DoNotOptimize(texmath::Formula::layout(gCorpus[3], o));
    }
}

void cacheHit(benchmark::State& state) {
    texmath::FormulaCache cache;
    for (const QString& tex : gCorpus)
        cache.get(tex, 16, texmath::Style::Display);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.get(gCorpus[i], 16, texmath::Style::Display));
        i = (i + 1) % gCorpus.size();
    }
}

void draw(benchmark::State& state) {
    QImage image(800, 200, QImage::Format_ARGB32_Premultiplied);
    std::vector<texmath::Formula> formulas;
    for (const QString& tex : gCorpus)
        formulas.push_back(texmath::Formula::layout(tex));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    std::size_t i = 0;
    for (auto _ : state) {
        formulas[i].draw(&painter, QPointF(4, 100));
        i = (i + 1) % formulas.size();
    }
}

// Collects the per-formula times while printing as usual.
class Reporter : public benchmark::ConsoleReporter {
public:
    Reporter()
        : ConsoleReporter(OO_Tabular) {}
    std::map<int, double> perFormula; // wall-clock microseconds
    std::map<int, double> perFormulaCpu;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const std::string name = r.benchmark_name();
            if (name.rfind("formula/", 0) == 0 && r.iterations > 0 &&
                r.run_type == Run::RT_Iteration) {
                const int index = std::atoi(name.c_str() + 8);
                const double unit = r.time_unit == benchmark::kNanosecond ? 1e-3 : 1.0;
                perFormula[index] = r.GetAdjustedRealTime() * unit;
                perFormulaCpu[index] = r.GetAdjustedCPUTime() * unit;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QString corpusPath = QStringLiteral(TEXMATH_BENCH_CORPUS);
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--corpus=", 9) == 0)
            corpusPath = QString::fromLocal8Bit(argv[i] + 9);
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    QGuiApplication app(n, args.data());
    gCorpus = readCorpus(corpusPath);
    if (gCorpus.size() < 4) {
        std::fprintf(stderr, "bench-texmath: cannot read a corpus from %s\n",
                     qPrintable(corpusPath));
        return 1;
    }

    // The very first formula of the process: loads Latin Modern Math and fills
    // the glyph metrics it needs from nothing.
    const auto t0 = std::chrono::steady_clock::now();
    const texmath::Formula first = texmath::Formula::layout(gCorpus[3]);
    const auto t1 = std::chrono::steady_clock::now();
    const double firstMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    // Its first drawing: Qt loads the font for rendering and rasterises the glyphs.
    double firstDrawMs = 0;
    {
        QImage image(800, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        const auto d0 = std::chrono::steady_clock::now();
        first.draw(&painter, QPointF(4, 100));
        const auto d1 = std::chrono::steady_clock::now();
        firstDrawMs = std::chrono::duration<double, std::milli>(d1 - d0).count();
    }

    for (int i = 0; i < gCorpus.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "formula/%02d", i);
        benchmark::RegisterBenchmark(name, formula, i)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("corpus/inline", inlineCorpus)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("first/font-load+layout", fontLoadAndFirstFormula)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("cache/hit", cacheHit);
    benchmark::RegisterBenchmark("draw/qimage", draw)->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&n, args.data());
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<double> times, cpu;
    for (const auto& [index, us] : reporter.perFormula)
        times.push_back(us);
    for (const auto& [index, us] : reporter.perFormulaCpu)
        cpu.push_back(us);
    int errors = 0;
    for (const QString& tex : gCorpus)
        errors += texmath::Formula::layout(tex).hasErrors() ? 1 : 0;
    std::printf(
        "\ntexmath: first formula incl. font load %.2f ms (%s), its first drawing %.2f ms\n",
        firstMs, first.hasErrors() ? "with errors" : "ok", firstDrawMs);
    if (!times.empty()) {
        std::printf("texmath: %zu formulas, %d with errors, median %.2f us, p99 %.2f us, "
                    "max %.2f us (wall clock)\n",
                    times.size(), errors, percentile(times, 0.5), percentile(times, 0.99),
                    *std::max_element(times.begin(), times.end()));
        std::printf("texmath: CPU time per formula: median %.2f us, p99 %.2f us\n",
                    percentile(cpu, 0.5), percentile(cpu, 0.99));
        const auto slowest =
            std::max_element(reporter.perFormula.begin(), reporter.perFormula.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        std::printf("texmath: slowest %s\n", qPrintable(gCorpus[slowest->first]));
    }
    return 0;
}
