// The tables of answers for tst_markdown_model.cpp, kept out of the file that
// moc reads (moc's lexer trips over some raw string literals).
#include "markdown_cases.h"

#include <QStringList>
#include <QTest>

namespace {
QString lines(std::initializer_list<const char*> blocks) {
    QStringList l;
    for (const char* b : blocks)
        l << QString::fromUtf8(b);
    return l.join(QStringLiteral("\n  "));
}
} // namespace

void chatRows() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");
    // Mathematics and the dollar normalisation.
    QTest::newRow("single dollars are math")
        << "Area is $x^2$ here." << lines({R"(P: "Area is " $x^2$ " here.")"});
    QTest::newRow("single dollars stay text when the answer holds \\(")
        << R"(Cost $x$ and \(y\).)" << lines({R"(P: "Cost $x$ and " $y$ ".")"});
    QTest::newRow("multi-line double dollars are one display formula")
        << "Before\n$$\na+b\n=c\n$$\nAfter" << lines({R"(P: "Before" / $$a+b\n=c$$ / "After")"});
    QTest::newRow("double dollars in a line")
        << "so $$E=mc^2$$ holds" << lines({R"(P: "so " $$E=mc^2$$ " holds")"});
    QTest::newRow("escaped double dollars stay")
        << R"(a \$$x$$ b)" << lines({R"(P: "a $" $x$ "$ b")"});
    QTest::newRow("brackets") << R"(\[ \frac{a}{b} \])" << lines({R"(P: $$\frac{a}{b}$$)"});
    QTest::newRow("environment is display")
        << "Solve:\n\\begin{align}a&=b\\\\c&=d\\end{align}"
        << lines({R"(P: "Solve:" / $$\begin{align}a&=b\\c&=d\end{align}$$)"});
    QTest::newRow("nested environments")
        << R"(\begin{equation}\begin{matrix}1\end{matrix}\end{equation} x)"
        << lines({R"(P: $$\begin{equation}\begin{matrix}1\end{matrix}\end{equation}$$ " x")"});
    QTest::newRow("TeX escapes survive")
        << R"(\(a\_b \\ c\{d\}\))" << lines({R"(P: $a\_b \\ c\{d\}$)"});
    QTest::newRow("escaped dollars become dollars")
        << R"(Price \$5 and \$6)" << lines({R"(P: "Price $5 and $6")"});
    QTest::newRow("dollars on separate lines do not pair")
        << "costs $5\nand $6" << lines({R"(P: "costs $5" / "and $6")"});
    QTest::newRow("unclosed parenthesis is text") << R"(\(x)" << lines({R"(P: "(x")"});
    // An inline formula ends with its paragraph; a display formula may hold blank lines.
    QTest::newRow("inline formula does not reach past a blank line")
        << "a \\(x\n\ny\\) b \\(z\\)" << lines({R"(P: "a (x")", R"(P: "y) b " $z$)"});
    QTest::newRow("inline formula across lines of one paragraph")
        << "a \\(x\ny\\) b" << lines({R"(P: "a " $x\ny$ " b")"});
    QTest::newRow("display formula across a blank line")
        << "a \\[x\n\ny\\] b" << lines({R"(P: "a " $$x\n\ny$$ " b")"});
    QTest::newRow("math inside a table cell keeps its bar")
        << "| a | b |\n|---|---|\n| \\(|x|\\) | 2 |"
        << lines({R"(TABLE: h "a" | "b" || $|x|$ | "2")"});
    QTest::newRow("code is not normalised")
        << "Run `echo $HOME $PATH` now\n\n```sh\necho $A $B\n```"
        << lines({R"(P: "Run " `echo $HOME $PATH` " now")", R"(CODE: `echo $A $B`)"});
    QTest::newRow("chemistry inside math") << R"(\(\ce{H2O}\))" << lines({R"(P: $\ce{H2O}$)"});
    // Markdown as language models write it.
    QTest::newRow("line breaks kept, blank runs are one gap")
        << "a\nb\n\n\n\nc" << lines({R"(P: "a" / "b")", R"(P: "c")"});
    QTest::newRow("headings") << "# One\n###### Six\n####### seven"
                              << lines({R"(H1: "One")", R"(H6: "Six")", R"(P: "####### seven")"});
    QTest::newRow("emphasis and strike-through")
        << "**b** *i* _i_ ~~s~~ ***bi***"
        << lines({R"(P: b"b" " " i"i" " " i"i" " " s"s" " " bi"bi")"});
    QTest::newRow("lists") << "1. one\n2. two\n   - inner\n\n* star"
                           << lines({R"(P l1 1.: "one")", R"(P l1 2.: "two")", R"(P l2 -: "inner")",
                                     R"(P l1 -: "star")"});
    QTest::newRow("task list") << "- [x] done\n- [ ] todo"
                               << lines({R"(P l1 [x]: "done")", R"(P l1 [ ]: "todo")"});
    QTest::newRow("check boxes and radio buttons at line start")
        << "[x] yes\n[ ] no\n(x) one\n( ) two\nnot [x] here"
        << lines({R"(P: [x] " yes" / [ ] " no" / (x) " one" / ( ) " two" / "not [x] here")"});
    QTest::newRow("block quote") << "> quoted\n> more" << lines({R"(P q1: "quoted" / "more")"});
    QTest::newRow("rule") << "a\n\n---\n\nb" << lines({R"(P: "a")", "HR", R"(P: "b")"});
    QTest::newRow("rule right under text is a rule")
        << "a\n---\nb\n  -----" << lines({R"(P: "a")", "HR", R"(P: "b")", "HR"});
    QTest::newRow("dashes in code stay") << "```\nx\n---\n```" << lines({R"(CODE: `x\n---`)"});
    QTest::newRow("indented lines are not code")
        << "a\n    b\n\n    c" << lines({R"(P: "a" / "____b")", R"(P: "____c")"});
    QTest::newRow("table with alignment")
        << "| L | R |\n|:--|--:|\n| 1 | **2** |" << lines({R"(TABLE: h "L" | "R" || "1" | b"2")"});
    QTest::newRow("fenced code with its info")
        << "```python\nprint(\"$\")\n\n```" << lines({R"(CODE: `print("$")\n`)"});
    QTest::newRow("links and images")
        << "[site](http://x.y) ![alt text](http://img/a.png) https://example.com"
        << lines({R"(P: a"site" " " img"alt text" " " a"https://example.com")"});
    QTest::newRow("numeric references")
        << "see [1] and [23]." << lines({R"(P: "see " r"[1]" " and " r"[23]" ".")"});
    QTest::newRow("html is text") << "<b>x</b>" << lines({R"(P: "<b>x</b>")"});
    QTest::newRow("entities") << "a &amp; b &#x3B1; &unknown;"
                              << lines({R"(P: "a & b α &unknown;")"});
    QTest::newRow("placeholder-range characters are text")
        << QString::fromUcs4(U"x\U000F0001y\U000F0000") << lines({"P: \"x\U000F0001y\U000F0000\""});
    QTest::newRow("empty answer") << ""
                                  << "";
    QTest::newRow("blank answer") << "  \n\n \t"
                                  << "";
}

void entryRows() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");
    // What may follow a formula.
    QTest::newRow("dollar formula before a blank") << "$x$ y" << lines({R"(P: $x$ " y")"});
    QTest::newRow("dollar formula before a full stop")
        << "is $x$." << lines({R"(P: "is " $x$ ".")"});
    QTest::newRow("dollar formula before a full-width comma")
        << "设 $x$，则" << lines({R"(P: "设 " $x$ "，则")"});
    QTest::newRow("dollar formula at the end") << "is $x$" << lines({R"(P: "is " $x$)"});
    QTest::newRow("dollar formula before a letter is text")
        << "is $x$a b" << lines({R"(P: "is $x$a b")"});
    QTest::newRow("shortest content that is followed right")
        << "$a$b$ c" << lines({R"(P: $a$b$ " c")"});
    QTest::newRow("blanked parentheses are math")
        << "so ( x ) is" << lines({R"(P: "so " $x$ " is")"});
    QTest::newRow("plain parentheses are text") << "so (x) is" << lines({R"(P: "so (x) is")"});
    QTest::newRow("blanked brackets are display") << "[ a+b ]" << lines({R"(P: $$a+b$$)"});
    QTest::newRow("double dollars inline are display")
        << "a $$x$$ b" << lines({R"(P: "a " $$x$$ " b")"});
    QTest::newRow("four dollars make an empty display formula")
        << "$$$$ x" << lines({R"(P: $$$$ " x")"});
    QTest::newRow("backslash parenthesis") << R"(\(a\_b\) c)" << lines({R"(P: $a\_b$ " c")"});
    QTest::newRow("backslash brackets inline")
        << R"(t \[x\] u)" << lines({R"(P: "t " $$x$$ " u")"});
    QTest::newRow("chemistry keeps its command")
        << R"(water \ce{H2O^{2+}}.)" << lines({R"(P: "water " $\ce{H2O^{2+}}$ ".")"});
    QTest::newRow("units keep their command")
        << R"(\pu{123 kJ/mol})" << lines({R"(P: $\pu{123 kJ/mol}$)"});
    QTest::newRow("no line break inside an inline formula")
        << "$a\nb$ c" << lines({R"(P: "$a b$ c")"});
    QTest::newRow("escaped dollar opens nothing") << R"(\$x$ y)" << lines({R"(P: "$x$ y")"});
    QTest::newRow("math wins over a code span that starts later")
        << "$`a$ b`" << lines({R"(P: $`a$ " b`")"});
    QTest::newRow("a code span hides math") << "`$x$` y" << lines({R"(P: `$x$` " y")"});
    // Block formulas.
    QTest::newRow("double-dollar lines make one display formula")
        << "Then\n$$\n\\int_0^1 x\\,dx\n= \\tfrac12\n$$\nso"
        << lines({R"(P: "Then")", R"(P: $$\int_0^1 x\,dx\n= \tfrac12$$)", R"(P: "so")"});
    QTest::newRow("single-dollar lines make one display formula")
        << "$\na\n$" << lines({R"(P: $$a$$)"});
    QTest::newRow("unclosed block runs to the end") << "$$\na\nb" << lines({R"(P: $$a\nb$$)"});
    QTest::newRow("bracket line closes a block and is shown")
        << "$$\na\n\\[b\\]\nc" << lines({R"(P: $$a$$)", R"(P: $$b$$)", R"(P: "c")"});
    QTest::newRow("bracket line is a block")
        << "text\n\\[ x^2 \\]\nmore" << lines({R"(P: "text")", R"(P: $$x^2$$)", R"(P: "more")"});
    QTest::newRow("block formula inside a quote") << "> $$\n> a\n> $$" << lines({R"(P q1: $$a$$)"});
    // Core Markdown only.
    QTest::newRow("a table is text")
        << "| a | b |\n|---|---|\n| 1 | 2 |" << lines({R"(P: "| a | b | |---|---| | 1 | 2 |")"});
    QTest::newRow("a fence starts no code block")
        << "```python\nprint(1)\n```" << lines({R"(P: `python print(1) `)"});
    QTest::newRow("a tilde fence is text") << "~~~\nx\n~~~" << lines({R"(P: "~~~ x ~~~")"});
    QTest::newRow("no strike-through") << "~~x~~" << lines({R"(P: "~~x~~")"});
    QTest::newRow("no task lists") << "- [x] a" << lines({R"(P l1 -: "[x] a")"});
    QTest::newRow("indented code block hides math")
        << "text\n\n    $x$ code\n\nafter"
        << lines({R"(P: "text")", R"(CODE: `$x$ code`)", R"(P: "after")"});
    QTest::newRow("lines of a paragraph are joined") << "a\nb" << lines({R"(P: "a b")"});
    QTest::newRow("hard break") << "a  \nb" << lines({R"(P: "a" / "b")"});
    QTest::newRow("underlined heading") << "Title\n=====" << lines({R"(H1: "Title")"});
    QTest::newRow("dash-underlined heading") << "Title\n---" << lines({R"(H2: "Title")"});
    QTest::newRow("reference link and autolink")
        << "[x][r] <http://a.b>\n\n[r]: http://r.s" << lines({R"(P: a"x" " " a"http://a.b")"});
    QTest::newRow("no numeric references or line markers")
        << "[1] ( ) x" << lines({R"(P: "[1] ( ) x")"});
    QTest::newRow("empty answer") << ""
                                  << "";
}

void chatNormalisationRows() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("trimmed") << "  a  \n"
                             << "a";
    QTest::newRow("double") << "$$a$$ and $$\nb\n$$"
                            << R"(\[a\] and \[
b
\])";
    QTest::newRow("single") << "$a$ b $c$"
                            << R"(\(a\) b \(c\))";
    QTest::newRow("single skipped with \\(") << R"($a$ \(b\))"
                                             << R"($a$ \(b\))";
    QTest::newRow("escaped dollar outside groups") << R"(\$1 [\$2] (\$3) \$4)"
                                                   << R"($1 [\$2] (\$3) $4)";
    QTest::newRow("escaped dollar kept with \\(") << R"(\$1 \(x\))"
                                                  << R"(\$1 \(x\))";
    QTest::newRow("escaped dollar never opens") << R"(\$a$ b$)"
                                                << R"($a\( b\))";
    QTest::newRow("code untouched") << "`$a$` $b$"
                                    << R"(`$a$` \(b\))";
    // A \( that stands in code is code, not the answer's own notation.
    QTest::newRow("\\( in a code span") << R"($a$ `\(x` $b$)"
                                        << R"(\(a\) `\(x` \(b\))";
    QTest::newRow("\\( in a code block") << "$a$\n```\nprintf(\"\\(\");\n```\n$b$"
                                         << "\\(a\\)\n```\nprintf(\"\\(\");\n```\n\\(b\\)";
    QTest::newRow("\\( in prose beside code") << R"($a$ `\(x` \(b\))"
                                              << R"($a$ `\(x` \(b\))";
}

void hostileInputRows() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("many unmatched dollars") << QString(20000, u'$') + u'a';
    QTest::newRow("many unmatched openers") << QStringLiteral("\\( ( [ ").repeated(5000);
    QTest::newRow("many environments") << QStringLiteral("\\begin{a}").repeated(3000);
    QTest::newRow("deep quotes and lists") << QStringLiteral("> - ").repeated(500) + u'x';
    QTest::newRow("many backticks") << QStringLiteral("` `` ``` ").repeated(3000);
    QTest::newRow("broken UTF-16")
        << QString(QChar(0xD800)) + QStringLiteral("$x$") + QChar(0xDC00);
}
