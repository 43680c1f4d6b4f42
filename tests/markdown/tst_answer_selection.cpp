// Text selection over a laid-out answer: which text a selection copies (formulas as their
// TeX, code as its text, blocks apart by line breaks), hit testing, words, and the
// rectangles that show a selection.
#include "markdown/document.h"
#include "markdown/growing_document.h"
#include "markdown/layout.h"

#include <QTest>

using namespace quillora::markdown;

namespace {
// Prose with an inline formula, a display formula, a code block, a tight list and a table.
const QString kFixture = QStringLiteral("Intro with $x^2$ here.\n"
                                        "\n"
                                        "$$\\int_0^1 f$$\n"
                                        "\n"
                                        "```cpp\n"
                                        "int a = 1;\n"
                                        "\n"
                                        "int b;\n"
                                        "```\n"
                                        "\n"
                                        "- one\n"
                                        "- two $y$\n"
                                        "\n"
                                        "| k | v |\n"
                                        "|---|---|\n"
                                        "| a | `b` |\n");
const QString kAll = QStringLiteral("Intro with $x^2$ here.\n"
                                    "\n"
                                    "$$\\int_0^1 f$$\n"
                                    "\n"
                                    "int a = 1;\n"
                                    "\n"
                                    "int b;\n"
                                    "\n"
                                    "one\n"
                                    "two $y$\n"
                                    "\n"
                                    "k\tv\n"
                                    "a\tb");

AnswerLayout fixture(qreal width = 400) {
    return AnswerLayout::build(parse(kFixture, Dialect::Chat), RenderStyle::chat(), width);
}

const QRectF kEverywhere(-1e6, -1e6, 2e6, 2e6);
} // namespace

class AnswerSelectionTest : public QObject {
    Q_OBJECT

private slots:
    void everythingCopiesAsText() {
        const AnswerLayout layout = fixture();
        QCOMPARE(layout.textBetween({}, layout.endPosition()), kAll);
        // In either order, and the same at another width (positions do not depend on it).
        QCOMPARE(layout.textBetween(layout.endPosition(), {}), kAll);
        const AnswerLayout narrow = fixture(120);
        QCOMPARE(narrow.textBetween({}, narrow.endPosition()), kAll);
        QCOMPARE(narrow.endPosition(), layout.endPosition());
    }

    // Segments: 0 the prose, 1 the display formula, 2 the code, 3 "one", 4 "two $y$", then
    // the table's cells.
    void partsCopyWithWholeFormulas_data() {
        QTest::addColumn<int>("fromSegment");
        QTest::addColumn<int>("fromOffset");
        QTest::addColumn<int>("toSegment");
        QTest::addColumn<int>("toOffset");
        QTest::addColumn<QString>("copied");
        QTest::newRow("inside a word") << 0 << 2 << 0 << 5 << "tro";
        QTest::newRow("the inline formula alone") << 0 << 11 << 0 << 12 << "$x^2$";
        QTest::newRow("from the formula on") << 0 << 11 << 0 << 18 << "$x^2$ here.";
        QTest::newRow("prose into the code")
            << 0 << 13 << 2 << 5 << "here.\n\n$$\\int_0^1 f$$\n\nint a";
        QTest::newRow("display formula alone") << 1 << 0 << 1 << 1 << "$$\\int_0^1 f$$";
        QTest::newRow("code lines") << 2 << 4 << 2 << 17 << "a = 1;\n\nint b";
        QTest::newRow("list items") << 3 << 1 << 4 << 5 << "ne\ntwo $y$";
        QTest::newRow("from the end of the prose") << 0 << 18 << 1 << 1 << "$$\\int_0^1 f$$";
        QTest::newRow("nothing") << 2 << 3 << 2 << 3 << "";
    }

    void partsCopyWithWholeFormulas() {
        QFETCH(int, fromSegment);
        QFETCH(int, fromOffset);
        QFETCH(int, toSegment);
        QFETCH(int, toOffset);
        QFETCH(QString, copied);
        const AnswerLayout layout = fixture();
        QCOMPARE(layout.textBetween({fromSegment, fromOffset}, {toSegment, toOffset}), copied);
    }

    // A point maps to the nearest position: before the answer is its start, below it its
    // end, on the right half of the inline formula after the formula; a drag that starts
    // there copies the formula whole.
    void pointsMapToPositions() {
        const AnswerLayout layout = fixture();
        QCOMPARE(layout.positionAt({-50, -50}), TextPosition{});
        QCOMPARE(layout.positionAt({500, layout.height() + 100}), layout.endPosition());
        const QList<QRectF> formula = layout.selectionRects({0, 11}, {0, 12}, kEverywhere);
        QCOMPARE(formula.size(), 1);
        const QRectF r = formula.first();
        QVERIFY(r.width() > 5);
        QCOMPARE(layout.positionAt({r.left() + 1, r.center().y()}), (TextPosition{0, 11}));
        QCOMPARE(layout.positionAt({r.right() - 1, r.center().y()}), (TextPosition{0, 12}));
        QCOMPARE(layout.textBetween(layout.positionAt({r.center().x() - 1, r.center().y()}),
                                    layout.positionAt({1000, r.center().y()})),
                 "$x^2$ here.");
        // The display formula: its left half is before it, its right half after it.
        const QRectF display = layout.selectionRects({1, 0}, {1, 1}, kEverywhere).value(0);
        QVERIFY(display.height() > r.height());
        QCOMPARE(layout.positionAt(display.center() - QPointF(2, 0)), (TextPosition{1, 0}));
        QCOMPARE(layout.positionAt(display.center() + QPointF(2, 0)), (TextPosition{1, 1}));
        // Past the end of a code line: before its line break.
        const QRectF codeLine = layout.selectionRects({2, 0}, {2, 3}, kEverywhere).value(0);
        QCOMPARE(layout.positionAt({390, codeLine.center().y()}), (TextPosition{2, 10}));
    }

