// libFuzzer harness over the two export writers. The input is [mode] then, separated by NUL
// bytes, the title and (prompt, answer) pairs of up to six entries; the mode's lowest bit picks
// the dialect the answers are read in. The Markdown file, read back in that dialect, must show
// every entry's own heading, in order, at the top level, whatever an answer leaves open; when
// the mode's second bit is set the PDF is written too: it must be complete, with every entry
// and the pages it counted.
#include "export/export_document.h"
#include "export/markdown_export.h"
#include "export/pdf_export.h"
#include "markdown/document.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quillora::markdown;

// fontconfig keeps caches that it never frees; Qt fills them lazily while resolving fallback
// fonts. They are not this code's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {

void ensureApplication() {
    static QGuiApplication* app = [] {
        // Qt's notes on the fonts it looks at would drown the fuzzer's own output.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtFatalMsg) {
                std::fprintf(stderr, "%s\n", qPrintable(m));
                std::abort();
            }
        });
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz-export";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

void fail(const char* what, const QByteArray& text) {
    std::fprintf(stderr, "%s\n-- export --\n%s\n", what, text.constData());
    std::abort();
}

QString plainText(const QList<Inline>& inlines) {
    QString out;
    for (const Inline& i : inlines)
        out += i.text;
    return out;
}

QString headingOf(int entry) {
    return QStringLiteral("Entry %1 · t%1").arg(entry);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    ensureApplication();
    const uint8_t mode = data[0];
    const QList<QByteArray> fields =
        QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)).split('\0');
    ExportDocument doc;
    doc.dialect = (mode & 1) ? Dialect::Chat : Dialect::Entry;
    doc.title = QString::fromUtf8(fields.value(0));
    doc.exportedAt = QDateTime(QDate(2026, 12, 16), QTime(6, 40), QTimeZone(3600));
    for (qsizetype i = 1; i + 1 < fields.size() && doc.entries.size() < 6; i += 2) {
        const int n = int(doc.entries.size()) + 1;
        doc.entries.append({QStringLiteral("Entry %1").arg(n), QStringLiteral("t%1").arg(n),
                            QString::fromUtf8(fields[i]), QString::fromUtf8(fields[i + 1])});
    }

    const QByteArray markdown = markdownExport(doc);
    int found = 0;
    for (const Block& b : parse(QString::fromUtf8(markdown), doc.dialect).blocks) {
        if (found < doc.entries.size() && b.kind == BlockKind::Heading && b.level == 2 &&
            b.quoteDepth == 0 && b.listDepth == 0 && plainText(b.inlines) == headingOf(found + 1))
            ++found;
    }
    if (found != doc.entries.size())
        fail("an entry's heading is missing from the Markdown export read back", markdown);

    if (mode & 2) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        PdfExportWriter writer(doc, PaperSize::A4, &out);
        while (writer.writeSome(std::chrono::milliseconds(50))) {
        }
        if (!writer.finish() || writer.entriesWritten() != doc.entries.size())
            fail("the PDF was not written whole", markdown);
        const QByteArray pdf = out.data();
        if (!pdf.startsWith("%PDF-") || !pdf.trimmed().endsWith("%%EOF") ||
            pdf.count("/Type /Page\n") != writer.pageCount() ||
            writer.pageCount() < 1 + (doc.entries.isEmpty() ? 0 : 1))
            fail("the PDF is not complete or has other pages than it counted", markdown);
    }
    return 0;
}
