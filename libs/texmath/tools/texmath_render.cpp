// texmath-render: renders one TeX formula to a PNG, or times a file of formulas.
//
//   texmath-render [--display|--inline] [--size PX] [--dpr R] [--color C]
//                  [--background C|none] [--margin PX] [--font FILE] -o OUT.png FORMULA
//   texmath-render --batch FILE [--display|--inline] [--size PX] [--repeat N]
//
// Batch mode prints one line per formula, MICROSECONDS<TAB>ok|error<TAB>FORMULA,
// with the time of parse + layout (glyph metrics warm, no laid-out-formula
// cache; the median of --repeat runs), then a summary line.
#include <texmath/texmath.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: texmath-render [--display|--inline] [--size PX] [--dpr R] [--color C]\n"
        "                      [--background C|none] [--margin PX] [--font FILE]\n"
        "                      -o OUT.png FORMULA\n"
        "       texmath-render --batch FILE [--display|--inline] [--size PX] [--repeat N]\n");
    return 2;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const auto hi = static_cast<std::size_t>(std::ceil(pos));
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

int runBatch(const QString& file, const texmath::Options& options, int repeat) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "texmath-render: cannot read %s\n", qPrintable(file));
        return 1;
    }
    QStringList formulas;
    QTextStream stream(&in);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (!line.trimmed().isEmpty())
            formulas << line;
    }
    // Warm the glyph-metrics cache: one untimed pass over every formula.
    for (const QString& f : formulas)
        texmath::Formula::layout(f, options);

    QTextStream out(stdout);
    std::vector<double> times;
    int errors = 0;
    for (const QString& f : formulas) {
        std::vector<double> runs;
        bool hasErrors = false;
        for (int r = 0; r < repeat; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            const texmath::Formula formula = texmath::Formula::layout(f, options);
            const auto t1 = std::chrono::steady_clock::now();
            runs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            hasErrors = formula.hasErrors();
        }
        const double us = percentile(runs, 0.5);
        times.push_back(us);
        errors += hasErrors ? 1 : 0;
        out << QString::number(us, 'f', 1) << '\t' << (hasErrors ? "error" : "ok") << '\t' << f
            << '\n';
    }
    out << formulas.size() << " formulas, " << errors << " errors, median "
        << QString::number(percentile(times, 0.5), 'f', 1) << " us, p99 "
        << QString::number(percentile(times, 0.99), 'f', 1) << " us\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();

    texmath::Options options;
    QString output, formula, batch, fontPath;
    QColor background = Qt::white;
    qreal margin = 4;
    int repeat = 5;
    bool styleGiven = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto next = [&](QString* v) {
            if (i + 1 >= args.size())
                return false;
            *v = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--display")) {
            options.style = texmath::Style::Display;
            styleGiven = true;
        } else if (a == QLatin1String("--inline")) {
            options.style = texmath::Style::Inline;
            styleGiven = true;
        } else if (a == QLatin1String("--size") && next(&v)) {
            options.pixelSize = v.toDouble();
        } else if (a == QLatin1String("--dpr") && next(&v)) {
            options.devicePixelRatio = v.toDouble();
        } else if (a == QLatin1String("--color") && next(&v)) {
            options.color = QColor::fromString(v);
        } else if (a == QLatin1String("--background") && next(&v)) {
            background =
                v == QLatin1String("none") ? QColor(Qt::transparent) : QColor::fromString(v);
        } else if (a == QLatin1String("--margin") && next(&v)) {
            margin = v.toDouble();
        } else if (a == QLatin1String("--font") && next(&v)) {
            fontPath = v;
        } else if (a == QLatin1String("--repeat") && next(&v)) {
            repeat = std::clamp(v.toInt(), 1, 1000);
        } else if (a == QLatin1String("-o") && next(&v)) {
            output = v;
        } else if (a == QLatin1String("--batch") && next(&v)) {
            batch = v;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            usage();
            return 0;
        } else if (a.startsWith(QLatin1String("--")) && a != QLatin1String("--")) {
            return usage();
        } else {
            if (a == QLatin1String("--") && i + 1 < args.size())
                formula = args[++i];
            else
                formula = a;
        }
    }
    if (!(options.pixelSize > 0) || !(options.devicePixelRatio > 0) || !options.color.isValid())
        return usage();
    if (!fontPath.isEmpty()) {
        QString error;
        options.font = texmath::MathFont::fromFile(fontPath, &error);
        if (!options.font.isValid()) {
            std::fprintf(stderr, "texmath-render: %s\n", qPrintable(error));
            return 1;
        }
    } else if (!texmath::MathFont::defaultFont().isValid()) {
        std::fprintf(stderr, "texmath-render: cannot load the math font %s\n",
                     qPrintable(texmath::MathFont::defaultFontPath()));
        return 1;
    }
    if (!batch.isEmpty()) {
        if (!styleGiven)
            options.style = texmath::Style::Display;
        return runBatch(batch, options, repeat);
    }
    if (output.isEmpty())
        return usage();

    const texmath::Formula f = texmath::Formula::layout(formula, options);
    for (const QString& e : f.errors())
        std::fprintf(stderr, "texmath-render: %s\n", qPrintable(e));
    const qreal dpr = options.devicePixelRatio;
    const QSize px(std::max(1, static_cast<int>(std::ceil((f.width() + 2 * margin) * dpr))),
                   std::max(1, static_cast<int>(std::ceil((f.height() + 2 * margin) * dpr))));
    if (px.width() > 30000 || px.height() > 30000) {
        std::fprintf(stderr, "texmath-render: image would be too large\n");
        return 1;
    }
    QImage image(px, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(background);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        f.draw(&painter, QPointF(margin, margin + f.ascent()));
    }
    if (!image.save(output, "PNG")) {
        std::fprintf(stderr, "texmath-render: cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
