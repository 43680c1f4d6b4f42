// The public API: the laid-out-formula cache, drawing, fonts and the CLI.
#include "texmath_test_util.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace texmath_test;
using texmath::DisplayItem;
using texmath::Formula;
using texmath::FormulaCache;
using texmath::Style;

namespace {

// Bounding box of the pixels that differ from the background.
QRect paintedArea(const QImage& img, QRgb background) {
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != background)
                r = r.united(QRect(x, y, 1, 1));
    return r;
}

} // namespace

class TestApi : public QObject {
    Q_OBJECT

private slots:
    void cacheKeysAndEviction() {
        FormulaCache cache(3);
        const QString tex = QStringLiteral("\\frac{a}{b}");
        const Formula a = cache.get(tex, 16, Style::Display, 1);
        const Formula b = cache.get(tex, 16, Style::Display, 1);
        QCOMPARE(a.items().data(), b.items().data()); // same laid-out object
        QCOMPARE(cache.size(), std::size_t(1));
        // Every part of the key matters.
        QVERIFY(cache.get(tex, 17, Style::Display, 1).items().data() != a.items().data());
        QVERIFY(cache.get(tex, 16, Style::Inline, 1).items().data() != a.items().data());
        QCOMPARE(cache.size(), std::size_t(3));
        QVERIFY(cache.get(tex, 16, Style::Display, 2).items().data() != a.items().data());
        QCOMPARE(cache.size(), std::size_t(3)); // capacity kept: the oldest went
        QVERIFY(cache.get(tex, 16, Style::Display, 1).items().data() != a.items().data());
        QVERIFY(cache.get(tex, 16, Style::Display, 1, Qt::red).items().front().color ==
                QColor(Qt::red).rgba());
        cache.clear();
        QCOMPARE(cache.size(), std::size_t(0));
        // A formula stays valid after it left the cache.
        QVERIFY(a.width() > 0);
    }

    void drawingStaysInsideReportedBox_data() {
        QTest::addColumn<QString>("tex");
        QTest::addColumn<int>("style");
        QTest::newRow("integral") << "\\int_0^1 \\frac{x^2}{\\sqrt{y}}\\,dx" << int(Style::Display);
        QTest::newRow("italic f") << "f" << int(Style::Inline);
        QTest::newRow("accents") << "\\hat{f} \\widetilde{AB}" << int(Style::Display);
        QTest::newRow("matrix") << "\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix}"
                                << int(Style::Inline);
        QTest::newRow("cancel") << "\\cancel{x+y}" << int(Style::Display);
        QTest::newRow("brace") << "\\overbrace{a+b}^{n}" << int(Style::Display);
        QTest::newRow("text") << "\\text{速度 v}" << int(Style::Display);
    }
    void drawingStaysInsideReportedBox() {
        QFETCH(QString, tex);
        QFETCH(int, style);
        const Formula f = layout(tex, Style(style), 24);
        const int margin = 10;
        QImage img(int(std::ceil(f.width())) + 2 * margin, int(std::ceil(f.height())) + 2 * margin,
                   QImage::Format_ARGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            f.draw(&p, QPointF(margin, margin + f.ascent()));
        }
        const QRect painted = paintedArea(img, QColor(Qt::white).rgb());
        QVERIFY(!painted.isEmpty());
        const QRect allowed(margin - 1, margin - 1, int(std::ceil(f.width())) + 2,
                            int(std::ceil(f.height())) + 2);
        QVERIFY2(allowed.contains(painted),
                 qPrintable(QStringLiteral("painted %1,%2 %3x%4 outside %5,%6 %7x%8")
                                .arg(painted.x())
                                .arg(painted.y())
                                .arg(painted.width())
                                .arg(painted.height())
                                .arg(allowed.x())
                                .arg(allowed.y())
                                .arg(allowed.width())
                                .arg(allowed.height())));
        // The ink box is inside the reported box too.
        const QRectF ink = f.inkBounds();
        QVERIFY(ink.left() >= -1e-3 && ink.right() <= f.width() + 1e-3);
        QVERIFY(ink.top() >= -f.ascent() - 1e-3 && ink.bottom() <= f.descent() + 1e-3);
    }

