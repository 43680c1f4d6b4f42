// An answer that grows at its end: after every addition, the document and its drawing are
// exactly those of the whole text parsed and laid out afresh, while closed blocks are
// parsed and laid out only once.
#include "markdown/growing_document.h"
#include "markdown/layout.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace quillora::markdown;

namespace {

// Reads the Markdown files of two folders that the build names through macros. A folder that does
// not exist adds nothing and a file that cannot be opened is skipped, so the list can be shorter
// than expected without an error.
QStringList corpusAnswers() {
    QStringList answers;
    for (const char* folder : {QUILLORA_MARKDOWN_CORPUS, QUILLORA_BENCH_ANSWERS}) {
        const QDir dir(QString::fromUtf8(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.md")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                answers << QString::fromUtf8(f.readAll());
        }
    }
    return answers;
}

// The height is rounded up to keep a last partial row and is at least 1, because a painter cannot
// draw on an image without rows. The white ground gives pixels that nothing is drawn on a fixed
// value, so two images can be compared with ==.
QImage draw(const AnswerLayout& layout) {
    QImage image(int(layout.width()), std::max(1, int(std::ceil(layout.height()))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    layout.draw(&painter, QRectF(0, 0, image.width(), image.height()));
    return image;
}

} // namespace

class GrowingDocumentTest : public QObject {
    Q_OBJECT

    void addAnswers() {
        QTest::addColumn<QString>("answer");
        const QStringList answers = corpusAnswers();
        for (int i = 0; i < answers.size(); ++i)
            QTest::addRow("corpus %d", i) << answers[i];
        QTest::addRow("lists, quotes and a table closed by paragraphs")
            << QStringLiteral("- a\n- b\n\nText after the list.\n\n> quoted\n> more\n\nAfter "
                              "the quote.\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\nEnd.\n");
        QTest::addRow("loose list made by a later item")
            << QStringLiteral("1. one\n2. two\n\n3. three\n\nplain\n");
        QTest::addRow("fence with blank lines inside")
            << QStringLiteral("Intro\n\n```python\nx = 1\n\n\ny = 2\n```\n\nAfter\n");
        QTest::addRow("display formula with blank lines inside")
            << QStringLiteral("Intro\n\n$$\na\n\nb\n$$\n\nAfter \\[x\n\ny\\] z\n\nend");
        QTest::addRow("first \\( late changes the dollars above")
            << QStringLiteral("Cost $x$ here.\n\nMore text.\n\nNow \\(y\\) appears.\n");
        QTest::addRow("\\( in code keeps the dollars") << QStringLiteral(
            "Match `\\(` first.\n\nCost $x$ here.\n\n```\nre = r'\\(a\\)'\n```\n\n"
            "And $y$.\n");
        QTest::addRow("\\( in prose until its code span closes")
            << QStringLiteral("Start `a \\( b` then $x$.\n\nMore $y$ here.\n\nLast \\(z\\).\n");
        QTest::addRow("numbered environments in closed and open blocks")
            << QStringLiteral("Intro\n\n$$\\begin{align} a &= b \\\\ c &= d \\end{align}$$\n\n"
                              "Between.\n\n$$\\begin{equation} e \\end{equation}$$\n\nAfter "
                              "\\[\\begin{gather} f \\\\ g \\end{gather}\\] end.\n\n"
                              "$$\\begin{equation} h \\tag{A} \\end{equation}$$\n");
        QTest::addRow("link definition at the end")
            << QStringLiteral("See [the site][1].\n\nMore.\n\n[1]: https://example.org\n");
        // An inline formula ends with its paragraph, in the whole text as in a closed block.
        QTest::addRow("inline \\( whose \\) follows a blank line")
            << QStringLiteral("Start \\(x\n\ny\\) end and \\(z\\).\n\nMore.\n");
        QTest::addRow("inline \\( whose \\) follows several paragraphs")
            << QStringLiteral("A \\(x\n\nB\n\nC\n\nD \\) E\n");
        // Blanks other than line ends stay where they are inside the answer: only its own ends
        // are trimmed.
        QTest::addRow("tab before a blank line") << QStringLiteral("Para\t\n\nNext\t\n\nLast\n");
        QTest::addRow("form feed and vertical tab around blank lines")
            << QStringLiteral("Para\f\n\n\fNext\v\n\n\vLast");
        QTest::addRow("no-break and ideographic spaces around blank lines")
            << QStringLiteral("Para\u00A0\n\n\u00A0Next\u3000\n\n\u3000Last\u3000");
        // A code span splits the prose: the "$$" before it has no partner, the next two pair.
        QTest::addRow("double dollars paired across a code span")
            << QStringLiteral("$$\na\n\nB `\\(` c\n\n$$\nd\n\ne\n$$\n\nAfter.\n");
        QTest::addRow("answer ending in a form feed line")
            << QStringLiteral("Last\t\n\n\f\n\n\u3000\n");
        QTest::addRow("blank answer start") << QStringLiteral(" \t\n\n\fFirst\n\nSecond\n");
        // Lines end at a carriage return alone too: here it starts a fence that stays open.
        QTest::addRow("fence after a carriage return")
            << QStringLiteral("`\r```\n\nstill code\n\nmore\n");
        QTest::addRow("carriage returns and line feeds")
            << QStringLiteral("Para\r\n\r\n```\r\ncode\r\n\r\n```\r\rAfter\r\n\r\nLast");
        // A backtick after a fence of backticks makes the line prose.
        QTest::addRow("backticks with a backtick after them")
            << QStringLiteral("```a`\n```\n\nstill code\n\nmore\n");
        // Only blanks may come before a fence: after a form feed the line is prose.
        QTest::addRow("fence after a form feed")
            << QStringLiteral("a\n\n\f```\n\n```\n\nstill code\n\nmore\n");
        // In a table a line that looks like a fence is a row.
        QTest::addRow("fence line as a table row")
            << QStringLiteral("a | b\n|---|---|\n```\n\n```\n\nstill code\n");
    }

private slots:
    // Without this check, wrong or empty folders would leave only the handwritten rows and the
    // tests would still pass.
    void initTestCase() { QVERIFY(!corpusAnswers().isEmpty()); }

    void documentIsAlwaysThatOfTheWholeText_data() { addAnswers(); }
    // Two documents grow side by side, one given the longer text each time and the other only the
    // new piece. Both have to equal the whole parse at each length, not just at the end.
    void documentIsAlwaysThatOfTheWholeText() {
        QFETCH(QString, answer);
        // Step 1 stops at each position, also inside marks; 7 and 61 bring several changes in one
        // piece. Step 1 is left out above 1500 characters because each stop parses the whole text
        // so far, so the cost grows with the square of the length.
        for (const int step : {1, 7, 61}) {
            if (step == 1 && answer.size() > 1500)
                continue;
            GrowingDocument growing;
            GrowingDocument appended; // given the pieces instead of the whole text
            for (qsizetype at = 0; at < answer.size(); at += step) {
                // left() and mid() stop at the end of the answer, so the last piece may be shorter
                // than the step.
                const QString text = answer.left(at + step);
                growing.setText(text);
                appended.append(QStringView(answer).mid(at, step));
                QCOMPARE(appended.text(), text);
                const Document whole = parse(text, Dialect::Chat);
                // Stops at the first difference and prints both documents. The two dumps go into
                // one arg() call, so a %1 inside a dumped text is not taken for a place to fill.
                for (const GrowingDocument* g : {&growing, &appended})
                    if (g->document() != whole)
                        QFAIL(qPrintable(QStringLiteral("step %1, length %2:\n%3\n-- whole --\n%4")
                                             .arg(step)
                                             .arg(text.size())
                                             .arg(dump(g->document()), dump(whole))));
            }
        }
    }

    void closedBlocksAreParsedOnce() {
        QString answer;
        for (int i = 0; i < 40; ++i)
            answer += QStringLiteral("Paragraph %1 with $x_%1$ and **bold** text.\n\n").arg(i);
        GrowingDocument growing;
        // Fed in pieces of 5 characters, so each paragraph is seen open many times before it
        // closes.
        for (qsizetype at = 0; at < answer.size(); at += 5)
            growing.setText(answer.left(at + 5));
        // Everything but the last paragraph (which a later line might still continue).
        QCOMPARE(growing.closedBlocks(), 39);
        // The return value is the number of leading blocks kept from before. Paragraph 40 was
        // still open and is parsed again together with "More".
        QCOMPARE(growing.setText(answer + QStringLiteral("More")), 39); // all kept
        // The last paragraph has 45 characters with its two newlines. The closed part may end that
        // far before the end of the answer, and the limit of 60 leaves 15 to spare.
        QVERIFY(growing.closedLength() > answer.size() - 60);
        // Anything but an addition starts afresh.
        QCOMPARE(growing.setText(answer.left(100)), 0);
        // Dropping the kept blocks must leave no trace of them in the new document.
        QCOMPARE(growing.document(), parse(answer.left(100), Dialect::Chat));
    }

    void layoutOfTheOpenEndDrawsLikeAFreshLayout_data() { addAnswers(); }
    void layoutOfTheOpenEndDrawsLikeAFreshLayout() {
        QFETCH(QString, answer);
        const RenderStyle style = RenderStyle::chat();
        GrowingDocument growing;
        AnswerLayout layout;
        // Each stop costs two layouts and two drawings, so long answers are cut into about twelve
        // pieces: 12000 characters give steps of 1000. Short ones use steps of 40, so 200
        // characters make 5 pieces.
        const qsizetype step = std::max<qsizetype>(40, answer.size() / 12);
        for (qsizetype at = 0; at < answer.size(); at += step) {
            // The number of kept blocks has to reach build() together with the layout of the
            // document just before; it says how many blocks of that layout may be taken over.
            const int unchanged = growing.setText(answer.left(at + step));
            layout = AnswerLayout::build(growing.document(), style, 420, layout, unchanged);
            const AnswerLayout fresh = AnswerLayout::build(growing.document(), style, 420);
            QCOMPARE(layout.height(), fresh.height());
            QCOMPARE(layout.blockCount(), fresh.blockCount());
            QCOMPARE(layout.wideFormulas().size(), fresh.wideFormulas().size());
            // The top of the changed part can be at most the full height, which is the case when
            // nothing above the end has changed.
            QVERIFY(layout.firstChangedTop() <= layout.height());
            QVERIFY2(draw(layout) == draw(fresh), qPrintable(QStringLiteral("at %1").arg(at)));
        }
    }

    // Layouts made one from another share the layout of the blocks that closed. Each one
    // must draw and report what a fresh layout of its document does, and go on doing so
    // after later layouts were made from it (tiles keep drawing older layouts), also when
    // two layouts are made from the same one.
    void layoutsMadeFromOneAnotherStayRight() {
        // Some 400 characters in one line, meant to be wider than the 420 pixels of the layout, so
        // that it is reported as a wide formula.
        const QString wide =
            QStringLiteral("$$") + QStringLiteral("x_{1} + ").repeated(50) + QStringLiteral("x$$");
        // The cuts are chosen so that blocks close in the middle of a piece, several close at
        // once, or one goes on after it seemed finished. The order matters: each piece continues
        // the text of those before it.
        const QStringList pieces = {
            QStringLiteral("First para"),
            // Changes the open paragraph and closes it in one piece.
            QStringLiteral("graph goes on.\n\nSecond"),
            QStringLiteral(" one.\n\n> quoted"),
            QStringLiteral("\n> more\n\n"),
            QStringLiteral("> and more\n\nAfter "), // the quote goes on past a blank line
            QStringLiteral("the quote.\n\n```\ncode\n```\n\n"),
            wide + QStringLiteral("\n\nText"),
            QStringLiteral(" after.\n\n- item\n- two\n\n```\nmore code\n```\n\nEnd"),
            QStringLiteral(" of it.\n\n") + wide + QStringLiteral("\n\nLast."),
            // Equation numbers count on from the closed blocks.
            QStringLiteral("\n\n$$\\begin{equation} a \\end{equation}$$\n\nThen "),
            QStringLiteral("$$\\begin{equation} b \\end{equation}$$ and more.\n\nEnd."),
            QStringLiteral("\n\nDone.\n"),
        };
        const RenderStyle style = RenderStyle::chat();
        GrowingDocument growing;
        QList<AnswerLayout> layouts;
        QList<QImage> drawings;
        AnswerLayout layout;
        for (const QString& piece : pieces) {
            // Kept apart, because layout is assigned anew below and the branch has to start from
            // the same earlier layout.
            const AnswerLayout previous = layout;
            const int unchanged = growing.append(piece);
            layout = AnswerLayout::build(growing.document(), style, 420, previous, unchanged);
            // A second layout from the same previous one, after the first took its blocks.
            const AnswerLayout branch =
                AnswerLayout::build(growing.document(), style, 420, previous, unchanged);
            // The reference: built without an earlier layout, so nothing in it can come from
            // shared blocks.
            const AnswerLayout fresh = AnswerLayout::build(growing.document(), style, 420);
            const QString at = QStringLiteral("after \"%1\"").arg(piece.left(20));
            for (const AnswerLayout* made :
                 std::initializer_list<const AnswerLayout*>{&layout, &branch}) {
                QCOMPARE(made->height(), fresh.height());
                QCOMPARE(made->blockCount(), fresh.blockCount());
                QVERIFY2(draw(*made) == draw(fresh), qPrintable(at));
                QCOMPARE(made->wideFormulas().size(), fresh.wideFormulas().size());
                // Looked up by id and not by place in the list, so the ids given in a continued
                // layout have to match those of a fresh one too.
                for (const WideFormula& f : fresh.wideFormulas()) {
                    QCOMPARE(made->wideFormula(f.id).strip, f.strip);
                    QCOMPARE(made->wideFormula(f.id).contentWidth, f.contentWidth);
                }
                QCOMPARE(made->codeBlocks().size(), fresh.codeBlocks().size());
                for (const CodeBlockArea& c : fresh.codeBlocks()) {
                    QCOMPARE(made->codeBlock(c.id).rect, c.rect);
                    QCOMPARE(made->codeBlock(c.id).code, c.code);
                }
                // What meets a band is what the whole lists say meets it.
                for (qreal y = 0; y < fresh.height(); y += 40) {
                    const QRectF band(0, y, 420, 100);
                    QList<int> wanted;
                    for (const WideFormula& f : fresh.wideFormulas())
                        if (f.strip.intersects(band))
                            wanted << f.id;
                    QList<int> found;
                    for (const WideFormula& f : made->wideFormulasIn(band))
                        found << f.id;
                    // Lists are compared, so order and repeats count: an area found twice, or out
                    // of order, fails.
                    QCOMPARE(found, wanted);
                    wanted.clear();
                    for (const CodeBlockArea& c : fresh.codeBlocks())
                        if (c.rect.intersects(band))
                            wanted << c.id;
                    found.clear();
                    for (const CodeBlockArea& c : made->codeBlocksIn(band))
                        found << c.id;
                    QCOMPARE(found, wanted);
                    QCOMPARE(made->breakBefore(y), fresh.breakBefore(y));
                }
            }
            // Both layouts are stored with a picture taken now, before any later layout is made
            // from them.
            layouts << layout << branch;
            drawings << draw(layout) << draw(branch);
        }
        // Makes sure that blocks really closed on the way; otherwise little would be shared and
        // the comparisons would prove nothing.
        QVERIFY(growing.closedBlocks() > 6);
        // Twelve pieces give 24 layouts: even indexes are the main line and odd ones the branches,
        // so index 7 is the branch made after the fourth piece. Each is drawn again, now that the
        // later ones exist.
        for (qsizetype i = 0; i < layouts.size(); ++i)
            QVERIFY2(draw(layouts[i]) == drawings[i], qPrintable(QString::number(i)));
    }

    // Blocks kept from a layout whose block quote goes on in the new document: the quote's
    // box now reaches further down, so their slices of it are drawn anew.
    void keptBlocksOfAQuoteThatGoesOn() {
        // Both styles are tried, as each may draw the box of a quote differently.
        for (const RenderStyle& style : {RenderStyle::chat(), RenderStyle::entry()}) {
            const Document before = parse(QStringLiteral("Intro\n\n> first"), Dialect::Chat);
            // The same text with a second paragraph in the quote: three blocks in place of two.
            const Document after =
                parse(QStringLiteral("Intro\n\n> first\n>\n> second"), Dialect::Chat);
            QCOMPARE(after.blocks.size(), 3);
            // The first block of the quote is itself unchanged, so it counts as kept, although the
            // box drawn behind it grows.
            QCOMPARE(after.blocks[1], before.blocks[1]);
            const AnswerLayout previous = AnswerLayout::build(before, style, 300);
            // Here 2 stands for the intro and the first block of the quote; only the third block
            // is new.
            const AnswerLayout layout = AnswerLayout::build(after, style, 300, previous, 2);
            const AnswerLayout fresh = AnswerLayout::build(after, style, 300);
            QVERIFY(draw(layout) == draw(fresh));
            // From the quote on, above the end of its first block.
            QVERIFY(layout.firstChangedTop() > 0);
            // The change has to begin more than 10 pixels above the old end, inside a kept block.
            // Were only the new block reported, the old lower edge of the box would stay on
            // screen.
            QVERIFY(layout.firstChangedTop() < previous.height() - 10);
        }
    }
};

// The application object has to exist before fonts are used to lay out text. No window is opened,
// as the drawings go to images. qExec() returns the number of failed tests, which becomes the exit
// code.
int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    GrowingDocumentTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_growing_document.moc"
