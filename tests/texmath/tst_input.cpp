// Faulty and hostile input: the faulty part is marked in the error colour, the
// rest renders, and nothing crashes or hangs.
#include "texmath_test_util.h"

#include <QGuiApplication>
#include <QtTest>

using namespace texmath_test;
using texmath::DisplayItem;
using texmath::Formula;

// Qt Test runs each private slot as a test. A slot with a partner named *_data runs once per row
// the partner adds, and QFETCH reads the row's columns by name, so the column names, the QFETCH
// names and their types must agree. The three data-driven tests ask for different things: an error
// beside intact output, no error at all, or merely a bounded, finite result. The class is declared
// in a .cpp file, which is why the .moc file has to be included after it at the end.
class TestInput : public QObject {
    Q_OBJECT

private slots:
    // A row pairs a source with a fragment that must occur in the reported errors. Each source
    // also contains the letter a in a place that has to survive the fault, because the test looks
    // up the first italic a and demands the normal colour for it. A new row without such an a
    // would fail whatever the parser did.
    void faultyPartMarkedRestRenders_data() {
        QTest::addColumn<QString>("tex");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown command") << "a + \\foo + b"
                                         << "unknown command \\foo";
        // The fragment is only the command's name, so this row does not fix the wording of the
        // message.
        QTest::newRow("unknown command with argument") << "a + \\foo{x} + b"
                                                       << "\\foo";
        QTest::newRow("extra closing brace") << "a + b}"
                                             << "unbalanced }";
        QTest::newRow("missing closing brace") << "{a + b"
                                               << "missing }";
        // \frac gets its first argument, b, and the input ends before the second, so the message
        // has to name the command that lacks it.
        QTest::newRow("missing argument") << "a + \\frac{b}"
                                          << "missing argument for \\frac";
        QTest::newRow("missing script") << "a + b^"
                                        << "missing argument";
        QTest::newRow("missing right") << "\\left( a + b"
                                       << "missing \\right";
        QTest::newRow("right without left") << "a \\right) + b"
                                            << "\\right without \\left";
        QTest::newRow("unknown environment") << "\\begin{foo} a & b \\end{foo}"
                                             << "unknown environment foo";
        QTest::newRow("mismatched end") << "\\begin{matrix} a \\end{pmatrix} + b"
                                        << "ended by \\end{pmatrix}";
        QTest::newRow("missing end") << "\\begin{cases} a & b"
                                     << "missing \\end{cases}";
        // Here the a is the argument of the faulty command itself: with an unknown colour name the
        // content must still appear, in the normal text colour.
        QTest::newRow("bad colour") << "\\textcolor{nocolour}{a} + b"
                                    << "unknown colour";
        // The optional argument is opened and never closed, yet the a behind the bracket has to
        // come out as an ordinary glyph.
        QTest::newRow("missing bracket") << "\\sqrt[3 a + b"
                                         << "missing ]";
        QTest::newRow("unknown in text") << "a + \\text{b \\qux}"
                                         << "\\qux";
        QTest::newRow("misplaced ampersand") << "{a & b}"
                                             << "misplaced &";
        QTest::newRow("bad dimension") << "a \\hspace{x} b"
                                       << "dimension";
        QTest::newRow("left without delimiter") << "\\left a + b \\right)"
                                                << "delimiter";
    }
    void faultyPartMarkedRestRenders() {
        QFETCH(QString, tex);
        QFETCH(QString, message);
        texmath::Options o;
        // Both colours are set here so that the checks below compare against known values. They
        // must differ, or a marked part could not be told from a normal one.
        o.errorColor = QColor(255, 0, 0);
        o.color = Qt::black;
        const Formula f = Formula::layout(tex, o);
        QVERIFY(f.hasErrors());
        // Joining the list lets the fragment match in whichever error carries it, and a failure
        // prints the full list.
        QVERIFY2(f.errors().join('\n').contains(message), qPrintable(f.errors().join('\n')));
        const QRgb red = QColor(255, 0, 0).rgba();
        bool marked = false;
        // One single item must have both the error flag and the error colour; a flag on one item
        // and red on another would not count.
        for (const auto& it : f.items())
            marked = marked || (it.error && it.color == red);
        QVERIFY2(marked, "some part is drawn in the error colour");
        // The valid letters around the fault are drawn normally.
        const auto a = glyphs(f, italic('a'));
        // A failing QVERIFY returns from the slot, so a[0] is not read from an empty list.
        QVERIFY(!a.empty());
        QCOMPARE(a[0].color, QColor(Qt::black).rgba());
        QVERIFY(!a[0].error);
        QVERIFY(f.width() > 0);
    }

