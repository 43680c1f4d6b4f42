// Layout and drawing of answers: natural height, what an empty answer or an
// empty formula takes, formulas wider than the view, drawing only the part
// that is asked for.
#include "markdown/document.h"
#include "markdown/layout.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace quillora::markdown;

namespace {
AnswerLayout layoutOf(const QString& text, Dialect dialect, qreal width = 300) {
    const RenderStyle style = dialect == Dialect::Chat ? RenderStyle::chat() : RenderStyle::entry();
    return AnswerLayout::build(parse(text, dialect), style, width);
}

// Whether any pixel of the rectangle differs from white.
bool inked(const QImage& image, const QRect& rect) {
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return true;
    return false;
}
} // namespace

class MarkdownLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void emptyContentTakesNoHeight_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("dialect");
        QTest::newRow("chat empty") << "" << int(Dialect::Chat);
        QTest::newRow("chat blank") << " \n\n " << int(Dialect::Chat);
        QTest::newRow("entry empty") << "" << int(Dialect::Entry);
        QTest::newRow("entry empty display formula") << "$$$$" << int(Dialect::Entry);
        QTest::newRow("entry empty block formula") << "$$\n$$" << int(Dialect::Entry);
        QTest::newRow("chat empty brackets") << "\\[ \\]" << int(Dialect::Chat);
    }

    void emptyContentTakesNoHeight() {
        QFETCH(QString, answer);
        QFETCH(int, dialect);
        const AnswerLayout layout = layoutOf(answer, Dialect(dialect));
        QCOMPARE(layout.height(), 0.0);
        QVERIFY(layout.isEmpty());
    }

    void heightFollowsContent() {
        const qreal one = layoutOf("a", Dialect::Chat).height();
        const qreal two = layoutOf("a\n\nb", Dialect::Chat).height();
        const qreal tall =
            layoutOf("a \\(\\frac{\\frac{1}{2}}{\\frac{3}{4}}\\) b", Dialect::Chat).height();
        QVERIFY(one > 0);
        QVERIFY(two > one * 1.5);
        QVERIFY2(tall > one * 1.3, "an inline formula taller than the text makes its line taller");
        // Narrower means more lines.
        const QString para = QStringLiteral("word ").repeated(200);
        QVERIFY(layoutOf(para, Dialect::Chat, 200).height() >
                layoutOf(para, Dialect::Chat, 600).height());
        // The entry view's body text is smaller.
        QVERIFY(layoutOf(para, Dialect::Entry).height() < layoutOf(para, Dialect::Chat).height());
    }

    void wideDisplayFormulaGetsAStrip() {
        const QString wide = QStringLiteral("$$\n") + QStringLiteral("x_{1} + ").repeated(60) +
                             QStringLiteral("x\n$$");
        const AnswerLayout layout = layoutOf(wide, Dialect::Entry, 300);
        QCOMPARE(layout.wideFormulas().size(), 1);
        const WideFormula f = layout.wideFormula(0);
        QVERIFY(f.contentWidth > 300);
        QCOMPARE(f.strip.width(), 300.0);
        QVERIFY(f.strip.height() > 5);
        QVERIFY(layout.height() >= f.strip.bottom());
        // A narrow formula is centred in place.
        QVERIFY(layoutOf("$$\nx+1\n$$", Dialect::Entry, 300).wideFormulas().isEmpty());
        // Drawing the strip scrolled to its end shows ink.
        QImage image(f.strip.size().toSize(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        layout.drawWide(&p, f.id, f.contentWidth - f.strip.width());
        p.end();
        QVERIFY(inked(image, image.rect()));
    }

    void drawsOnlyTheClip() {
        QStringList lines;
        for (int i = 0; i < 3000; ++i)
            lines << QStringLiteral("Line %1 with \\(x^%1\\)").arg(i);
        const AnswerLayout layout = layoutOf(lines.join(u'\n'), Dialect::Chat, 400);
        QVERIFY(layout.height() > 3000 * 10);
        const qreal top = layout.height() / 2;
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        // Draw the document band [top + 100, top + 200) into rows 100..200 of the image.
        p.translate(0, -top);
        layout.draw(&p, QRectF(0, top + 100, 400, 100));
        p.end();
        QVERIFY(inked(image, QRect(0, 110, 400, 80)));
        QVERIFY2(!inked(image, QRect(0, 0, 400, 60)), "lines above the clip are not drawn");
        QVERIFY2(!inked(image, QRect(0, 250, 400, 50)), "lines below the clip are not drawn");
    }

    void codeAndQuoteBackgroundsOfTheEntryView() {
        const AnswerLayout layout = layoutOf("    code\n\n> quote", Dialect::Entry, 200);
        QImage image(200, qCeil(layout.height()), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        layout.draw(&p, QRectF(0, 0, 200, layout.height()));
        p.end();
        // Far right of each block is bare background: #EEEEEE for code, #F5F5F5 for the quote.
        QCOMPARE(QColor(image.pixel(195, 3)), QColor(0xEE, 0xEE, 0xEE));
        QCOMPARE(QColor(image.pixel(193, image.height() - 3)), QColor(0xF5, 0xF5, 0xF5));
    }
};

QTEST_MAIN(MarkdownLayoutTest)
#include "tst_markdown_layout.moc"
