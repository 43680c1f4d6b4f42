// Layout and drawing of answers: natural height, what an empty answer or an
// empty formula takes, formulas wider than the view, drawing only the part
// that is asked for, text laid out before taken over unchanged.
#include "markdown/document.h"
#include "markdown/layout.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <thread>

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
QImage drawn(const AnswerLayout& layout) {
    QImage image(qCeil(layout.width()), std::max(1, qCeil(layout.height())), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    layout.draw(&p, QRectF(0, 0, image.width(), image.height()));
    return image;
}

// The y of every pixel row with dark ink, top to bottom.
std::vector<int> inkRows(const QImage& image) {
    std::vector<int> out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 160) {
                out.push_back(y);
                break;
            }
        }
    }
    return out;
}

// The x of every pixel column with dark ink, left to right.
std::vector<int> inkColumns(const QImage& image) {
    std::vector<int> out;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) < 160) {
                out.push_back(x);
                break;
            }
        }
    }
    return out;
}
// Long enough for its paragraphs, headings, code and table cells to be laid out ahead on
// worker threads while the layout goes through it; one stretch comes back in every part.
QString longAnswer() {
    QString parts;
    for (int i = 1; i <= 8; ++i)
        parts +=
            QStringLiteral("## Part %1\n\nPlain prose of part %1 that runs on for a few lines, "
                           "so that it wraps at every width the rows below lay it out in, "
                           "with nothing but words in it.\n\nIts formula $x_%1 = %1$ and "
                           "numbered $$a_%1 = b\\tag{%1}$$ then \\(y^%1\\) inline.\n\n"
                           "| cell %1 | $c_%1$ |\n|-|:-:|\n| left | centre |\n\n"
                           "```\ncode %1\n```\n\nThe same closing words in every part.\n\n")
                .arg(i);
    return parts;
}