    // Each entry must lay out without any error, so an entry may use only commands the parser
    // supports. The source doubles as the row's name, which makes the failing formula readable in
    // the test log.
    void validFormulasHaveNoErrors_data() {
        QTest::addColumn<QString>("tex");
        const char* formulas[] = {
            "x^2 + y^2 = z^2",
            "\\frac{-b \\pm \\sqrt{b^2-4ac}}{2a}",
            "\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}",
            "\\int_{-\\infty}^{\\infty} e^{-x^2}\\,dx = \\sqrt{\\pi}",
            "\\lim_{x \\to 0} \\frac{\\sin x}{x} = 1",
            "\\begin{pmatrix} 1 & 0 \\\\ 0 & 1 \\end{pmatrix}",
            "\\begin{bmatrix} a & b \\\\ c & d \\end{bmatrix}",
            "\\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix} = ad - bc",
            "f(x) = \\begin{cases} x & x \\ge 0 \\\\ -x & x < 0 \\end{cases}",
            "\\begin{aligned} a &= b \\\\ &= c \\end{aligned}",
            "\\begin{align*} x &= 1 \\\\ y &= 2 \\end{align*}",
            "\\begin{array}{|c|c|} \\hline 1 & 2 \\\\ \\hline \\end{array}",
            "\\left\\{ x \\mid x > 0 \\right\\}",
            "\\left\\langle \\psi \\middle| \\phi \\right\\rangle",
            "\\big( \\Big[ \\bigg\\{ \\Bigg| x",
            "\\mathbb{R}^n \\mathcal{O}(n \\log n) \\mathbf{F} = m\\mathbf{a}",
            "\\text{if } x > 0 \\text{ then 速度}",
            "\\hat{x} \\bar{y} \\vec{v} \\dot{x} \\ddot{x} \\tilde{n} \\widehat{AB}",
            "\\overbrace{a+b}^{2} \\underbrace{c+d}_{\\text{two}}",
            "\\overset{!}{=} \\underset{n}{\\max} \\stackrel{\\text{def}}{=}",
            "A \\xrightarrow[below]{above} B \\xleftarrow{x} C",
            "\\boxed{E = mc^2} \\cancel{x} \\not\\equiv \\not= \\pmod{p}",
            "\\color{red} x + \\textcolor{#00ff00}{y}",
            "a \\, b \\: c \\; d \\! e \\quad f \\qquad g",
            "\\operatorname{argmax}_x f(x) \\operatorname*{arg\\,min}_y",
            "\\binom{n}{k} \\dbinom{n}{k} \\tfrac{1}{2} \\dfrac{1}{2}",
            "\\alpha \\beta \\gamma \\varepsilon \\vartheta \\varphi \\Omega",
            "\\leq \\geq \\neq \\approx \\equiv \\sim \\subset \\in \\to \\Rightarrow \\iff",
            "\\ldots \\cdots \\vdots \\ddots",
            "\\oint_C \\iint_D \\prod_{k} \\bigcup_i \\bigoplus",
            "x_1' + x'' + f^{(n)}(x)",
            "\\displaystyle \\frac{1}{2} \\textstyle \\frac{1}{2}",
            "a \\tag{1}",
            "α + β ≤ ∞ → ∑",
            "\\sqrt[n]{x} \\sqrt{\\sqrt{x}}",
            "\\begin{smallmatrix} a & b \\\\ c & d \\end{smallmatrix}",
            "\\sum_{\\substack{i < n \\\\ j < m}} a_{ij}",
            "a \\bmod b \\equiv c \\mod d",
            "10\\% \\$ \\# \\& \\_ \\{ \\}",
            "\\begin{gathered} a \\\\ b \\end{gathered}",
            "x = 1 \\\\ y = 2",
            "a &= b \\\\ c &= d",
            "\\ce{H2O} \\ce{2H2 + O2 -> 2H2O} \\pu{1 kJ/mol}",
            "f \\colon \\R^n \\to \\R, \\quad a \u00b7 b",
            "\\left. \\frac{df}{dx} \\right|_{x=0} A^\\top 90^\\circ",
            "\\tiny a \\scriptsize b \\small c \\normalsize d \\large e \\Large f \\LARGE g \\huge "
            "h "
            "\\Huge i",
            "\\rule{1em}{2pt} \\rule[-1ex]{3mm}{1cm} \\kern1em \\kern{2pt} \\mkern18mu \\mskip 3mu "
            "\\hskip1ex \\kern-0.5bp \\hspace{1pc}",
            "\\mathllap{x} \\mathrlap{y} \\mathclap{\\sum} \\llap{a} \\rlap{b} \\clap{c}",
            "\\genfrac(]{0pt}{2}{a+1}{b+2} \\genfrac{}{}{1pt}{}{a}{b} {a \\atop b} {a \\brace b} "
            "{a \\brack b} {a \\above 1pt b}",
            "\\mathchoice{D}{T}{S}{SS} x\\raisebox{0.25em}{$b$}c \\underbar{X}",
            "\\text{\\'{a} \\`{a} \\^{a} \\\"{a} \\~{a} \\={a} \\.{a} \\u{a} \\v{a} \\H{a} \\r{a} "
            "\\i \\j \\ss \\aa \\AA \\ae \\AE \\oe \\OE \\o \\O}",
            "\\text{a \\phantom{b} \\underline{c} \\sout{d} \\textdollar \\textendash \\large e}",
            "\\sout{abc} \\xrightleftarrows{a} \\xrightequilibrium{b} \\xleftequilibrium{c} "
            "\\xtofrom{x} \\xlongequal{y} \\xhookrightarrow{z} \\xtwoheadleftarrow{w}",
            "\\xleftharpoonup{a} \\xrightharpoonup{b} \\xleftharpoondown{c} \\xrightharpoondown{d}",
            "\\Overrightarrow{AB} \\overlinesegment{AB} \\underlinesegment{AB} "
            "\\overleftharpoon{ac} \\overrightharpoon{ac}",
            "\\phase{-78^\\circ} a_{\\angl n} a_\\angln \\maltese \\minuso \\verb|x y| \\verb*+a "
            "b+",
            "\\mathsfit{ABc} \\mathscr{L} \\Bbbk \\fcolorbox{red}{aqua}{A}",
            "\\bra{\\phi} \\ket{\\psi} \\braket{\\phi|\\psi} \\Bra{\\phi} \\Ket{\\psi} "
            "\\Braket{ \\phi | \\frac{\\partial}{\\partial t} | \\psi } \\set{x|x<5} \\Set{ x | "
            "x<\\frac 1 2 }",
            "\\begin{CD} A @>a>> B \\\\ @VbVV @AAcA \\\\ C @= D \\end{CD}",
            "\\TeX \\LaTeX \\KaTeX \\text{\\LaTeX}",
            "\\def\\foo{x^2} \\foo \\gdef\\bar#1{#1^2} \\bar{y} \\newcommand{\\baz}[2]{#1+#2} "
            "\\baz{a}{b} "
            "\\renewcommand\\qux{q}\\qux \\providecommand{\\half}{\\frac12} \\half",
            "\\char\"263a \\char`a \\char'101 \\char65",
            "\\Alpha \\Beta \\Chi \\larr \\Rarr \\hArr \\uArr \\weierp \\image \\real \\alefsym "
            "\\clubs "
            "\\spades \\sdot \\plusmn \\sube \\isin \\exist \\empty",
            "a \\vcentcolon b \\dblcolon c \\colonapprox d \\Coloneq e \\eqcolon f \\simcoloncolon "
            "g",
            "\\varlimsup_{n} \\varliminf_n \\varinjlim \\varprojlim \\plim \\tg x \\sh y "
            "\\operatornamewithlimits{Res}_{z=0}",
            "\\begin{drcases} a & b \\\\ c & d \\end{drcases} \\begin{equation} x \\end{equation} "
            "\\begin{gather} a \\notag \\end{gather}",
            "\\And \\begingroup a} {b\\endgroup \\begingroup c \\endgroup \\text{\\textcircled a} "
            "\\left\\lt x \\right\\gt a+\\left(\\vcenter{\\hbox{$\\frac{\\frac a b}c$}}\\right)",
            "\\lBrace x \\rBrace \\subsetneqq \\precapprox \\ntrianglelefteq \\nVDash \\gggtr "
            "\\lessdot",
        };
        // The literals are narrow strings, and some hold characters beyond ASCII, such as 速度 or ≤,
        // so they have to be decoded as UTF-8 to reach the parser intact.
        for (const char* f : formulas)
            QTest::newRow(f) << QString::fromUtf8(f);
    }
    void validFormulasHaveNoErrors() {
        QFETCH(QString, tex);
        const Formula f = layout(tex);
        QVERIFY2(!f.hasErrors(), qPrintable(f.errors().join('\n')));
        // A formula that silently came out empty would report no error, so the size is checked as
        // well.
        QVERIFY(f.width() > 0);
        QVERIFY(f.height() > 0);
        for (const auto& it : f.items()) {
            // The flag on the items is checked apart from the error list: a part drawn as faulty
            // without a message would fail here.
            QVERIFY(!it.error);
            // An infinite width would pass the > 0 checks above, and a NaN position would not show
            // in them, so every coordinate is tested on its own.
            QVERIFY(std::isfinite(it.x) && std::isfinite(it.y));
        }
    }