    void wordsAndFormulasUnderAPoint() {
        const AnswerLayout layout = fixture();
        const QRectF intro = layout.selectionRects({0, 0}, {0, 5}, kEverywhere).value(0);
        auto [start, end] = layout.wordAt(intro.center());
        QCOMPARE(layout.textBetween(start, end), "Intro");
        // Right after the word's last letter still means the word.
        std::tie(start, end) = layout.wordAt({intro.right() - 1, intro.center().y()});
        QCOMPARE(layout.textBetween(start, end), "Intro");
        const QRectF formula = layout.selectionRects({0, 11}, {0, 12}, kEverywhere).value(0);
        std::tie(start, end) = layout.wordAt(formula.center());
        QCOMPARE(layout.textBetween(start, end), "$x^2$");
    }

    // One rectangle per selected line, none for what lies outside the clip.
    void rectanglesShowTheSelection() {
        const AnswerLayout layout = fixture();
        const QList<QRectF> all = layout.selectionRects({}, layout.endPosition(), kEverywhere);
        // prose, display, 3 code lines, 2 items, 4 cells
        QCOMPARE(all.size(), 11);
        for (int i = 1; i < all.size(); ++i)
            QVERIFY(all[i].top() >= all[i - 1].top() - 0.01 || all[i].left() > all[i - 1].left());
        const QRectF firstLine = all.first();
        const QList<QRectF> clipped = layout.selectionRects(
            {}, layout.endPosition(), QRectF(0, firstLine.bottom() + 200, 400, 1));
        QVERIFY(clipped.size() < 3);
        QVERIFY(layout.selectionRects({0, 3}, {0, 3}, kEverywhere).isEmpty());
    }

    // Each table cell is hit where it stands, also a short one whose text is placed as it was
    // measured (without a width): a point right of "a" in its column is the end of "a", a
    // point on "b" is in "b".
    void tableCellsAreHitInTheirColumns() {
        const AnswerLayout layout = fixture();
        const QRectF a = layout.selectionRects({7, 0}, {7, 1}, kEverywhere).value(0);
        const QRectF b = layout.selectionRects({8, 0}, {8, 1}, kEverywhere).value(0);
        QVERIFY(b.left() > a.right() + 4);
        QCOMPARE(layout.positionAt({a.right() + 2, a.center().y()}), (TextPosition{7, 1}));
        QCOMPARE(layout.positionAt({b.left() + 1, b.center().y()}), (TextPosition{8, 0}));
        QCOMPARE(layout.positionAt({b.right() - 1, b.center().y()}), (TextPosition{8, 1}));
        const QRectF v = layout.selectionRects({6, 0}, {6, 1}, kEverywhere).value(0);
        QCOMPARE(layout.positionAt(v.center() + QPointF(1, 0)), (TextPosition{6, 1}));
    }

    // A layout built piece by piece (sharing the blocks that closed) numbers its text as a
    // fresh layout of the whole answer does.
    void growingLayoutSelectsLikeAFreshOne() {
        GrowingDocument growing;
        AnswerLayout layout;
        for (qsizetype at = 0; at < kFixture.size(); at += 9) {
            const int unchanged = growing.setText(kFixture.left(at + 9));
            layout = AnswerLayout::build(growing.document(), RenderStyle::chat(), 400, layout,
                                         unchanged);
            const AnswerLayout fresh =
                AnswerLayout::build(growing.document(), RenderStyle::chat(), 400);
            QCOMPARE(layout.endPosition(), fresh.endPosition());
            QCOMPARE(layout.textBetween({}, layout.endPosition()),
                     fresh.textBetween({}, fresh.endPosition()));
        }
        QCOMPARE(layout.textBetween({}, layout.endPosition()), kAll);
    }

    void emptyAnswerHasNothingToSelect() {
        const AnswerLayout layout =
            AnswerLayout::build(parse(QString(), Dialect::Chat), RenderStyle::chat(), 300);
        QCOMPARE(layout.endPosition(), TextPosition{});
        QCOMPARE(layout.positionAt({10, 10}), TextPosition{});
        QCOMPARE(layout.textBetween({}, {3, 4}), QString());
        QVERIFY(AnswerLayout().textBetween({}, {1, 1}).isEmpty());
    }
};

QTEST_MAIN(AnswerSelectionTest)
#include "tst_answer_selection.moc"