// What a reader sees of a layout: its drawing, the text copied from its start to a point,
// the position at that point and where a page would break.
struct Seen {
    QImage image;
    QString copied;
    TextPosition at;
    qreal breakAt = 0;
};
Seen seenOf(const AnswerLayout& layout) {
    const QPointF point(layout.width() * 0.6, layout.height() * 0.4);
    return Seen{drawn(layout), layout.textBetween({}, layout.positionAt(point)),
                layout.positionAt(point), layout.breakBefore(layout.height() * 0.7)};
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

    // Automatic equation numbers count on through the answer: each answer draws exactly
    // as the same answer with its numbers written out as \tag.
    void equationNumbersCountPerAnswer_data() {
        QTest::addColumn<QString>("automatic");
        QTest::addColumn<QString>("tagged");
        QTest::newRow("two numbered environments")
            << "$$\\begin{align} a &= b \\\\ c &= d \\end{align}$$\n\nText.\n\n"
               "$$\\begin{equation} e \\end{equation}$$"
            << "$$\\begin{align} a &= b \\tag{1} \\\\ c &= d \\tag{2} \\end{align}$$\n\nText.\n\n"
               "$$\\begin{equation} e \\tag{3} \\end{equation}$$";
        QTest::newRow("starred ones do not count")
            << "$$\\begin{equation*} a \\end{equation*}$$\n\n"
               "$$\\begin{align*} b \\\\ c \\end{align*}$$\n\n$$\\begin{gather} d \\end{gather}$$"
            << "$$\\begin{equation*} a \\end{equation*}$$\n\n"
               "$$\\begin{align*} b \\\\ c \\end{align*}$$\n\n"
               "$$\\begin{gather} d \\tag{1} \\end{gather}$$";
        QTest::newRow("\\tag does not count")
            << "$$\\begin{equation} a \\tag{A} \\end{equation}$$\n\n$$x = 1 \\tag{B}$$\n\n"
               "$$\\begin{equation} b \\end{equation}$$"
            << "$$\\begin{equation} a \\tag{A} \\end{equation}$$\n\n$$x = 1 \\tag{B}$$\n\n"
               "$$\\begin{equation} b \\tag{1} \\end{equation}$$";
        QTest::newRow("\\notag and \\nonumber")
            << "$$\\begin{align} a \\\\ b \\notag \\\\ c \\end{align}$$\n\n"
               "$$\\begin{gather} d \\nonumber \\\\ e \\end{gather}$$"
            << "$$\\begin{align} a \\tag{1} \\\\ b \\notag \\\\ c \\tag{2} \\end{align}$$\n\n"
               "$$\\begin{gather} d \\nonumber \\\\ e \\tag{3} \\end{gather}$$";
        QTest::newRow("in a paragraph, a quote, a list and a table")
            << "Text $$\\begin{equation} a \\end{equation}$$ more.\n\n"
               "> $$\\begin{equation} b \\end{equation}$$\n\n"
               "- $$\\begin{equation} c \\end{equation}$$\n\n"
               "| x |\n|---|\n| \\(\\begin{equation} y \\end{equation}\\) |\n\n"
               "$$\\begin{equation} d \\end{equation}$$"
            << "Text $$\\begin{equation} a \\tag{1} \\end{equation}$$ more.\n\n"
               "> $$\\begin{equation} b \\tag{2} \\end{equation}$$\n\n"
               "- $$\\begin{equation} c \\tag{3} \\end{equation}$$\n\n"
               "| x |\n|---|\n| \\(\\begin{equation} y \\tag{4} \\end{equation}\\) |\n\n"
               "$$\\begin{equation} d \\tag{5} \\end{equation}$$";
    }
    void equationNumbersCountPerAnswer() {
        QFETCH(QString, automatic);
        QFETCH(QString, tagged);
        const AnswerLayout a = layoutOf(automatic, Dialect::Chat, 400);
        const AnswerLayout t = layoutOf(tagged, Dialect::Chat, 400);
        QCOMPARE(a.height(), t.height());
        QVERIFY(drawn(a) == drawn(t));
    }

    // Equation numbers stand at the right edge of the text, an equation centred in the
    // width; where both do not fit side by side at least an em apart, a single number goes
    // onto a line of its own below, still at the right edge; an equation wider than the
    // text gets a scrolling strip.
    void equationNumbersAtTheRightEdge() {
        const QString answer = QStringLiteral("$$\\begin{equation} x + y = 1 \\end{equation}$$");
        bool sawStrip = false, sawBelow = false, sawBeside = false;
        for (int width = 40; width <= 500; width += 10) {
            const QString at = QStringLiteral("width %1").arg(width);
            const AnswerLayout layout = layoutOf(answer, Dialect::Chat, width);
            if (!layout.wideFormulas().isEmpty()) {
                sawStrip = true;
                QVERIFY(layout.wideFormulas().first().contentWidth > width);
                continue;
            }
            const QImage image = drawn(layout);
            // A band of rows without ink parts the number's line from the equation's.
            const std::vector<int> rows = inkRows(image);
            QVERIFY(!rows.empty());
            size_t split = 0;
            for (size_t i = 1; i < rows.size(); ++i)
                if (rows[i] - rows[i - 1] > 1)
                    split = i;
            if (split > 0) {
                sawBelow = true;
                const QImage number =
                    image.copy(0, rows[split], width, rows.back() - rows[split] + 1);
                const std::vector<int> ink = inkColumns(number);
                QVERIFY2(ink.back() >= width - 4, qPrintable(at));
                QVERIFY(layout.height() > layoutOf(answer, Dialect::Chat, 500).height() + 10);
                continue;
            }
            sawBeside = true;
            const std::vector<int> ink = inkColumns(image);
            QVERIFY2(ink.back() >= width - 4, qPrintable(at));
            // The number's ink starts after the widest gap between ink columns, at least
            // an em (16 pixels here, with room for side bearings).
            int gap = 0, end = 0;
            for (size_t i = 1; i < ink.size(); ++i) {
                if (ink[i] - ink[i - 1] > gap) {
                    gap = ink[i] - ink[i - 1];
                    end = ink[i - 1];
                }
            }
            QVERIFY2(gap >= 14, qPrintable(QStringLiteral("%1: gap %2").arg(at).arg(gap)));
            if (width == 500) // the equation is centred, the number far from it
                QVERIFY(qAbs((ink.front() + end) / 2.0 - 250) < 8 && gap > 100);
        }
        QVERIFY(sawStrip && sawBelow && sawBeside);
        // Several numbers that do not fit beside their rows make the formula scroll.
        const AnswerLayout rows = layoutOf(
            QStringLiteral("$$\\begin{align} a + b + c + d &= 1 \\\\ e &= 2 \\end{align}$$"),
            Dialect::Chat, 120);
        QCOMPARE(rows.wideFormulas().size(), 1);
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

    // Laid-out text is kept on the GUI thread for the next layout of the same text; what a
    // layout takes over from it must look and select exactly like text laid out afresh,
    // which a layout made on another thread (where nothing is kept) shows.
    void textTakenOverLooksAsLaidOutAfresh_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("entry");
        QTest::addColumn<int>("width");
        const QString rich = QStringLiteral(
            "# Heading with $E = mc^2$\n\nA paragraph with **bold**, *italic*, `code`, a "
            "[link](https://example.com) and $\\frac{a}{b}$ inline, long enough to wrap.\n\n"
            "$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$\n\n- [x] done with $x_1$\n- [ ] open\n\n"
            "| a | $b^2$ |\n|:-|-:|\n| left | right $c$ |\n\n> quoted $q$ text\n\n"
            "```\ncode block\n```\n\n1. one\n2. two");
        QTest::newRow("chat answer") << rich << false << 300;
        QTest::newRow("chat answer, narrow") << rich << false << 120;
        QTest::newRow("entry answer") << rich << true << 300;
        QTest::newRow("long answer, laid out ahead") << longAnswer() << false << 420;
        QTest::newRow("long answer, laid out ahead, entry view") << longAnswer() << true << 300;
        // The second paragraph takes over the first one's layout, lower down.
        QTest::newRow("paragraph repeated")
            << QStringLiteral("Same $x^2$ words again.\n\nOther.\n\nSame $x^2$ words again.")
            << false << 200;
    }
    void textTakenOverLooksAsLaidOutAfresh() {
        QFETCH(QString, text);
        QFETCH(bool, entry);
        QFETCH(int, width);
        const Dialect dialect = entry ? Dialect::Entry : Dialect::Chat;
        const auto look = [&](int w) { return seenOf(layoutOf(text, dialect, w)); };
        // Another width is kept beside it and must not be confused with it.
        const int widths[] = {width, width + 37};
        Seen fresh[2];
        std::thread([&] {
            for (int k = 0; k < 2; ++k)
                fresh[k] = look(widths[k]);
        }).join();
        AnswerLayout::clearTextCache();
        for (int round = 0; round < 2; ++round) { // laid out anew, then taken over
            for (int k = 0; k < 2; ++k) {
                const Seen seen = look(widths[k]);
                QCOMPARE(seen.image, fresh[k].image);
                QCOMPARE(seen.copied, fresh[k].copied);
                QCOMPARE(seen.at, fresh[k].at);
                QCOMPARE(seen.breakAt, fresh[k].breakAt);
            }
        }
    }

    // A new long answer's text is partly laid out ahead on worker threads; what comes out
    // must be what one thread lays out alone.
    void layingAheadChangesNothing_data() {
        QTest::addColumn<bool>("entry");
        QTest::addColumn<int>("width");
        for (const bool entry : {false, true})
            for (const int width : {200, 420, 700})
                QTest::addRow("%s, %d px", entry ? "entry" : "chat", width) << entry << width;
    }
    void layingAheadChangesNothing() {
        QFETCH(bool, entry);
        QFETCH(int, width);
        const Dialect dialect = entry ? Dialect::Entry : Dialect::Chat;
        const auto look = [&](bool ahead) {
            AnswerLayout::setLayingAhead(ahead);
            AnswerLayout::clearTextCache();
            return seenOf(layoutOf(longAnswer(), dialect, width));
        };
        const Seen alone = look(false);
        const Seen ahead = look(true);
        AnswerLayout::setLayingAhead(true);
        QCOMPARE(ahead.image, alone.image);
        QCOMPARE(ahead.copied, alone.copied);
        QCOMPARE(ahead.at, alone.at);
        QCOMPARE(ahead.breakAt, alone.breakAt);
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