    // These rows have no column for an expected result. The test only asks that layout returns and
    // that the result stays within fixed bounds, so a new row needs nothing but a name and a
    // source.
    void hostileInputDoesNotCrash_data() {
        QTest::addColumn<QString>("tex");
        // 40,000 characters with every brace matched, so depth is the only thing wrong with them.
        // The next row leaves its braces open, which adds the end of input at full depth.
        QTest::newRow("deep braces") << QString("{").repeated(20000) + QString("}").repeated(20000);
        QTest::newRow("unclosed braces") << QString("{").repeated(30000);
        QTest::newRow("deep scripts") << QString("x^{").repeated(5000);
        // Each \frac is followed directly by another, so the first argument of one is the next
        // command, and no fraction in the chain ever gets two complete arguments.
        QTest::newRow("deep fractions") << QString("\\frac").repeated(5000);
        QTest::newRow("deep sqrt") << QString("\\sqrt").repeated(5000) + "x";
        QTest::newRow("deep left") << QString("\\left(").repeated(3000);
        QTest::newRow("deep environments") << QString("\\begin{matrix}").repeated(2000);
        QTest::newRow("deep text") << QString("\\text{").repeated(3000);
        // Every level switches from math to text and back to math, so the nesting passes through
        // both kinds of parsing instead of one.
        QTest::newRow("deep text math") << QString("\\text{$").repeated(3000);
        QTest::newRow("color chain") << QString("\\color{red}").repeated(3000) + "x";
        // 400,000 characters without any nesting: this row is about length, where the ones above
        // are about depth.
        QTest::newRow("huge") << QString("x+").repeated(200000);
        QTest::newRow("many columns") << QString("&").repeated(19000);
        QTest::newRow("many rows")
            << "\\begin{matrix}" + QString("a\\\\").repeated(4000) + "\\end{matrix}";
        // The source has only 19,000 characters, but 9,001 columns by 5,001 rows would make a full
        // grid of about 45 million cells. Work or memory in proportion to that product, rather
        // than to the cells written, would show here.
        QTest::newRow("rows times columns")
            << QString("&").repeated(9000) + QString("\\\\").repeated(5000);
        // The default argument of \a is \a itself, so using the default calls the macro again. In
        // the call of \b the closing bracket sits inside braces and does not count, which leaves
        // the optional argument open until the input ends.
        QTest::newRow("recursive optional argument")
            << "\\newcommand{\\a}[1][\\a]{\\a #1}\\a \\newcommand\\b[2][[]{x}\\b[{]}";
        QTest::newRow("huge array stretch")
            << "\\def\\arraystretch{1e30}\\begin{matrix} a \\\\ b \\end{matrix}";
        // The width limit in the test, 1e7, is far below 99999999999 em, so a kern like this
        // cannot be taken at face value.
        QTest::newRow("huge kern") << "a\\kern 99999999999em b\\hspace{-1e308pt}";
        QTest::newRow("huge delimiter") << "\\left(" + QString("\\frac{a}{b}").repeated(1) +
                                               QString("\\\\").repeated(10) + "\\right)";
        // The C++ literal is a single backslash: a command starts and the input ends before its
        // name.
        QTest::newRow("lone backslash") << "\\";
        QTest::newRow("trailing escapes") << "\\left\\";
        QTest::newRow("nul and controls") << QString::fromUtf16(u"a\u0000b\u0001\u001f\u007f");
        // A high and a low surrogate with an x between them, so they can never combine into one
        // character.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "x" + QChar(0xDC00);
        QTest::newRow("emoji and CJK") << QString::fromUtf8("😀 \\text{中文😀} 𝔸");
        QTest::newRow("scripts everywhere") << "^_^_''''^{}_{}";
        QTest::newRow("over in over") << "{a \\over b \\over c}";
        QTest::newRow("end only") << "\\end{matrix}\\end{}\\begin{}";
        QTest::newRow("limits on nothing") << "\\limits\\nolimits_x";
        QTest::newRow("ce junk") << "\\ce{->->-><=>^^vv(((}}}";
        QTest::newRow("ce deep") << QString("\\ce{").repeated(200);
        // \a is one x and each later macro doubles the one before, so \w, the 23rd, stands for
        // 2^22 = 4,194,304 letters. That is more than the 2,000,000 items the test allows, so
        // expansion has to stop early.
        QTest::newRow("macro doubling")
            << "\\def\\a{x}\\def\\b{\\a\\a}\\def\\c{\\b\\b}\\def\\d{\\c\\c}\\def\\e{\\d\\d}"
               "\\def\\f{\\e\\e}\\def\\g{\\f\\f}\\def\\h{\\g\\g}\\def\\i{\\h\\h}\\def\\j{\\i\\i}"
               "\\def\\k{\\j\\j}\\def\\l{\\k\\k}\\def\\m{\\l\\l}\\def\\n{\\m\\m}\\def\\o{\\n\\n}"
               "\\def\\p{\\o\\o}\\def\\q{\\p\\p}\\def\\r{\\q\\q}\\def\\s{\\r\\r}\\def\\t{\\s\\s}"
               "\\def\\u{\\t\\t}\\def\\v{\\u\\u}\\def\\w{\\v\\v}\\w";
        // The first macro calls itself with a growing tail. The second wraps its argument in
        // braces and doubles it on each call, y, yy, yyyy, so it grows in depth and in length at
        // once.
        QTest::newRow("recursive macro")
            << "\\def\\a{\\a x}\\a \\newcommand\\b[1]{\\b{#1#1}}\\b{y}";
        QTest::newRow("bad definitions")
            << "\\def \\def\\ \\def\\x#{} \\newcommand{x}{y} \\newcommand";
        QTest::newRow("cd junk") << "\\begin{CD} @>>>@<<<@VVV@AAA@ @ \\\\ @>{>}>> @ \\\\ \\\\";
        QTest::newRow("unterminated verb") << "\\verb|abc \\verb";
        // Ten hexadecimal digits do not fit in 32 bits, D800 is a surrogate and not a character, 0
        // is the null character, and the last \char has no number at all.
        QTest::newRow("char out of range") << "\\char\"FFFFFFFFFF \\char\"D800 \\char0 \\char";
        QTest::newRow("sizes and rules")
            << "\\Huge\\Huge\\rule{99999em}{99999em}\\raisebox{-9999em}{x}";
        QTest::newRow("genfrac junk") << "\\genfrac{\\foo}{{}{x}{9}{}{} \\mathchoice{a}";
    }
    // Each row is laid out in both styles. Errors are deliberately not asked about, since the rows
    // do not say whether one is due; what counts is that the sizes are finite and bounded.
    void hostileInputDoesNotCrash() {
        QFETCH(QString, tex);
        for (auto style : {texmath::Style::Display, texmath::Style::Inline}) {
            const Formula f = layout(tex, style);
            QVERIFY(std::isfinite(f.width()));
            QVERIFY(std::isfinite(f.ascent()) && std::isfinite(f.descent()));
            QVERIFY(f.width() < 1e7);
            // This bounds the output rather than the input: a short source must not turn into
            // millions of glyphs.
            QVERIFY(f.items().size() < 2000000);
        }
    }

