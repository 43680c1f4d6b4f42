// Structure of laid-out formulas, checked against the font's own MATH constants
// (read independently through HarfBuzz) rather than against pixels.
#include "texmath_test_util.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <algorithm>

using namespace texmath_test;
using texmath::DisplayItem;
using texmath::Formula;
using texmath::Style;

namespace {

// The bounding box of the list. An empty list gives a null rectangle with width and height 0,
// which could satisfy some comparisons by accident, so several callers first check that they have
// collected something.
QRectF unite(const std::vector<QRectF>& rects) {
    QRectF r;
    for (const QRectF& x : rects)
        r = r.isNull() ? x : r.united(x);
    return r;
}

} // namespace

// Each test lays out a small formula, picks glyphs and rules out of its items and compares their
// positions with values from the probe. The origin is the start of the baseline and y grows
// downwards: what lies above the baseline has a negative y, while ascent() and the font constants
// are positive upwards, hence the sign changes in the checks. Glyphs are looked up by code point,
// so variables are searched as italic('a') and upright letters as 'a'. Several tests also rely on
// the order of the items.
class TestLayout : public QObject {
    Q_OBJECT

private:
    FontProbe probe;
    // Many tests call layout() without a size and still compare with px, so the helper's default
    // size must be the same 20. Tolerances are written as parts of it: 0.05 * px is one pixel.
    const double px = 20;

    // The joint ink box of several items, for signs that may be one glyph or an assembly of parts.
    QRectF inkOf(const std::vector<DisplayItem>& items) const {
        std::vector<QRectF> r;
        for (const auto& it : items)
            r.push_back(probe.ink(it));
        return unite(r);
    }

private slots:
    // Qt Test calls this slot before the others, and a failure here keeps them from running.
    // Without a font, every comparison that follows would be meaningless.
    void initTestCase() {
        QVERIFY(probe.valid());
        QVERIFY(texmath::MathFont::defaultFont().isValid());
    }

    // The style travels as an int, and the test converts it back to Style.
    void fractionBarOnAxis_data() {
        QTest::addColumn<int>("style");
        QTest::newRow("display") << int(Style::Display);
        QTest::newRow("inline") << int(Style::Inline);
    }
    // The bar is checked first, since the gaps to numerator and denominator are measured from its
    // edges. Display and text style have separate constants for gaps and shifts, so each lookup
    // chooses by style.
    void fractionBarOnAxis() {
        QFETCH(int, style);
        const bool display = style == int(Style::Display);
        const Formula f = layout(QStringLiteral("\\frac{a}{b}"), Style(style), px);
        QVERIFY(!f.hasErrors());
        const auto bars = rules(f);
        QCOMPARE(bars.size(), std::size_t(1));
        const QRectF bar = bars[0].rect();
        // The axis height counts upwards from the baseline and y downwards, so a bar on the axis
        // has its centre at -axis and the sum of the two is 0.
        const double axis = probe.constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, px);
        QVERIFY2(qAbs(bar.center().y() + axis) < 1e-3, "bar centred on the math axis");