    void drawHonoursTransformAndColours() {
        texmath::Options o;
        o.pixelSize = 20;
        o.color = QColor(0, 0, 255);
        o.errorColor = QColor(255, 0, 0);
        const Formula f = Formula::layout(QStringLiteral("x + \\unknown"), o);
        QVERIFY(f.hasErrors());
        QImage img(400, 200, QImage::Format_ARGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            p.translate(20, 20);
            p.scale(2, 2);
            f.draw(&p, QPointF(0, f.ascent()));
        }
        int blue = 0, red = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.blue() > 200 && c.red() < 60 && c.green() < 60)
                    ++blue;
                if (c.red() > 200 && c.blue() < 60 && c.green() < 60)
                    ++red;
            }
        }
        QVERIFY(blue > 20);
        QVERIFY(red > 20);
        const QRect painted = paintedArea(img, QColor(Qt::white).rgb());
        // Scaled by two: the drawing is about twice the formula's width.
        QVERIFY(painted.width() > 1.8 * f.width());
        QVERIFY(painted.left() >= 19);
    }

    void rulesSnapToDevicePixels() {
        for (double dpr : {1.0, 1.5, 2.0}) {
            texmath::Options o;
            o.pixelSize = 15;
            o.devicePixelRatio = dpr;
            const Formula f = Formula::layout(QStringLiteral("\\frac{1}{2}"), o);
            const auto bars = rules(f);
            QCOMPARE(bars.size(), std::size_t(1));
            const double device = bars[0].h * dpr;
            QVERIFY(device >= 1 - 1e-4);
            QVERIFY(qAbs(device - std::round(device)) < 1e-4);
        }
    }

    void stretchedShaftsHaveNoDarkerJoins_data() {
        QTest::addColumn<QString>("tex");
        QTest::newRow("\\xrightarrow") << "\\xrightarrow{\\hphantom{MMMMMMMMMM}}";
        QTest::newRow("\\xleftrightarrow") << "\\xleftrightarrow{\\hphantom{MMMMMMMMMMMM}}";
        QTest::newRow("\\overrightarrow") << "\\overrightarrow{\\hphantom{MMMMMMMMMM}}";
        QTest::newRow("\\ce{->}") << "\\ce{\\phantom{A} ->[\\phantom{long label here}]}";
        QTest::newRow("\\ce{<=>}") << "\\ce{\\phantom{A} <=>[\\phantom{long label here}]}";
        QTest::newRow("\\overbrace") << "\\overbrace{\\hphantom{MMMMMMMMMMMMMMMM}}";
    }
    // Pieces of an assembly overlap; drawn as separate anti-aliased glyphs the
    // overlaps come out as darker beads along the shaft. Every pixel column of the
    // straight middle part must carry the same ink.
    void stretchedShaftsHaveNoDarkerJoins() {
        QFETCH(QString, tex);
        for (double dpr : {1.0, 1.5, 2.0}) {
            texmath::Options o;
            o.pixelSize = 16;
            o.devicePixelRatio = dpr;
            const Formula f = Formula::layout(tex, o);
            QVERIFY2(!f.hasErrors(), qPrintable(f.errors().join("; ")));
            const QRectF ink = f.inkBounds();
            QImage img(int(std::ceil((f.width() + 8) * dpr)),
                       int(std::ceil((f.height() + 8) * dpr)), QImage::Format_ARGB32);
            img.setDevicePixelRatio(dpr);
            img.fill(Qt::white);
            {
                QPainter p(&img);
                f.draw(&p, QPointF(4.3, 4.7 + f.ascent())); // off the pixel grid on purpose
            }
            // Ink per column over the middle half of the drawing (braces: a quarter
            // on each side of the tip).
            const int from = int((4.3 + ink.left() + ink.width() * 0.3) * dpr);
            const int to = int((4.3 + ink.left() + ink.width() * 0.45) * dpr);
            QVERIFY(to - from > 10);
            std::vector<int> columns;
            for (int x = from; x < to; ++x) {
                int sum = 0;
                for (int y = 0; y < img.height(); ++y)
                    sum += 255 - qGray(img.pixel(x, y));
                columns.push_back(sum);
            }
            const auto [lo, hi] = std::minmax_element(columns.begin(), columns.end());
            QVERIFY2(*lo > 0, "the shaft is drawn");
            QVERIFY2(*hi - *lo <= 2,
                     qPrintable(
                         QStringLiteral("dpr %1: column ink %2 to %3").arg(dpr).arg(*lo).arg(*hi)));
        }
    }

    void emptyAndBlankFormulas() {
        for (const QString& tex : {QString(), QStringLiteral("   "), QStringLiteral("{}")}) {
            const Formula f = layout(tex);
            QVERIFY(f.isEmpty());
            QVERIFY(!f.hasErrors());
            QImage img(10, 10, QImage::Format_ARGB32);
            QPainter p(&img);
            f.draw(&p, QPointF(0, 5));
        }
        const Formula none;
        QVERIFY(none.isEmpty());
        QCOMPARE(none.width(), 0.0);
        none.draw(nullptr, QPointF());
    }

    void fonts() {
        QString error;
        const auto missing =
            texmath::MathFont::fromFile(QStringLiteral("/nonexistent/x.otf"), &error);
        QVERIFY(!missing.isValid());
        QVERIFY(error.contains("cannot read"));
        QTemporaryDir dir;
        const QString notAFont = dir.filePath(QStringLiteral("junk.otf"));
        {
            QFile file(notAFont);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("this is not a font");
        }
        const auto junk = texmath::MathFont::fromFile(notAFont, &error);
        QVERIFY(!junk.isValid());
        QVERIFY(error.contains("MATH"));
        const auto lm = texmath::MathFont::fromFile(texmath::MathFont::defaultFontPath());
        QVERIFY(lm.isValid());
        QCOMPARE(lm.unitsPerEm(), 1000);
        QVERIFY(lm != texmath::MathFont::defaultFont()); // separately loaded
        texmath::Options o;
        o.font = lm;
        const Formula a = Formula::layout(QStringLiteral("\\sum x"), o);
        const Formula b = layout(QStringLiteral("\\sum x"), Style::Display, 16);
        QCOMPARE(a.width(), b.width());
        QCOMPARE(lm.axisHeight(20), 5.0);
    }

    void cliRendersPng() {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("f.png"));
        QProcess p;
        p.start(QStringLiteral(TEXMATH_RENDER_PATH),
                {QStringLiteral("--inline"), QStringLiteral("--size"), QStringLiteral("30"),
                 QStringLiteral("-o"), out, QStringLiteral("\\frac{a}{b} + \\sqrt{2}")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QImage img(out);
        QVERIFY(!img.isNull());
        QVERIFY(img.width() > 60 && img.height() > 30);
        QVERIFY(!paintedArea(img, img.pixel(0, 0)).isEmpty());

        QProcess bad;
        bad.start(QStringLiteral(TEXMATH_RENDER_PATH), {QStringLiteral("--bogus")});
        QVERIFY(bad.waitForFinished(60000));
        QCOMPARE(bad.exitCode(), 2);
    }

    void cliBatchReportsTimesAndErrors() {
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("formulas.txt"));
        {
            QFile file(in);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x^2\n\n\\frac{a}{b}\n\\nosuchcommand{x}\n\\text{速度}\n");
        }
        QProcess p;
        p.start(QStringLiteral(TEXMATH_RENDER_PATH),
                {QStringLiteral("--batch"), in, QStringLiteral("--repeat"), QStringLiteral("2")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        const QRegularExpression line(QStringLiteral("^\\d+(\\.\\d+)?\\t(ok|error)\\t(.+)$"));
        const QStringList expected = {"x^2", "\\frac{a}{b}", "\\nosuchcommand{x}",
                                      QString::fromUtf8("\\text{速度}")};
        for (int i = 0; i < 4; ++i) {
            const auto m = line.match(lines[i]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(m.captured(3), expected[i]);
            QCOMPARE(m.captured(2), i == 2 ? QStringLiteral("error") : QStringLiteral("ok"));
        }
        QVERIFY2(
            QRegularExpression(
                QStringLiteral("^4 formulas, 1 errors, median \\d+\\.\\d us, p99 \\d+\\.\\d us$"))
                .match(lines[4])
                .hasMatch(),
            qPrintable(lines[4]));
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestApi t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_api.moc"
