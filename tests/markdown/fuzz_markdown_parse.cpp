// libFuzzer harness over the parser alone (no layout, so it runs fast on long inputs): any
// bytes, read as UTF-8, in both dialects. The document must be well formed (heading levels,
// depths, table rows no wider than their columns), no placeholder of the formula cutter may
// leak into it, its dump must be made, and the chat view must ignore white space at the
// answer's ends.
#include "markdown/document.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quillora::markdown;

namespace {

void fail(const char* what, const QString& text) {
    std::fprintf(stderr, "%s\n-- input --\n%s\n", what, qPrintable(text));
    std::abort();
}

// Characters of the range the formula cutter uses for its placeholders.
bool holdsPlaceholderRange(const QString& s) {
    for (const char32_t c : s.toUcs4())
        if (c >= 0xF0000 && c <= 0xFFFFD)
            return true;
    return false;
}

void checkInlines(const QList<Inline>& inlines, bool placeholdersAllowed, const QString& text) {
    for (const Inline& i : inlines)
        if (!placeholdersAllowed && (holdsPlaceholderRange(i.text) || holdsPlaceholderRange(i.url)))
            fail("a placeholder leaked into the document", text);
}

void checkDocument(const Document& doc, const QString& text) {
    const bool placeholdersAllowed = holdsPlaceholderRange(text);
    for (const Block& b : doc.blocks) {
        if (b.quoteDepth < 0 || b.listDepth < 0 ||
            (b.marker != ListMarker::None && b.listDepth == 0))
            fail("a block sits at an impossible depth", text);
        if (b.kind == BlockKind::Heading && (b.level < 1 || b.level > 6))
            fail("a heading level outside 1 to 6", text);
        if (b.kind == BlockKind::Paragraph && b.inlines.isEmpty() && b.marker == ListMarker::None)
            fail("an empty paragraph was kept", text);
        if (b.kind == BlockKind::Table) {
            if (b.columns.isEmpty() || b.rows.isEmpty())
                fail("a table without columns or rows", text);
            for (const TableRow& row : b.rows) {
                if (row.cells.size() > b.columns.size())
                    fail("a table row wider than its columns", text);
                for (const TableCell& cell : row.cells)
                    checkInlines(cell.inlines, placeholdersAllowed, text);
            }
        }
        checkInlines(b.inlines, placeholdersAllowed, text);
        if (!placeholdersAllowed &&
            (holdsPlaceholderRange(b.code) || holdsPlaceholderRange(b.info)))
            fail("a placeholder leaked into a code block", text);
    }
    if (dump(doc).isEmpty() != doc.isEmpty())
        fail("the dump does not show the document", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const Document chat = parse(text, Dialect::Chat);
    checkDocument(chat, text);
    if (parse(QStringLiteral(" \n\t") + text + QStringLiteral("\n \n"), Dialect::Chat) != chat)
        fail("white space at the ends changes the chat view", text);
    checkDocument(parse(text, Dialect::Entry), text);
    return 0;
}