        const auto num = glyphs(f, italic('a'));
        const auto den = glyphs(f, italic('b'));
        QCOMPARE(num.size(), std::size_t(1));
        QCOMPARE(den.size(), std::size_t(1));
        const QRectF numInk = probe.ink(num[0]);
        const QRectF denInk = probe.ink(den[0]);
        const double gapNum =
            probe.constant(display ? HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN
                                   : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN,
                           px);
        const double gapDen =
            probe.constant(display ? HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN
                                   : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN,
                           px);
        // The gap runs from the lower edge of the numerator's ink to the upper edge of the bar. It
        // is a minimum, so only a smaller gap is wrong; the 0.01 absorbs rounding.
        QVERIFY(numInk.bottom() <= bar.top() - gapNum + 0.01);
        QVERIFY(denInk.top() >= bar.bottom() + gapDen - 0.01);
        const double up =
            probe.constant(display ? HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP
                                   : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP,
                           px);
        const double down = probe.constant(
            display ? HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN
                    : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN,
            px);
        // The shifts are lower bounds as well: a numerator may sit higher than its shift when the
        // gap rule pushes it, so this is not a test for equality.
        QVERIFY(num[0].y <= -up + 0.01);
        QVERIFY(den[0].y >= down - 0.01);
        // Numerator and denominator are centred on the bar; the bar spans both.
        QVERIFY(bar.left() <= numInk.left() && bar.right() >= numInk.right());
        QVERIFY(bar.left() <= denInk.left() && bar.right() >= denInk.right());
        // Text style uses the smaller script size inside the fraction.
        QCOMPARE(num[0].size, display ? float(px) : float(px * 0.7));
        // The ink's top is negative above the baseline, so it is negated before the comparison
        // with the ascent. The formula's box has to enclose both parts.
        QVERIFY(f.ascent() >= -numInk.top() - 0.01);
        QVERIFY(f.descent() >= denInk.bottom() - 0.01);
    }

    // The expected raise is worked out from the font constants and compared exactly, first for a
    // plain superscript, then for a cramped one, which has a smaller shift of its own.
    void superscriptRaisedByConstants() {
        const double shiftUp = probe.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP, px);
        const double shiftCramped =
            probe.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED, px);
        const double bottomMin = probe.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN, px);

        const Formula plain = layout(QStringLiteral("x^2"));
        const auto two = glyphs(plain, '2');
        const auto x = glyphs(plain, italic('x'));
        QCOMPARE(two.size(), std::size_t(1));
        QCOMPARE(x.size(), std::size_t(1));
        QCOMPARE(two[0].size, float(px * 0.7));
        // How far the ink of the 2 reaches below its own baseline. A digit that stops above the
        // baseline would give a negative number, which counts as 0.
        const double depth = std::max(0.0, probe.ink(two[0]).bottom() - two[0].y);
        // Two rules compete and the larger wins: the standard shift, and the raise that keeps the
        // bottom of the superscript bottomMin above the base line. If the 2 reached 1 px below its
        // baseline and bottomMin were 2 px, the second rule would ask for 3 px.
        const double expected = std::max(shiftUp, depth + bottomMin);
        QVERIFY2(qAbs((x[0].y - two[0].y) - expected) < 1e-3,
                 qPrintable(
                     QStringLiteral("shift %1, expected %2").arg(x[0].y - two[0].y).arg(expected)));
        // Superscript placed after the italic correction of the base.
        QVERIFY(two[0].x >= x[0].x + probe.advance(x[0]) - 1e-3);

        // Under a radical the radicand is cramped: the superscript sits lower.
        const Formula cramped = layout(QStringLiteral("\\sqrt{x^2}"));
        const auto two2 = glyphs(cramped, '2');
        const auto x2 = glyphs(cramped, italic('x'));
        QCOMPARE(two2.size(), std::size_t(1));
        // The depth measured in the plain formula is used again, because the 2 is the same glyph
        // at the same script size; only the shift constant changes.
        const double expectedCramped = std::max(shiftCramped, depth + bottomMin);
        QVERIFY(qAbs((x2[0].y - two2[0].y) - expectedCramped) < 1e-3);
        // A strict comparison, so the cramped shift has to make a visible difference with this
        // font and not be overruled by the bottom rule in both cases.
        QVERIFY(x2[0].y - two2[0].y < x[0].y - two[0].y);

        // Denominators are cramped too, numerators are not.
        const Formula frac = layout(QStringLiteral("\\frac{x^2}{x^2}"));
        const auto twos = glyphs(frac, '2');
        const auto xs = glyphs(frac, italic('x'));
        QCOMPARE(twos.size(), std::size_t(2));
        QCOMPARE(xs.size(), std::size_t(2));
        // Index 0 is the numerator and index 1 the denominator: this relies on the numerator's
        // items coming first.
        QVERIFY(xs[0].y - twos[0].y > xs[1].y - twos[1].y);
    }

    // With both scripts present, each is placed by its own shift and then the two are kept apart.
    // The gap is measured between the ink edges, not between the baselines.
    void subscriptAndSuperscriptKeepTheirGap() {
        const Formula f = layout(QStringLiteral("x_{i}^{2}"));
        const auto two = glyphs(f, '2');
        const auto i = glyphs(f, italic('i'));
        QCOMPARE(two.size(), std::size_t(1));
        QCOMPARE(i.size(), std::size_t(1));
        const double gap = probe.ink(i[0]).top() - probe.ink(two[0]).bottom();
        QVERIFY(gap >= probe.constant(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN, px) - 1e-3);
        // Only a lower bound, since keeping the gap may push the subscript further down than its
        // own shift.
        QVERIFY(i[0].y >= probe.constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, px) - 1e-3);
    }

    // One source is laid out in both styles. Limits are recognised by lying wholly above or below
    // the ink of the sign, scripts by standing to the right of it.
    void limitsPlacedByStyle() {
        const QString tex = QStringLiteral("\\sum_{i=1}^{n} i");
        const Formula display = layout(tex, Style::Display);
        const Formula inl = layout(tex, Style::Inline);
        for (const Formula* f : {&display, &inl}) {
            QVERIFY(!f->hasErrors());
            QCOMPARE(glyphs(*f, U'\u2211').size(), std::size_t(1));
        }
        // Display: n above the sign, i=1 below it, both centred on it.
        {
            const auto sum = glyphs(display, U'\u2211')[0];
            const QRectF s = probe.ink(sum);
            const auto n = glyphs(display, italic('n'));
            QCOMPARE(n.size(), std::size_t(1));
            const QRectF nInk = probe.ink(n[0]);
            QVERIFY(nInk.bottom() < s.top());
            // A fifth of an em, 4 px here, is allowed between the two centres.
            QVERIFY(qAbs(nInk.center().x() - s.center().x()) < 0.2 * px);
            // The 1 stands for the whole lower limit i=1. The letter i would be ambiguous, because
            // it is also the summand.
            const auto one = glyphs(display, '1');
            QCOMPARE(one.size(), std::size_t(1));
            QVERIFY(probe.ink(one[0]).top() > s.bottom());
            const double gap = s.top() - nInk.bottom();
            QVERIFY(gap >= probe.constant(HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN, px) - 1e-3);
        }
        // Text style: the limits become scripts to the right of the sign.
        {
            const auto sum = glyphs(inl, U'\u2211')[0];
            const QRectF s = probe.ink(sum);
            const auto n = glyphs(inl, italic('n'));
            // The script may reach one pixel (0.05 * px) into the ink of the sign.
            QVERIFY(n[0].x >= s.right() - 0.05 * px);
            // The n must overlap the height of the sign; a limit would end above its top.
            QVERIFY(probe.ink(n[0]).bottom() > s.top());
            const auto one = glyphs(inl, '1');
            QVERIFY(one[0].x >= s.right() - 0.05 * px);
        }
        // The display sign is a bigger variant, at least DisplayOperatorMinHeight tall.
        const QRectF big = probe.ink(glyphs(display, U'\u2211')[0]);
        const QRectF small = probe.ink(glyphs(inl, U'\u2211')[0]);
        // The factor 1.2 demands a clearly larger glyph, so using the same one in both styles
        // cannot pass.
        QVERIFY(big.height() > small.height() * 1.2);
        // The ink may be up to 5% shorter than the constant.
        QVERIFY(big.height() >=
                probe.constant(HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT, px) * 0.95);
        // \limits and \nolimits override the style.
        const Formula forced = layout(QStringLiteral("\\sum\\limits_{i}"), Style::Inline);
        QVERIFY(probe.ink(glyphs(forced, italic('i'))[0]).top() >
                probe.ink(glyphs(forced, U'\u2211')[0]).bottom());
        const Formula noLimits = layout(QStringLiteral("\\sum\\nolimits_{i}"), Style::Display);
        QVERIFY(glyphs(noLimits, italic('i'))[0].x >
                probe.ink(glyphs(noLimits, U'\u2211')[0]).right() - 0.05 * px);
        // Integrals take their scripts at the side even in display style.
        const Formula integral = layout(QStringLiteral("\\int_0^1 x"), Style::Display);
        // A limit would be centred on the integral sign, so lying to the right of its centre tells
        // a script from a limit.
        QVERIFY(glyphs(integral, '1')[0].x >
                probe.ink(glyphs(integral, U'\u222B')[0]).center().x());
    }

    // The contents get taller from entry to entry, and the parenthesis has to pass through three
    // stages: the font's plain glyph, a single larger variant, and an assembly of parts. The order
    // of the list matters, because each height is compared with the one before.
    void leftDelimiterGrowsWithContent() {
        const QStringList contents = {
            QStringLiteral("x"),
            QStringLiteral("\\frac{a}{b}"),
            QStringLiteral("\\frac{\\frac{a}{b}}{\\frac{c}{d}}"),
            QStringLiteral("\\begin{matrix}1\\\\2\\\\3\\\\4\\\\5\\\\6\\end{matrix}"),
            QStringLiteral(
                "\\begin{matrix}1\\\\2\\\\3\\\\4\\\\5\\\\6\\\\7\\\\8\\\\9\\\\10\\\\11\\\\12"
                "\\\\13\\\\14\\\\15\\\\16\\end{matrix}"),
        };
        // The glyph the font assigns to a plain parenthesis. Any other glyph id in the
        // single-glyph case means that a variant was chosen.
        const unsigned base = probe.glyphOf('(');
        double previous = 0;
        bool sawVariant = false;
        int index = 0;
        for (const QString& content : contents) {
            // \right. is an empty delimiter, so the left parenthesis is the only one drawn.
            const Formula f =
                layout(QStringLiteral("\\left(") + content + QStringLiteral("\\right."));
            QVERIFY2(!f.hasErrors(), qPrintable(content));
            std::vector<DisplayItem> paren;
            std::vector<QRectF> rest;
            for (const auto& it : f.items()) {
                if (it.kind != DisplayItem::Glyph)
                    continue;
                // Parts of an assembly carry code point 0, so both values belong to the
                // parenthesis and everything else is content. This sorting works only as long as
                // the contents have no parentheses or stretched signs of their own.
                if (it.codepoint == '(' || it.codepoint == 0)
                    paren.push_back(it);
                else
                    rest.push_back(probe.ink(it));
            }
            QVERIFY(!paren.empty());
            const QRectF parenInk = inkOf(paren);
            const QRectF contentInk = unite(rest);
            // Taller content may keep the same parenthesis but must never get a shorter one. The
            // first round compares with 0.
            QVERIFY2(parenInk.height() >= previous - 1e-3, qPrintable(content));
            previous = parenInk.height();
            // Covers the content (TeX's delimiter factor allows 10% less).
            QVERIFY2(parenInk.height() >= contentInk.height() * 0.9 - 0.5 * px * 0.5,
                     qPrintable(content));
            QVERIFY(parenInk.right() <= contentInk.left() + 1e-3);
            // A single x needs no growth, so exactly the plain glyph is expected.
            if (index == 0) {
                QCOMPARE(paren.size(), std::size_t(1));
                QCOMPARE(paren[0].glyph, base);
            } else if (paren.size() == 1 && paren[0].glyph != base) {
                sawVariant = true;
            }
            // The 16-row matrix must be taller than any single variant, so three or more parts are
            // required, and each of them has to carry code point 0.
            if (index == contents.size() - 1) {
                QVERIFY2(paren.size() >= 3, "tall content uses an assembly of parts");
                for (const auto& part : paren)
                    QCOMPARE(part.codepoint, char32_t(0));
            }
            ++index;
        }
        // Without this check, a layout that went straight from the plain glyph to an assembly
        // would pass.
        QVERIFY(sawVariant);
    }

    void matrixColumnsAligned() {
        // Centred columns: a single "a" sits under the middle "a" of "aaa".
        const Formula m =
            layout(QStringLiteral("\\begin{matrix} a & b \\\\ aaa & bb \\end{matrix}"));
        auto as = glyphs(m, italic('a'));
        QCOMPARE(as.size(), std::size_t(4));
        // Sorted by row and then from left to right, index 0 is the single a of the first row and
        // 1 to 3 are the letters of aaa. Comparing y exactly works because the letters of a row
        // share one baseline value, which the checks below confirm.
        std::sort(as.begin(), as.end(),
                  [](auto& l, auto& r) { return l.y != r.y ? l.y < r.y : l.x < r.x; });
        QVERIFY(as[0].y < as[1].y);
        QCOMPARE(as[1].y, as[3].y);
        // Index 2 is the middle letter of aaa.
        QVERIFY(qAbs(as[0].x - as[2].x) < 1e-3);
        auto bs = glyphs(m, italic('b'));
        QCOMPARE(bs.size(), std::size_t(3));
        // as[3] is the rightmost a, so every b has to begin to the right of the start of the last
        // letter in the first column.
        QVERIFY(std::all_of(bs.begin(), bs.end(), [&](auto& b) { return b.x > as[3].x; }));

        // Left and right aligned columns from an array's column spec.
        const Formula a =
            layout(QStringLiteral("\\begin{array}{lr} a & b \\\\ aaa & bbb \\end{array}"));
        auto la = glyphs(a, italic('a'));
        auto lb = glyphs(a, italic('b'));
        std::sort(la.begin(), la.end(),
                  [](auto& l, auto& r) { return l.y != r.y ? l.y < r.y : l.x < r.x; });
        std::sort(lb.begin(), lb.end(),
                  [](auto& l, auto& r) { return l.y != r.y ? l.y < r.y : l.x < r.x; });
        QCOMPARE(la.size(), std::size_t(4));
        QCOMPARE(lb.size(), std::size_t(4));
        // Sorted as above, la[0] is the single a and la[1] the first letter of aaa, so equal
        // positions mean a common left edge.
        QVERIFY(qAbs(la[0].x - la[1].x) < 1e-3);           // left edges
        // lb[3] is the last letter of bbb. Both are the same glyph at the same size, so equal
        // origins also mean equal right edges.
        QVERIFY(qAbs(lb[0].x - lb[3].x) < 1e-3);           // right edges
        QVERIFY(lb[1].x > la[3].x + probe.advance(la[3])); // columns do not overlap

        // Aligned equations line up at the relation.
        const Formula al =
            layout(QStringLiteral("\\begin{aligned} a &= b + c \\\\ aaa + a &= d \\end{aligned}"));
        // The & stands directly before each =, so both signs begin their column and must share an
        // x, although the text to the left differs in width.
        const auto eq = glyphs(al, '=');
        QCOMPARE(eq.size(), std::size_t(2));
        QVERIFY(qAbs(eq[0].x - eq[1].x) < 1e-3);
        QVERIFY(eq[0].y < eq[1].y);
    }

    // The rows cover a flat radicand, two taller ones, and text style, which is switched on inside
    // the source by \textstyle.
    void radicalCoversRadicand_data() {
        QTest::addColumn<QString>("tex");
        QTest::newRow("sum") << QStringLiteral("\\sqrt{x+y}");
        QTest::newRow("fraction") << QStringLiteral("\\sqrt{\\frac{a}{b}}");
        QTest::newRow("tall") << QStringLiteral("\\sqrt{\\frac{\\frac{a}{b}}{\\frac{c}{d}}}");
        QTest::newRow("inline") << QStringLiteral("\\textstyle\\sqrt{x^2+1}");
    }
    // The items are split into the radical sign and its content, and then the sign, the overbar
    // and the ink of the content are compared with each other.
    void radicalCoversRadicand() {
        QFETCH(QString, tex);
        const Formula f = layout(tex);
        QVERIFY(!f.hasErrors());
        std::vector<DisplayItem> sign;
        std::vector<QRectF> radicand;
        for (const auto& it : f.items()) {
            if (it.kind != DisplayItem::Glyph)
                continue;
            // A tall radical may be assembled from parts with code point 0, so both values count
            // as the sign.
            if (it.codepoint == U'\u221A' || it.codepoint == 0)
                sign.push_back(it);
            else
                radicand.push_back(probe.ink(it));
        }
        const auto bars = rules(f);
        QVERIFY(!sign.empty());
        QVERIFY(!bars.empty());
        const QRectF overbar = bars.back().rect(); // the radical's rule comes last
        const QRectF r = unite(radicand);
        const QRectF s = inkOf(sign);
        QVERIFY(overbar.left() <= r.left() + 1e-3);
        QVERIFY(overbar.right() >= r.right() - 1e-3);
        // The text-style constant serves as the least gap in every row; the font has a separate
        // constant for display style.
        QVERIFY(overbar.bottom() <=
                r.top() - probe.constant(HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP, px) + 1e-3);
        QVERIFY(s.right() <= r.left() + 1e-3);
        // The sign may stop up to 2 px (0.1 * px) above the lowest ink of the radicand.
        QVERIFY(s.bottom() >= r.bottom() - 0.1 * px);
        // The top of the sign and the top of the bar have to meet within one pixel, or the joint
        // between them would show a step.
        QVERIFY(qAbs(s.top() - overbar.top()) < 0.05 * px);
    }

    void radicalDegree() {
        const Formula f = layout(QStringLiteral("\\sqrt[3]{x}"));
        const auto three = glyphs(f, '3');
        const auto sign = glyphs(f, U'\u221A');
        QCOMPARE(three.size(), std::size_t(1));
        QCOMPARE(sign.size(), std::size_t(1));
        QVERIFY(three[0].y < 0);                  // raised
        // The limit of 0.6 * 20 = 12 px separates the two sizes: ordinary script size would be 0.7
        // * 20 = 14 px and fail.
        QVERIFY(three[0].size < float(px * 0.6)); // scriptscript size
        QVERIFY(three[0].x < probe.ink(sign[0]).center().x());
    }

    // TeX measures these spaces in mu, 18 to the em, so at 20 px one mu is 1.11 px. Thin, medium
    // and thick space are 3, 4 and 5 mu, or 3.33, 4.44 and 5.56 px.
    void interAtomSpacing() {
        const double mu = px / 18;
        // The space between the end of one glyph's advance and the origin of the next, so the
        // glyph's own side bearings do not count as spacing. It takes the first occurrence of each
        // character, so the formulas use each one once, and at() throws if a glyph is absent.
        auto gapAfter = [&](const Formula& f, char32_t left, char32_t right) {
            const auto l = glyphs(f, left);
            const auto r = glyphs(f, right);
            return r.at(0).x - (l.at(0).x + probe.advance(l.at(0)));
        };
        // Binary: medium space on both sides; relation: thick space.
        const Formula bin = layout(QStringLiteral("1+2"));
        QVERIFY(qAbs(gapAfter(bin, '1', '+') - 4 * mu) < 1e-3);
        QVERIFY(qAbs(gapAfter(bin, '+', '2') - 4 * mu) < 1e-3);
        const Formula rel = layout(QStringLiteral("1=2"));
        QVERIFY(qAbs(gapAfter(rel, '1', '=') - 5 * mu) < 1e-3);
        // A leading minus is unary: no space.
        const Formula unary = layout(QStringLiteral("-1"));
        // The hyphen in the source is drawn as the minus sign U+2212, so that is the character to
        // look for.
        QVERIFY(qAbs(gapAfter(unary, U'\u2212', '1')) < 1e-3);
        // Punctuation: thin space after, none before.
        const Formula punct = layout(QStringLiteral("1,2"));
        QVERIFY(qAbs(gapAfter(punct, '1', ',')) < 1e-3);
        QVERIFY(qAbs(gapAfter(punct, ',', '2') - 3 * mu) < 1e-3);
        // In script style the medium and thick spaces vanish.
        const Formula script = layout(QStringLiteral("x^{1+2}"));
        QVERIFY(qAbs(gapAfter(script, '1', '+')) < 1e-3);
        // Explicit spaces.
        const Formula quad = layout(QStringLiteral("1\\quad 2"));
        // A \quad is one em, 18 mu, and the two digits add no space of their own.
        QVERIFY(qAbs(gapAfter(quad, '1', '2') - px) < 1e-3);
    }

    // A stretched accent is checked by comparing a narrow base with a wide one, a brace by
    // comparing its ends with the first and last letter it covers.
    void stretchyAccentsAndBraces() {
        const Formula narrow = layout(QStringLiteral("\\widehat{x}"));
        const Formula wide = layout(QStringLiteral("\\widehat{xxxxx}"));
        const auto hatN = glyphs(narrow, U'\u0302');
        const auto hatW = glyphs(wide, U'\u0302');
        QCOMPARE(hatN.size(), std::size_t(1));
        QCOMPARE(hatW.size(), std::size_t(1));
        // The base is five times as wide, but the hat only has to more than double, since accents
        // come in a limited set of widths.
        QVERIFY(probe.ink(hatW[0]).width() > 2 * probe.ink(hatN[0]).width());
        QVERIFY(probe.ink(hatW[0]).bottom() <= probe.ink(glyphs(wide, italic('x'))[0]).top());

        // \underbrace spans its base; its label goes below it.
        const Formula ub = layout(QStringLiteral("\\underbrace{a+b+c+d}_{n}"));
        QVERIFY(!ub.hasErrors());
        std::vector<DisplayItem> brace;
        // The brace may be one glyph or an assembly whose parts have code point 0. Nothing else in
        // this formula is stretched, so all such parts belong to it.
        for (const auto& it : ub.items())
            if (it.kind == DisplayItem::Glyph && (it.codepoint == U'\u23DF' || it.codepoint == 0))
                brace.push_back(it);
        QVERIFY(!brace.empty());
        const QRectF b = inkOf(brace);
        const QRectF first = probe.ink(glyphs(ub, italic('a'))[0]);
        const QRectF last = probe.ink(glyphs(ub, italic('d'))[0]);
        // Either end of the brace may fall 2 px short of the letters.
        QVERIFY(b.left() <= first.left() + 0.1 * px);
        QVERIFY(b.right() >= last.right() - 0.1 * px);
        QVERIFY(b.top() >= last.bottom());
        const QRectF label = probe.ink(glyphs(ub, italic('n'))[0]);
        QVERIFY(label.top() > b.bottom());
    }

    // Element symbols are looked up as plain 'H' or 'O' rather than through italic(), so finding
    // them at all shows that they are upright.
    void chemistry() {
        // \ce: upright element symbols, counts as subscripts, leading coefficient at full size.
        const Formula water = layout(QStringLiteral("\\ce{2H2O}"));
        QVERIFY(!water.hasErrors());
        const auto h = glyphs(water, 'H');
        const auto o = glyphs(water, 'O');
        const auto twos = glyphs(water, '2');
        QCOMPARE(h.size(), std::size_t(1));
        QCOMPARE(o.size(), std::size_t(1));
        QCOMPARE(twos.size(), std::size_t(2));
        // The items follow the reading order: the first 2 is the coefficient, the second the count
        // after H. Size and height tell them apart, 20 px on the baseline against 14 px below it.
        QCOMPARE(twos[0].size, float(px)); // coefficient
        QCOMPARE(twos[0].y, 0.0f);
        QCOMPARE(twos[1].size, float(px * 0.7)); // count
        QVERIFY(twos[1].y > 0);                  // below the baseline
        QVERIFY(twos[1].x > h[0].x && twos[1].x < o[0].x);

        // Count and charge stacked on the same atom.
        const Formula sulfate = layout(QStringLiteral("\\ce{SO4^2-}"));
        const auto four = glyphs(sulfate, '4');
        const auto two = glyphs(sulfate, '2');
        const auto minus = glyphs(sulfate, U'\u2212');
        QCOMPARE(four.size(), std::size_t(1));
        QCOMPARE(two.size(), std::size_t(1));
        QCOMPARE(minus.size(), std::size_t(1));
        // An equal x means that the charge stands directly above the count instead of after it.
        QVERIFY(qAbs(four[0].x - two[0].x) < 1e-3);
        QVERIFY(four[0].y > 0 && two[0].y < 0);

        // Charges without ^, reaction arrows, states and marks.
        const Formula reaction = layout(QStringLiteral("\\ce{Ag+ + Cl- -> AgCl(s) v}"));
        QVERIFY(!reaction.hasErrors());
        const auto plus = glyphs(reaction, '+');
        QCOMPARE(plus.size(), std::size_t(2));
        // The same character has two roles here. The + attached to Ag is a charge, while the one
        // with spaces around it is an operator and stays on the baseline.
        QVERIFY(plus[0].y < 0 && plus[0].size < float(px)); // charge: raised, smaller
        QCOMPARE(plus[1].y, 0.0f);                          // operator between species
        std::vector<DisplayItem> arrow;
        for (const auto& it : reaction.items())
            if (it.kind == DisplayItem::Glyph && (it.codepoint == U'\u2192' || it.codepoint == 0))
                arrow.push_back(it);
        QVERIFY(!arrow.empty());
        const auto cls = glyphs(reaction, 'C');
        QCOMPARE(cls.size(), std::size_t(2));
        // The two upright C's come from Cl before the arrow and AgCl after it, so the arrow has to
        // lie between them.
        QVERIFY(arrow.front().x > cls[0].x && arrow.back().x < cls[1].x);
        QCOMPARE(glyphs(reaction, 's').size(), std::size_t(1));
        // A v standing alone after a species becomes a down arrow; in the next check a lone ^
        // becomes an up arrow, and after it a * between formulas a centred dot.
        QCOMPARE(glyphs(reaction, U'\u2193').size(), std::size_t(1));
        QCOMPARE(glyphs(layout(QStringLiteral("\\ce{CO2 ^}")), U'\u2191').size(), std::size_t(1));
        QCOMPARE(glyphs(layout(QStringLiteral("\\ce{CuSO4*5H2O}")), U'\u22C5').size(),
                 std::size_t(1));
        const Formula equilibrium = layout(QStringLiteral("\\ce{N2 + 3H2 <=> 2NH3}"));
        // The equilibrium sign may be one glyph or be built from parts with code point 0; either
        // is accepted.
        QVERIFY(glyphs(equilibrium, U'\u21CC').size() + glyphs(equilibrium, 0).size() > 0);

        // \pu: number, thin space, unit with a raised negative exponent.
        const Formula unit = layout(QStringLiteral("\\pu{8.314 J mol-1}"));
        QVERIFY(!unit.hasErrors());
        const auto j = glyphs(unit, 'J');
        const auto one = glyphs(unit, '1');
        QCOMPARE(j.size(), std::size_t(1));
        QVERIFY(!one.empty());
        // The number 8.314 contains a 1 as well, so the last one found is the exponent of mol.
        QVERIFY(one.back().y < 0 && one.back().size < float(px));
        QCOMPARE(glyphs(unit, U'\u2212').size(), std::size_t(1));
    }

    // Font 0 is the math font and higher numbers are fallbacks. Within one \text, each character
    // takes its own font: the Chinese one a fallback, the Latin letter still the math font.
    void textUsesFallbackForCjk() {
        const Formula f = layout(QString::fromUtf8("\\text{速度 v}"));
        QVERIFY(!f.hasErrors());
        const auto cjk = glyphs(f, U'\u901F');
        QCOMPARE(cjk.size(), std::size_t(1));
        QVERIFY(cjk[0].font > 0); // not in the math font
        const auto v = glyphs(f, 'v');
        QCOMPARE(v.size(), std::size_t(1)); // text letters stay upright
        QCOMPARE(v[0].font, std::uint8_t(0));
        QVERIFY(v[0].x > cjk[0].x);
    }

    // The text of each equation number with its baseline, from the top down.
    static std::vector<std::pair<QString, double>> numbers(const Formula& f) {
        // Each ( starts an entry, and the digits and capitals after it are collected up to the ),
        // which is kept: (12) gives "12)". The closing parenthesis marks an entry as complete, so
        // later characters are not added to it. Any ( counts as the start of a number, so formulas
        // passed in here must not contain other parentheses, and lower-case tags would lose their
        // letters.
        std::vector<std::pair<QString, double>> out;
        for (const auto& it : f.items()) {
            if (it.kind != DisplayItem::Glyph)
                continue;
            const char32_t c = it.codepoint;
            if (c == '(') {
                out.push_back({QString(), it.y});
            } else if (!out.empty() && !out.back().first.endsWith(')') &&
                       (c == ')' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) {
                out.back().first += QChar(char16_t(c));
            }
        }
        return out;
    }

    // The expected texts lack the opening parenthesis, because numbers() leaves it out.
    void equationNumbers_data() {
        QTest::addColumn<QString>("tex");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("align* tags per row")
            << "\\begin{align*} a &= b \\tag{1} \\\\ c &= d \\tag{2} \\end{align*}"
            << QStringList{"1)", "2)"};
        // The row with \notag uses up no number, so the third row gets 2, not 3.
        QTest::newRow("align numbers rows")
            << "\\begin{align} a &= b \\\\ c &= d \\notag \\\\ e &= f \\end{align}"
            << QStringList{"1)", "2)"};
        // A row with its own tag does not advance the counter either: the numbers run 1, A, then 2
        // for the last row.
        QTest::newRow("gather with own tag")
            << "\\begin{gather} a \\\\ b \\tag{A} \\\\ c \\nonumber \\\\ d \\end{gather}"
            << QStringList{"1)", "A)", "2)"};
        // The split has two rows, but the equation around it is numbered once.
        QTest::newRow("equation around split")
            << "\\begin{equation}\\begin{split} a &= b \\\\ &= c \\end{split}\\end{equation}"
            << QStringList{"1)"};
        QTest::newRow("alignat") << "\\begin{alignat}{2} a &= b & c &= d \\end{alignat}"
                                 << QStringList{"1)"};
        QTest::newRow("multline, on its last row")
            << "\\begin{multline} a + b \\\\ + c \\end{multline}" << QStringList{"1)"};
        QTest::newRow("starred forms stay unnumbered")
            << "\\begin{align*} a &= b \\\\ c &= d \\end{align*} \\begin{equation*} e "
               "\\end{equation*}"
            << QStringList{};
        QTest::newRow("trailing line break adds no number")
            << "\\begin{gather} a \\\\ b \\\\ \\end{gather}" << QStringList{"1)", "2)"};
    }
    void equationNumbers() {
        QFETCH(QString, tex);
        QFETCH(QStringList, expected);
        const Formula f = layout(tex);
        QVERIFY2(!f.hasErrors(), qPrintable(f.errors().join("; ")));
        const auto found = numbers(f);
        QStringList texts;
        for (const auto& n : found)
            texts << n.first;
        // Comparing the whole list checks the count and the order along with the texts, and an
        // unnumbered formula has to give an empty list.
        QCOMPARE(texts, expected);
        // Right-aligned in one column after the equations, one row after another.
        for (std::size_t i = 1; i < found.size(); ++i)
            QVERIFY(found[i].second > found[i - 1].second);
    }

    // The first row holds a fraction and is taller than the second, so a tag placed by the row's
    // top or bottom edge instead of its baseline would be off.
    void tagsSitOnTheirRows() {
        const Formula f = layout(QStringLiteral(
            "\\begin{align*} a &= \\frac{1}{2} \\tag{1} \\\\ b &= c \\tag{22} \\end{align*}"));
        QVERIFY(!f.hasErrors());
        const auto tags = numbers(f);
        QCOMPARE(tags.size(), std::size_t(2));
        // Each tag is centred on its row: the first one on the fraction's row, next to its bar.
        const auto bars = rules(f);
        QCOMPARE(bars.size(), std::size_t(1));
        const auto open = glyphs(f, '(');
        QCOMPARE(open.size(), std::size_t(2));
        const QRectF firstTag = probe.ink(open[0]);
        // The parenthesis and the fraction bar are both centred on the math axis, so their centres
        // may differ by 3 px at most.
        QVERIFY(qAbs(firstTag.center().y() - bars[0].rect().center().y()) < 0.15 * px);
        const auto b = glyphs(f, italic('b'));
        QCOMPARE(b.size(), std::size_t(1));
        // Here the origins are compared, which is the baseline of the tag against the baseline of
        // its row.
        QVERIFY(qAbs(open[1].y - b[0].y) < 0.1 * px);
        // Right-aligned: both closing parentheses end at the same place, after the equations.
        const auto close = glyphs(f, ')');
        QCOMPARE(close.size(), std::size_t(2));
        // The tags (1) and (22) differ in width, so equal closing parentheses show alignment at
        // the right edge; left-aligned ones would end one digit apart.
        QVERIFY(qAbs(close[0].x - close[1].x) < 1e-3);
        QVERIFY(open[1].x > b[0].x + 2 * px);
        // A one-line formula keeps its tag beside it.
        const Formula single = layout(QStringLiteral("x = 1 \\tag{hi}"));
        QVERIFY(!single.hasErrors());
        QCOMPARE(glyphs(single, 'h').size(), std::size_t(1));
        // A second tag on one line is an error; the first one stays.
        const Formula twice = layout(QStringLiteral("x \\tag{1} \\tag{2}"));
        QVERIFY(twice.hasErrors());
    }

    // firstEquationNumber is the number the first automatically numbered row gets. A document has
    // to carry it on from formula to formula, and the cache has to respect it.
    void numberingContinuesFromOptions() {
        texmath::Options o;
        o.firstEquationNumber = 7;
        const Formula f =
            Formula::layout(QStringLiteral("\\begin{align} a &= b \\\\ c &= d \\end{align}"), o);
        // This counts the automatic numbers a formula used. Starting from 7 it used 7 and 8, so 7
        // + 2 = 9 is the next free one. A \tag does not count, as the check further down shows.
        QCOMPARE(f.equationNumbers(), 2);
        QStringList texts;
        for (const auto& n : numbers(f))
            texts << n.first;
        QCOMPARE(texts, (QStringList{"7)", "8)"}));
        QCOMPARE(layout(QStringLiteral("a \\tag{3}")).equationNumbers(), 0);
        // The cache tells formulas numbered from different places apart.
        texmath::FormulaCache cache(4);
        const Formula first = cache.get(QStringLiteral("\\begin{equation} x \\end{equation}"), o);
        o.firstEquationNumber = 1;
        const Formula second = cache.get(QStringLiteral("\\begin{equation} x \\end{equation}"), o);
        // The same source with different first numbers needs two entries. With the source alone as
        // the key, the second call would return the formula that says (7).
        QCOMPARE(cache.size(), std::size_t(2));
        QCOMPARE(glyphs(first, '7').size(), std::size_t(1));
        QCOMPARE(glyphs(second, '1').size(), std::size_t(1));
        // A formula without automatic numbers has one entry wherever it stands.
        for (const int n : {1, 5, 9}) {
            // The loop asks for the same tagged formula with three different first numbers. Its
            // output does not depend on them, so together they add a single entry, 2 + 1 = 3.
            o.firstEquationNumber = n;
            cache.get(QStringLiteral("x \\tag{A}"), o);
        }
        QCOMPARE(cache.size(), std::size_t(3));
        QCOMPARE(cache.get(QStringLiteral("x \\tag{A}"), o).equationNumbers(), 0);
        // Asking again must find the stored entry and leave the size as it was.
        QCOMPARE(cache.size(), std::size_t(3));
    }

    // The equation numbers of a numbered environment that is the whole formula form a
    // column at its right end, which draw() can move to the right edge of a line.
    void numbersColumn_data() {
        QTest::addColumn<QString>("tex");
        QTest::addColumn<int>("count"); // numbers in the column; 0: no column
        QTest::newRow("align") << "\\begin{align} a &= b \\\\ c &= d \\end{align}" << 2;
        QTest::newRow("equation") << "\\begin{equation} x = 1 \\end{equation}" << 1;
        QTest::newRow("one line with \\tag") << "x = 1 \\tag{A}" << 1;
        QTest::newRow("lines with \\tag") << "a \\tag{1} \\\\ b" << 1;
        QTest::newRow("nothing numbered") << "\\begin{align*} a &= b \\end{align*}" << 0;
        // The environment is only part of the formula here, so its number must not be treated as a
        // column that can move away from it.
        QTest::newRow("environment inside the formula")
            << "x + \\begin{equation} y \\end{equation} + z" << 0;
    }
    // The column is checked three ways: through the marks on the items, through the reported
    // widths, and by drawing the formula twice and comparing the pixels.
    void numbersColumn() {
        QFETCH(QString, tex);
        QFETCH(int, count);
        const bool column = count > 0;
        const Formula f = layout(tex, Style::Display, px);
        QVERIFY2(!f.hasErrors(), qPrintable(f.errors().join("; ")));
        bool marked = false;
        for (const auto& it : f.items())
            marked = marked || it.number;
        QCOMPARE(marked, column);
        QCOMPARE(f.numbersWidth() > 0, column);
        if (!column) {
            // Without a column the body is the whole formula, and the remaining checks do not
            // apply.
            QCOMPARE(f.bodyWidth(), f.width());
            return;
        }
        // The total width is made up of the body, a gap of two em (40 px) and the column.
        QVERIFY(qAbs(f.bodyWidth() + 2 * px + f.numbersWidth() - f.width()) < 0.5);
        QCOMPARE(f.numbersCount(), count);
        const QRectF numbersInk = f.numbersInk();
        QVERIFY(numbersInk.left() >= f.bodyWidth() + 2 * px - 1);
        QVERIFY(numbersInk.right() <= f.width() + 1e-3);
        QVERIFY(numbersInk.height() > 0.5 * px);
        // Marked items lie in the column, the others before it.
        for (const auto& it : f.items()) {
            if (it.number)
                QVERIFY(it.x >= f.bodyWidth() + 2 * px - 1e-3);
            else
                QVERIFY(it.x < f.bodyWidth());
        }
        // Drawn with the numbers' right end elsewhere, only the numbers move.
        const int width = int(f.width() + 8 * px);
        // Two spare pixels above and two below, matching the baseline at ascent + 2 in the draw
        // calls. The image is also 8 em wider than the formula, so that the numbers have somewhere
        // to move.
        const int height = int(f.height() + 4);
        // Draws the formula and tells for each pixel column whether it holds any ink, meaning a
        // grey value below 160 on white, so faint antialiased edges are ignored. A negative
        // argument chooses the draw() call without a right edge, which leaves the numbers in their
        // natural place.
        auto inkColumns = [&](qreal numbersRight) {
            QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            if (numbersRight < 0)
                f.draw(&painter, QPointF(0, f.ascent() + 2));
            else
                f.draw(&painter, QPointF(0, f.ascent() + 2), numbersRight);
            // Painting has to be finished before the pixels are read.
            painter.end();
            std::vector<bool> inked(size_t(width), false);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (qGray(image.pixel(x, y)) < 160)
                        inked[size_t(x)] = true;
            return inked;
        };
        const auto natural = inkColumns(-1);
        const auto moved = inkColumns(width - 2);
        // One em past the body, halfway through the two-em gap, so the border touches neither the
        // equations nor the numbers in their natural place.
        const int bodyEnd = int(f.bodyWidth() + px);
        // Up to the border both drawings must agree column by column: moving the numbers leaves
        // the equations untouched.
        for (int x = 0; x < bodyEnd; ++x)
            QCOMPARE(moved[size_t(x)], natural[size_t(x)]);
        int last = -1;
        for (int x = 0; x < width; ++x)
            if (moved[size_t(x)])
                last = x;
        // The right end was set to width - 2. The ink may stop up to 4 px before it, because the
        // closing parenthesis has some blank space at its side, but must not go past it.
        QVERIFY2(last >= width - 6 && last <= width - 2, qPrintable(QString::number(last)));
        // The numbers moved by nearly 8 em, more than their own width, so their former place must
        // now be blank.
        for (int x = bodyEnd; x < int(f.width()) - 1; ++x)
            QVERIFY2(!moved[size_t(x)], "nothing left where the numbers were");
    }

    // Macros with an optional first argument: each formula lays out as its expansion.
    void optionalMacroArguments_data() {
        // The expansions have braces around each argument, because a substituted argument acts as
        // a group. Without them, the spacing around operators or punctuation could differ from the
        // macro's result.
        QTest::addColumn<QString>("tex");
        QTest::addColumn<QString>("expanded");
        const QString def = QStringLiteral("\\newcommand{\\pair}[2][n]{(#1, #2)} ");
        QTest::newRow("default") << def + "\\pair{x}"
                                 << "({n}, {x})";
        QTest::newRow("given") << def + "\\pair[k]{x}"
                               << "({k}, {x})";
        QTest::newRow("given after a space") << def + "\\pair [k] {x}"
                                             << "({k}, {x})";
        // A ] inside braces does not end the optional argument. The doubled braces in the
        // expansion are the group from substitution plus the pair written in the source.
        QTest::newRow("bracket inside braces") << def + "\\pair[{a]b}]{x}"
                                               << "({{a]b}}, {x})";
        // The first \myv is followed by another command and not by a bracket, so it takes its
        // default 0; the second one takes the given 1.
        QTest::newRow("renewcommand, no braces")
            << "\\renewcommand\\myv[1][0]{v_{#1}} \\myv \\myv[1]"
            << "v_{{0}} v_{{1}}";
        QTest::newRow("providecommand, several arguments")
            << "\\providecommand{\\myf}[3][a]{#1 #2 #3} \\myf{b}{c} \\myf[x]{b}{c}"
            << "{a} {b} {c} {x} {b} {c}";
        // \providecommand must leave both kinds of existing names alone: the user's own \myg and
        // the built-in \alpha.
        QTest::newRow("providecommand keeps what exists")
            << "\\newcommand{\\myg}{a} \\providecommand{\\myg}{b} \\myg "
               "\\providecommand{\\alpha}{b} "
               "\\alpha"
            << "a \\alpha";
    }
    void optionalMacroArguments() {
        QFETCH(QString, tex);
        QFETCH(QString, expanded);
        const Formula f = layout(tex);
        const Formula e = layout(expanded);
        QVERIFY2(!f.hasErrors(), qPrintable(f.errors().join("; ")));
        // Equal lengths are checked first, because the loop uses one index for both lists. Then
        // each item must have the same glyph at the same place.
        QCOMPARE(f.items().size(), e.items().size());
        for (std::size_t i = 0; i < f.items().size(); ++i) {
            QCOMPARE(f.items()[i].glyph, e.items()[i].glyph);
            QVERIFY(qAbs(f.items()[i].x - e.items()[i].x) < 1e-3);
            QVERIFY(qAbs(f.items()[i].y - e.items()[i].y) < 1e-3);
        }
    }

    // \arraystretch set before an array scales the struts of its rows.
    void arrayStretch_data() {
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("set");
        QTest::addColumn<double>("factor");
        // The value goes between \begin{ and }, so "array}{c" becomes \begin{array}{c} and brings
        // its column specification along. The test cuts the name off at the first } for the \end.
        QTest::newRow("array") << "array}{c"
                               << "\\renewcommand{\\arraystretch}{1.5}" << 1.5;
        QTest::newRow("pmatrix, \\def") << "pmatrix"
                                        << "\\def\\arraystretch{2}" << 2.0;
        QTest::newRow("aligned") << "aligned"
                                 << "\\renewcommand\\arraystretch{1.5}" << 1.5;
        QTest::newRow("gathered") << "gathered"
                                  << "\\renewcommand\\arraystretch{1.25}" << 1.25;
        QTest::newRow("cases keeps its own") << "cases"
                                             << "\\def\\arraystretch{2}" << 1.0;
        QTest::newRow("smallmatrix keeps its own") << "smallmatrix"
                                                   << "\\def\\arraystretch{2}" << 1.0;
        // A \providecommand must not override the existing default stretch, so the rows keep their
        // normal distance.
        QTest::newRow("providecommand does not set it")
            << "matrix"
            << "\\providecommand{\\arraystretch}{2}" << 1.0;
        // A value that is no number leaves the factor at 1. The last check of the test also
        // requires that it is not reported as an error.
        QTest::newRow("not a number") << "matrix"
                                      << "\\def\\arraystretch{x}" << 1.0;
    }
    // The same two-row body is laid out with and without the setting, and the growth of the
    // distance between the baselines is compared with the factor.
    void arrayStretch() {
        QFETCH(QString, env);
        QFETCH(QString, set);
        QFETCH(double, factor);
        const QString name = env.section(u'}', 0, 0);
        const QString body = QStringLiteral("\\begin{%1} a \\\\ b \\end{%2}").arg(env, name);
        // The distance between the baselines of the two rows, or -1 if the formula does not show
        // exactly one a and one b. The check that plain is positive catches that case.
        auto step = [&](const QString& tex) {
            const Formula f = layout(tex);
            const auto a = glyphs(f, italic('a'));
            const auto b = glyphs(f, italic('b'));
            return a.size() == 1 && b.size() == 1 ? double(b[0].y - a[0].y) : -1.0;
        };
        const double plain = step(body);
        const double stretched = step(set + body);
        QVERIFY(plain > 0);
        // Rows no taller than the strut: their baselines step by the strut's height and depth
        // (1.2 em, smaller in smallmatrix), the part that \arraystretch scales.
        const double strut = name == "smallmatrix" ? 0 : 1.2 * px * (name == "cases" ? 1.2 : 1);
        QVERIFY2(qAbs(stretched - plain - (factor - 1) * strut) < 0.01 * px,
                 qPrintable(QStringLiteral("%1 -> %2").arg(plain).arg(stretched)));
        QVERIFY(!layout(set + body).hasErrors());
    }

    // Horizontal gaps between the three dots of an ellipsis, in em.
    std::vector<double> dotGaps(const Formula& f, char32_t dot) const {
        // The centres of the ink are sorted and their differences divided by px, so n dots give n
        // - 1 gaps. The formula may hold only one ellipsis of this kind, or the distance between
        // two of them would be counted too.
        std::vector<double> xs;
        for (const auto& it : glyphs(f, dot))
            xs.push_back(probe.ink(it).center().x());
        std::sort(xs.begin(), xs.end());
        std::vector<double> gaps;
        for (std::size_t i = 1; i < xs.size(); ++i)
            gaps.push_back((xs[i] - xs[i - 1]) / px);
        return gaps;
    }

    // \dots chooses its height by what follows: centred before an operator, a relation or an
    // integral, low before a comma or at the end. \ldots and \cdots must keep theirs, so they
    // stand among neighbours that would make \dots choose the other one.
    void dotsSpacedAsTex_data() {
        QTest::addColumn<QString>("tex");
        QTest::addColumn<bool>("centred");
        QTest::newRow("\\dots between +") << "a_1 + \\dots + a_n" << true;
        QTest::newRow("\\dots before =") << "x \\dots = y" << true;
        QTest::newRow("\\dots before \\int") << "\\int \\dots \\int f" << true;
        QTest::newRow("\\dots in a list") << "1, 2, \\dots, n" << false;
        QTest::newRow("\\dots at the end") << "x_1 x_2 \\dots" << false;
        QTest::newRow("\\ldots") << "a + \\ldots + b" << false;
        QTest::newRow("\\cdots") << "a , \\cdots , b" << true;
    }
    void dotsSpacedAsTex() {
        QFETCH(QString, tex);
        QFETCH(bool, centred);
        const Formula f = layout(tex);
        QVERIFY(!f.hasErrors());
        // Centred dots are drawn as U+22C5 and low ones as full stops, so looking for the wrong
        // kind finds nothing and the count below fails.
        const char32_t dot = centred ? U'\u22C5' : U'.';
        const auto gaps = dotGaps(f, dot);
        QCOMPARE(gaps.size(), std::size_t(2));
        // Three dots with a thin space after each of the first two: 0.278 em + 3 mu apart.
        for (double g : gaps)
            QVERIFY2(qAbs(g - (0.278 + 3.0 / 18)) < 0.01, qPrintable(QString::number(g)));
        if (centred) {
            const double axis = probe.constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, px);
            QVERIFY(qAbs(probe.ink(glyphs(f, dot)[0]).center().y() + axis) < 0.05 * px);
        }
        // An inner atom: a thin space from an ordinary atom on either side.
        const Formula inner = layout(QStringLiteral("x\\cdots y"));
        const auto x = glyphs(inner, italic('x'));
        const auto dots = glyphs(inner, U'\u22C5');
        QCOMPARE(dots.size(), std::size_t(3));
        // The thin space is 3.33 px at this size; the limit of 0.16 * 20 = 3.2 px leaves a little
        // room for rounding.
        QVERIFY(dots[0].x - (x[0].x + probe.advance(x[0])) > 0.16 * px);
    }

    void verticalDotsGrowTheirRow() {
        const Formula f = layout(QStringLiteral(
            "\\begin{pmatrix} a_{11} & \\cdots & a_{1n} \\\\ \\vdots & \\ddots & \\vdots \\\\ "
            "a_{m1} & \\cdots & a_{mn} \\end{pmatrix}"));
        QVERIFY(!f.hasErrors());
        const auto low = glyphs(f, U'.');
        // Three ellipses of three dots each. The \cdots in the outer rows do not count, because
        // they use the centred dot.
        QCOMPARE(low.size(), std::size_t(9)); // \vdots, \ddots, \vdots
        std::vector<double> ys;
        for (const auto& it : low)
            ys.push_back(it.y);
        // All nine dots belong to the middle row, so the distance from the highest to the lowest
        // is two steps of 0.4 em, or 0.8 em.
        std::sort(ys.begin(), ys.end());
        // Plain TeX stacks the dots 0.4 em apart.
        QVERIFY(qAbs((ys.back() - ys.front()) / px - 0.8) < 0.01);
        // The middle row is 1.5 em tall, more than a row of letters.
        const Formula plain = layout(QStringLiteral(
            "\\begin{pmatrix} a_{11} & \\cdots & a_{1n} \\\\ x & x & x \\\\ a_{m1} & \\cdots & "
            "a_{mn} \\end{pmatrix}"));
        // The two matrices differ only in their middle row, so the difference in height is what
        // the dots add: at least 8 px here.
        QVERIFY(f.height() > plain.height() + 0.4 * px);
        // The parentheses reach below the last row's subscripts.
        std::vector<QRectF> parens;
        for (const auto& it : f.items())
            if (it.kind == DisplayItem::Glyph &&
                (it.codepoint == 0 || it.codepoint == '(' || it.codepoint == ')'))
                parens.push_back(probe.ink(it));
        const QRectF delims = unite(parens);
        std::vector<QRectF> subs;
        // Code points from U+1D44E on are the small math italic letters, and a size below px
        // limits them to the subscripts.
        for (const auto& it : f.items())
            if (it.kind == DisplayItem::Glyph && it.codepoint >= 0x1D44E && it.size < px)
                subs.push_back(probe.ink(it));
        QVERIFY(delims.bottom() >= unite(subs).bottom());
        // At the top the parentheses must reach at least as high as anything else in the formula.
        QVERIFY(delims.top() <= inkOf(f.items()).top() + 1e-3);
    }

    void chemistryArrowsAndUnits() {
        // <=>> and <<=> draw two harpoons of different lengths, the longer one the way
        // the equilibrium lies.
        auto harpoonWidths = [this](const QString& tex) {
            const Formula f = layout(tex);
            std::vector<QRectF> top, bottom;
            // The pieces of the upper harpoon lie above the axis, the lower one's below.
            const double axis = -probe.constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, px);
            // Each harpoon may be a single glyph, U+21C0 for the upper and U+21BD for the lower,
            // or parts with code point 0. The parts do not say which harpoon they belong to, so
            // they are sorted by their position relative to the axis.
            for (const auto& it : f.items()) {
                if (it.kind != DisplayItem::Glyph)
                    continue;
                const char32_t c = it.codepoint;
                if (c != 0 && c != U'\u21C0' && c != U'\u21BD')
                    continue;
                const QRectF r = probe.ink(it);
                (r.center().y() < axis ? top : bottom).push_back(r);
            }
            // The first width belongs to the upper harpoon, which points right, the second to the
            // lower one, which points left.
            return std::make_pair(unite(top).width(), unite(bottom).width());
        };
        const auto right = harpoonWidths(QStringLiteral("\\ce{A <=>> B}"));
        // The longer harpoon has to exceed the other by 30%, so a small difference from rounding
        // does not count.
        QVERIFY2(right.first > right.second * 1.3, "rightward harpoon longer");
        const auto left = harpoonWidths(QStringLiteral("\\ce{A <<=> B}"));
        QVERIFY2(left.second > left.first * 1.3, "leftward harpoon longer");
        // <=> with labels above and below.
        const Formula labelled = layout(QStringLiteral("\\ce{A <=>[\\Delta][cat] B}"));
        QVERIFY(!labelled.hasErrors());
        // One character from each label: the upright Delta from the one above and the c of cat
        // from the one below.
        QCOMPARE(glyphs(labelled, U'\u0394').size(), std::size_t(1));
        QCOMPARE(glyphs(labelled, 'c').size(), std::size_t(1));
        // <-> is one double-headed arrow, <--> a pair of arrows.
        QVERIFY(!layout(QStringLiteral("\\ce{A <-> B}")).hasErrors());
        QVERIFY(!layout(QStringLiteral("\\ce{A <--> B}")).hasErrors());
        // Scientific notation in \pu takes a centred dot, not a cross.
        const Formula unit = layout(QStringLiteral("\\pu{1.5e-3 mol}"));
        QCOMPARE(glyphs(unit, U'\u22C5').size(), std::size_t(1));
        QCOMPARE(glyphs(unit, U'\u00D7').size(), std::size_t(0));
        // A coefficient stands a thin space (3 mu) before its species.
        const Formula coeff = layout(QStringLiteral("\\ce{2H2}"));
        const auto two = glyphs(coeff, '2');
        const auto h = glyphs(coeff, 'H');
        QCOMPARE(h.size(), std::size_t(1));
        QVERIFY(two.size() >= 1);
        const double gap = h[0].x - (two[0].x + probe.advance(two[0]));
        // The gap starts at the end of the 2's advance: 3/18 * 20 = 3.33 px, give or take 0.2 px.
        QVERIFY(qAbs(gap - 3.0 / 18 * px) < 0.01 * px);
    }

    void sizesRulesLapsAndScript() {
        // \Large scales the rest of the group by 1.44, \tiny by a half.
        const Formula f = layout(QStringLiteral("a {\\Large b} {\\tiny c} d"));
        // 20 * 1.44 = 28.8 px and 20 * 0.5 = 10 px. The d after both groups must be back at 20 px,
        // which shows that a size change ends with its group. The expected values are cast to
        // float because the items store their size in that type.
        QCOMPARE(glyphs(f, italic('b'))[0].size, float(px * 1.44));
        QCOMPARE(glyphs(f, italic('c'))[0].size, float(px * 0.5));
        QCOMPARE(glyphs(f, italic('d'))[0].size, float(px));
        // \rule[raise]{width}{height}.
        const auto r = rules(layout(QStringLiteral("\\rule[0.5em]{2em}{1em}")));
        QCOMPARE(r.size(), std::size_t(1));
        QVERIFY(qAbs(r[0].w - 2 * px) < 1e-3 && qAbs(r[0].h - px) < 1e-3);
        // y is the top edge of the rule: raised by half an em and one em tall, it starts 1.5 em,
        // or 30 px, above the baseline.
        QVERIFY(qAbs(r[0].y + 1.5 * px) < 1e-3);
        // Laps take no room.
        const Formula lap = layout(QStringLiteral("\\mathrlap{xyz}a"));
        // The a starts at the same place as the x, as though the lapped text had no width.
        QVERIFY(qAbs(glyphs(lap, italic('a'))[0].x - glyphs(lap, italic('x'))[0].x) < 1e-3);
        // \mathchoice follows the style.
        QCOMPARE(glyphs(layout(QStringLiteral("\\mathchoice{D}{T}{S}{s}")), italic('D')).size(),
                 std::size_t(1));
        QCOMPARE(
            glyphs(layout(QStringLiteral("\\mathchoice{D}{T}{S}{s}"), Style::Inline), italic('T'))
                .size(),
            std::size_t(1));
        // Accents in text are precomposed characters.
        QCOMPARE(glyphs(layout(QStringLiteral("\\text{\\'e\\\"{o}}")), U'\u00E9').size(),
                 std::size_t(1));
        // \mathscr draws roundhand letters from a font of their own, \mathcal the math font's.
        const Formula scr = layout(QStringLiteral("\\mathscr{L}\\mathcal{L}"));
        const auto letters = glyphs(scr, U'\u2112');
        // Both commands give the same character, U+2112, so the code point cannot tell them apart
        // and only the font number can.
        QCOMPARE(letters.size(), std::size_t(2));
        QVERIFY(letters[0].font != letters[1].font);
        QCOMPARE(letters[1].font, std::uint8_t(0));
        // A user definition is expanded in place.
        const Formula def = layout(QStringLiteral("\\def\\sq#1{#1^2}\\sq{y}"));
        // The macro must leave exactly one y followed by a smaller 2, which means that its
        // argument was put in place before the superscript was read.
        QCOMPARE(glyphs(def, italic('y')).size(), std::size_t(1));
        QCOMPARE(glyphs(def, '2')[0].size < px, true);
    }

    void inlineAndDisplayDiffer() {
        const Formula d = layout(QStringLiteral("\\frac{1}{2}"), Style::Display);
        const Formula i = layout(QStringLiteral("\\frac{1}{2}"), Style::Inline);
        QVERIFY(d.height() > i.height());
        QVERIFY(i.width() > 0 && i.ascent() > 0 && i.descent() > 0);
        // \displaystyle inside an inline formula switches to display layout.
        const Formula forced = layout(QStringLiteral("\\displaystyle\\frac{1}{2}"), Style::Inline);
        // Both heights must be exactly equal: after \displaystyle the fraction is laid out just as
        // in a display formula.
        QCOMPARE(forced.height(), d.height());
    }
};

// The application object has to exist before fonts and images are used, so it comes before the
// test object. The result of qExec becomes the exit code, so a failing test makes the program
// return a nonzero value.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestLayout t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_layout.moc"