    // Ten characters over the limit. The excess must be reported, and the part that was kept must
    // still be drawn, so a bare error with no items would fail.
    void tooLongInputIsCutAndReported() {
        const Formula f = layout(QString("x").repeated(texmath::kMaxSourceLength + 10));
        QVERIFY(f.hasErrors());
        QVERIFY(f.errors().join(' ').contains("too long"));
        QVERIFY(!f.items().empty());
    }

    void macrosAreBounded() {
        // Definitions that double at every level stop with a message instead of
        // growing without end; a recursive one stops at the nesting limit.
        const Formula f = layout(QStringLiteral(
            "\\def\\a{xx}\\def\\b{\\a\\a\\a\\a}\\def\\c{\\b\\b\\b\\b}\\def\\d{\\c\\c\\c\\c}"
            "\\def\\e{\\d\\d\\d\\d}\\def\\f{\\e\\e\\e\\e}\\def\\g{\\f\\f\\f\\f}"
            "\\def\\h{\\g\\g\\g\\g}\\def\\i{\\h\\h\\h\\h}\\i"));
        // \a is two letters and each of the next eight macros repeats the previous one four times,
        // so \i would be 2 * 4^8 = 131,072 letters. The expansion limit has to lie below what this
        // takes, or the message would not appear.
        QVERIFY(f.errors().join(' ').contains("macro expansion too long"));
        // \a turns into x\a, then xx\a and so on, with nothing in the input to end it. Only the
        // presence of an error is checked, not which limit reported it.
        const Formula r = layout(QStringLiteral("\\def\\a{x\\a}\\a"));
        QVERIFY(r.hasErrors());
        // Definitions within a formula work, later ones replace earlier ones.
        const Formula ok = layout(QStringLiteral("\\def\\f#1#2{#2-#1} \\f{a}{b} \\def\\f{c} \\f"));
        // The two definitions of \f differ in their number of arguments: the first turns \f{a}{b}
        // into b-a, the second takes none and gives c. If the old one stayed in force, the last \f
        // would look for two arguments at the end of the input.
        QVERIFY2(!ok.hasErrors(), qPrintable(ok.errors().join(' ')));
        // An unknown command stays a red mark naming it.
        const Formula unknown = layout(QStringLiteral("a + \\htmlId{x}{y}"));
        QVERIFY(unknown.errors().join(' ').contains("unknown command \\htmlId"));
    }

    // The depth of 200 is fixed while the second half follows kMaxNesting. Once that constant
    // reaches 202, the same 200 braces would have to fail above and pass below, so raising the
    // limit means raising this number too.
    void deepNestingIsReported() {
        const Formula f = layout(QString("{").repeated(200) + "x" + QString("}").repeated(200));
        QVERIFY(f.hasErrors());
        QVERIFY(f.errors().join(' ').contains("nested too deeply"));
        // Nesting within the limit is fine.
        const int ok = texmath::kMaxNesting - 2;
        // Two levels are left unused below the limit; the braces alone do not go right up to it.
        const Formula g = layout(QString("{").repeated(ok) + "x" + QString("}").repeated(ok));
        QVERIFY2(!g.hasErrors(), qPrintable(g.errors().join(' ')));
    }
};

// The application object must exist before fonts are used, so it is created ahead of the test
// object. Passing argc and argv on to qExec keeps the usual command line, such as running one slot
// by name, and its result becomes the exit code, which is nonzero when a test fails.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestInput t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_input.moc"
