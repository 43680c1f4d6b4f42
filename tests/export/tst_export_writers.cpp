// The two writers on a fixture notebook: the Markdown file reads back as the entries' own
// documents; the PDF has its pages, every prompt and answer text, embedded fonts only, and
// never draws one line on two pages.
#include "export/export_document.h"
#include "export/markdown_export.h"
#include "export/pdf_export.h"
#include "markdown/document.h"
#include "markdown/layout.h"
#include "poppler.h"

#include <QFile>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace quillora::markdown;

namespace {

QList<QJsonObject> fixtureRecords() {
    QFile f(QStringLiteral(EXPORT_FIXTURES "/notebook.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array())
        out.append(v.toObject());
    return out;
}

ExportDocument fixtureDocument() {
    ExportDocument doc;
    doc.title = QStringLiteral("Physics # notes [2025]");
    doc.exportedAt = QDateTime(QDate(2026, 12, 16), QTime(6, 40), QTimeZone(3600));
    for (const QJsonObject& r : fixtureRecords())
        doc.entries.append(ExportDocument::entryFrom(r, {}));
    return doc;
}

// Qt's PDF writer names each glyph by the lowest code point that the font maps to it, so an
// ideograph whose glyph the CJK font shares with a radical (长 and ⻓) reads back as the radical.
// Folds those radicals into the ideographs of the same glyph.
const QHash<QChar, QChar>& radicalFolding() {
    static const QHash<QChar, QChar> folding = [] {
        QHash<QChar, QChar> out;
        const QRawFont cjk = QRawFont::fromFont(QFont(), QFontDatabase::SimplifiedChinese);
        QString ideographs;
        for (char16_t c = 0x3400; c < 0xA000; ++c)
            ideographs += QChar(c);
        const QList<quint32> glyphs = cjk.glyphIndexesForString(ideographs);
        QHash<quint32, QChar> byGlyph;
        for (qsizetype i = glyphs.size() - 1; i >= 0; --i)
            if (glyphs[i] != 0)
                byGlyph.insert(glyphs[i], ideographs[i]);
        for (char16_t c = 0x2E80; c < 0x2FE0; ++c) {
            const QList<quint32> g = cjk.glyphIndexesForString(QString(QChar(c)));
            if (!g.isEmpty() && g[0] != 0 && byGlyph.contains(g[0]))
                out.insert(QChar(c), byGlyph.value(g[0]));
        }
        return out;
    }();
    return folding;
}

// Without blanks, with ligatures ("ﬂ") taken apart and radicals folded, as a PDF viewer's search
// would match the text.
QString squeezed(QString s) {
    s = s.normalized(QString::NormalizationForm_KC);
    for (QChar& c : s)
        c = radicalFolding().value(c, c);
    s.remove(QRegularExpression(QStringLiteral("\\s+")));
    return s;
}

// The texts of a document that are drawn as text (formulas are drawn as glyphs of the math
// font and are not read back).
QStringList textsOf(const Document& doc) {
    QStringList out;
    auto inlines = [&](const QList<Inline>& runs) {
        for (const Inline& i : runs)
            if ((i.kind == InlineKind::Text || i.kind == InlineKind::Code) &&
                !squeezed(i.text).isEmpty())
                out << i.text;
    };
    for (const Block& b : doc.blocks) {
        inlines(b.inlines);
        if (b.kind == BlockKind::CodeBlock)
            out << b.code.split(u'\n', Qt::SkipEmptyParts);
        for (const TableRow& row : b.rows)
            for (const TableCell& cell : row.cells)
                inlines(cell.inlines);
    }
    return out;
}

bool writePdf(const ExportDocument& doc, const QString& path, int* pages = nullptr) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    PdfExportWriter writer(doc, PaperSize::A4, &file);
    while (writer.writeSome(std::chrono::milliseconds(20))) {
    }
    if (pages)
        *pages = writer.pageCount();
    return writer.finish();
}

} // namespace

class TestExportWriters : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(fixtureRecords().size() >= 5); }

    // The exported file, read as the notebook reads entries, is the title, then per entry its
    // heading, the prompt's quote and exactly the blocks of the answer on its own, then a rule.
    void markdownReadsBackAsTheEntries() {
        const ExportDocument doc = fixtureDocument();
        const QString text = QString::fromUtf8(markdownExport(doc));
        Document expected;
        expected.blocks +=
            parse(QStringLiteral("# ") + escapeMarkdownText(doc.title), Dialect::Entry).blocks;
        for (const ExportEntry& e : doc.entries) {
            Document answer = parse(e.answer, Dialect::Entry);
            QVERIFY(!answer.isEmpty());
            QString prompt;
            for (const QString& line : e.prompt.split(u'\n'))
                prompt += QStringLiteral("> ") + line + u'\n';
            const Document quote = parse(prompt, Dialect::Entry);
            QVERIFY(!quote.isEmpty());
            expected.blocks += parse(QStringLiteral("---"), Dialect::Entry).blocks;
            expected.blocks += parse(QStringLiteral("## ") + escapeMarkdownText(e.label) +
                                         QStringLiteral(" · ") + escapeMarkdownText(e.time),
                                     Dialect::Entry)
                                   .blocks;
            expected.blocks += quote.blocks;
            expected.blocks += answer.blocks;
        }
        Document actual = parse(text, Dialect::Entry);
        // The line under the title (export time, count) is the document's own.
        QVERIFY(actual.blocks.size() > 2);
        QCOMPARE(actual.blocks[1].kind, BlockKind::Paragraph);
        QVERIFY(
            textsOf(Document{{actual.blocks[1]}}).join("").contains("2026-12-16 06:40 UTC+01:00"));
        actual.blocks.removeAt(1);
        const QStringList actualLines = dump(actual).split(u'\n');
        const QStringList expectedLines = dump(expected).split(u'\n');
        for (qsizetype i = 0; i < std::min(actualLines.size(), expectedLines.size()); ++i)
            QCOMPARE(actualLines[i], expectedLines[i]);
        QCOMPARE(actualLines.size(), expectedLines.size());
        QVERIFY(actual == expected);
        QVERIFY(text.startsWith(QStringLiteral("# Physics \\# notes [2025]\n")));
        QVERIFY(text.contains(QStringLiteral("## deepseek\\-chat")) ||
                text.contains(QStringLiteral("## deepseek-chat")));
    }

    // In the chat dialect a fence an answer leaves open is closed after it, so the next entry
    // stays an entry.
    void openFenceIsClosedInTheChatDialect() {
        ExportDocument doc;
        doc.title = QStringLiteral("Record");
        doc.dialect = Dialect::Chat;
        doc.entries = {{"m1", "t1", "p1", "Code:\n\n````python\nprint(1)\n```\n"},
                       {"m2", "t2", "p2", "After."}};
        const QString text = QString::fromUtf8(markdownExport(doc));
        const Document parsed = parse(text, Dialect::Chat);
        int codeBlocks = 0;
        bool secondHeading = false;
        for (const Block& b : parsed.blocks) {
            if (b.kind == BlockKind::CodeBlock) {
                ++codeBlocks;
                QCOMPARE(b.code, QString("print(1)\n```"));
            }
            if (b.kind == BlockKind::Heading && textsOf(Document{{b}}).join("").contains("m2"))
                secondHeading = true;
        }
        QCOMPARE(codeBlocks, 1);
        QVERIFY(secondHeading);
        QVERIFY(text.contains("print(1)\n```\n````\n"));
    }

    // A formula an answer leaves open ends with the answer: every entry keeps its heading.
    void openFormulaStaysInItsEntry_data() {
        QTest::addColumn<Dialect>("dialect");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("entry: a $$ line") << Dialect::Entry << "Formula:\n$$\nx^2\n"
                                          << "p1";
        QTest::newRow("entry: a $ line after a closed one") << Dialect::Entry << "$$\na\n$$\n\n$\nb"
                                                            << "p1";
        QTest::newRow("chat: $$") << Dialect::Chat << "Cost $$ x\n\ny"
                                  << "p1";
        QTest::newRow("chat: \\[") << Dialect::Chat << "Open \\[ x"
                                   << "p1";
        QTest::newRow("chat: an environment") << Dialect::Chat << "\\begin{align} a"
                                              << "p1";
        // The prompt is quoted, and quotes do not end a formula either.
        QTest::newRow("chat: \\[ in the prompt") << Dialect::Chat << ""
                                                 << "Open \\[ x";
    }
    void openFormulaStaysInItsEntry() {
        QFETCH(Dialect, dialect);
        QFETCH(QString, answer);
        QFETCH(QString, prompt);
        ExportDocument doc;
        doc.title = QStringLiteral("Record");
        doc.dialect = dialect;
        doc.entries = {{"m1", "t1", prompt, answer},
                       {"m2", "t2", "p2", "Closes $$ and \\] and \\end{align}\n$$\n"},
                       {"m3", "t3", "p3", "Last."}};
        const Document parsed = parse(QString::fromUtf8(markdownExport(doc)), dialect);
        QStringList headings;
        for (const Block& b : parsed.blocks)
            if (b.kind == BlockKind::Heading && b.level == 2)
                headings << textsOf(Document{{b}}).join("");
        QCOMPARE(headings, QStringList({"m1 · t1", "m2 · t2", "m3 · t3"}));
    }

    void suggestedNames_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Physics"
                               << "Physics.md";
        QTest::newRow("separators") << "a/b\\c:d*e?f\"g<h>i|j"
                                    << "a_b_c_d_e_f_g_h_i_j.md";
        QTest::newRow("hidden") << "..secret"
                                << "secret.md";
        QTest::newRow("empty") << "  "
                               << "notebook.md";
        QTest::newRow("chinese") << "物理 笔记"
                                 << "物理 笔记.md";
    }
    void suggestedNames() {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(suggestedFileName(title, "md"), name);
    }

    // Page breaks fall between lines: any position inside a line moves up to that line's top.
    void breaksFallBetweenLines() {
        QStringList paragraphs;
        for (int i = 0; i < 40; ++i)
            paragraphs << QStringLiteral("Paragraph %1 with enough words to wrap onto a second "
                                         "line at this narrow width of the layout.")
                              .arg(i);
        const AnswerLayout layout = AnswerLayout::build(
            parse(paragraphs.join("\n\n"), Dialect::Entry), RenderStyle::entry(), 200);
        QVERIFY(layout.height() > 500);
        qreal previous = 0;
        for (qreal y = 1; y < layout.height(); y += 7) {
            const qreal cut = layout.breakBefore(y);
            QVERIFY(cut <= y);
            QVERIFY(y - cut < 20); // never more than one line back
            QCOMPARE(layout.breakBefore(cut), cut);
            QVERIFY(cut >= previous);
            previous = cut;
        }
    }

    void pdfHasEveryTextInEmbeddedFonts() {
        QTemporaryDir dir;
        const QString path = dir.filePath("notebook.pdf");
        const ExportDocument doc = fixtureDocument();
        int pages = 0;
        QVERIFY(writePdf(doc, path, &pages));
        QCOMPARE(poppler::pageCount(path), pages);
        QVERIFY2(pages >= 1 + 3, qPrintable(QString::number(pages)));

        const QString all = squeezed(poppler::text(path));
        QVERIFY(all.contains(squeezed(doc.title)));
        for (const ExportEntry& e : doc.entries) {
            QVERIFY2(all.contains(squeezed(e.prompt)), qPrintable(e.prompt));
            QVERIFY2(all.contains(squeezed(e.label)), qPrintable(e.label));
            for (const QString& t : textsOf(parse(e.answer, Dialect::Entry))) {
                const QString piece = squeezed(t);
                const qsizetype near = all.indexOf(piece.left(8));
                QVERIFY2(all.contains(piece),
                         qPrintable(e.label + ": " + piece + " / read: " + all.mid(near, 80)));
            }
        }
        // The title page carries no number; the others their own.
        QVERIFY(!poppler::text(path, 1).contains(
            QRegularExpression("^\\s*1\\s*$", QRegularExpression::MultilineOption)));
        QVERIFY(poppler::text(path, 2).contains(
            QRegularExpression("^\\s*2\\s*$", QRegularExpression::MultilineOption)));

        const QList<poppler::Font> fonts = poppler::fonts(path);
        QVERIFY(fonts.size() >= 2); // text, the math font, CJK
        for (const poppler::Font& f : fonts)
            QVERIFY2(f.embedded, qPrintable(f.name + " " + f.type));
        // The formulas are glyphs of the math font, not outlines.
        QVERIFY(std::any_of(fonts.begin(), fonts.end(), [](const poppler::Font& f) {
            return f.name.contains("LatinModernMath");
        }));
    }

    // Short entries share a page after the title page; a page is never cut through a line:
    // every numbered line is read back from exactly one page, whole.
    void pdfPagesAndUnsplitLines() {
        QTemporaryDir dir;
        ExportDocument doc;
        doc.title = QStringLiteral("Short");
        for (int i = 0; i < 3; ++i)
            doc.entries.append({QStringLiteral("m%1").arg(i), QStringLiteral("2025-04-21T03:06:00"),
                                QStringLiteral("Prompt %1").arg(i),
                                QStringLiteral("Answer %1.").arg(i)});
        int pages = 0;
        QVERIFY(writePdf(doc, dir.filePath("short.pdf"), &pages));
        QCOMPARE(pages, 2);
        QCOMPARE(poppler::pageCount(dir.filePath("short.pdf")), 2);

        QStringList lines;
        for (int i = 0; i < 400; ++i)
            lines << QStringLiteral("Numbered line L%1X ends here.").arg(i);
        doc.entries = {
            {QStringLiteral("m"), QString(), QStringLiteral("Long"), lines.join("\n\n")}};
        const QString path = dir.filePath("long.pdf");
        QVERIFY(writePdf(doc, path, &pages));
        QCOMPARE(poppler::pageCount(path), pages);
        QVERIFY(pages > 4);
        QList<int> seen(400, 0);
        for (int p = 1; p <= pages; ++p) {
            const QString text = poppler::text(path, p);
            QRegularExpressionMatchIterator it =
                QRegularExpression(QStringLiteral("Numbered line L(\\d+)X ends here\\."))
                    .globalMatch(text);
            while (it.hasNext())
                ++seen[it.next().captured(1).toInt()];
        }
        for (int i = 0; i < 400; ++i)
            QVERIFY2(seen[i] == 1,
                     qPrintable(QStringLiteral("line %1 read %2 times").arg(i).arg(seen[i])));
    }

    // A display formula wider than the text is set smaller instead of being cut.
    void wideFormulasFitTheWidth() {
        RenderStyle style = RenderStyle::entry();
        const Document doc = parse(QStringLiteral("\\[ a_0 + a_1 x + a_2 x^2 + a_3 x^3 + a_4 x^4 + "
                                                  "a_5 x^5 + a_6 x^6 + a_7 x^7 + a_8 x^8 \\]"),
                                   Dialect::Entry);
        QCOMPARE(AnswerLayout::build(doc, style, 120).wideFormulas().size(), 1);
        style.fitWideFormulas = true;
        const AnswerLayout fitted = AnswerLayout::build(doc, style, 120);
        QVERIFY(fitted.wideFormulas().isEmpty());
        QVERIFY(fitted.height() > 0);
    }
};

QTEST_MAIN(TestExportWriters)
#include "tst_export_writers.moc"
