// libFuzzer harness: an answer that arrives in pieces. The first byte chooses how the rest
// (read as UTF-8) is cut; after every piece the growing document must be exactly the document
// parse() gives for the text so far, whether the pieces come through append() or setText(),
// and a document set to a prefix and then to the whole text must be that of the whole text.
#include "markdown/growing_document.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quillora::markdown;

namespace {

// The text with its control characters written out, for the report of a finding.
QByteArray visible(const QString& text) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '\n')
            out += "\\n\n";
        else if (c == '\\')
            out += "\\\\";
        else if (static_cast<unsigned char>(c) < 0x20)
            out += QByteArray("\\x") + QByteArray::number(static_cast<unsigned char>(c), 16);
        else
            out += c;
    }
    return out;
}

void check(const GrowingDocument& growing, const QString& text, const Document& whole,
           const char* how) {
    if (growing.text() != text) {
        std::fprintf(stderr, "%s: the text differs\n", how);
        std::abort();
    }
    if (growing.document() == whole)
        return;
    std::fprintf(stderr,
                 "%s: the growing document differs from parse() of\n%s\n-- growing --\n%s\n"
                 "-- parse() --\n%s\n",
                 how, visible(text).constData(), qPrintable(dump(growing.document())),
                 qPrintable(dump(whole)));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    // Piece lengths from 1 to 16 characters, in a sequence the first byte seeds (a piece may
    // end between the two halves of a surrogate pair, as a network read can).
    std::uint32_t state = data[0] * 2654435761u + 1;
    auto nextLength = [&state] {
        state = state * 1103515245u + 12345u;
        return qsizetype((state >> 16) % 16 + 1);
    };
    GrowingDocument appended;
    GrowingDocument set;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype length = std::min(nextLength(), text.size() - at);
        appended.append(QStringView(text).mid(at, length));
        at += length;
        const QString sofar = text.left(at);
        const Document whole = parse(sofar, Dialect::Chat);
        check(appended, sofar, whole, "append");
        set.setText(sofar);
        check(set, sofar, whole, "setText");
    }
    GrowingDocument jump;
    jump.setText(text.left(qsizetype(data[0]) * text.size() / 256));
    jump.setText(text);
    check(jump, text, parse(text, Dialect::Chat), "setText of a prefix, then the whole");
    return 0;
}
