#pragma once

#include "export/export_document.h"
#include "markdown/layout.h"

#include <QString>

#include <chrono>
#include <memory>

class QIODevice;

enum class PaperSize { A4, Letter };

// Writes an export as a PDF: a title page, then the entries one after the other, each with the
// model and time as a heading, the prompt as a quote and the answer, all drawn with the entry
// view's block layout and texmath, so text and formulas are real glyphs of embedded fonts.
// A page is cut only between lines, formulas and table rows (a single piece taller than a page
// is the only thing ever cut); display formulas wider than the text are set smaller to fit;
// every page but the title page carries its number.
//
// The work is done in slices, each a few entries long, so that the GUI thread can run it
// between events (the layout and texmath belong to that thread):
//     PdfExportWriter writer(document, PaperSize::A4, &file);
//     while (writer.writeSome(20ms)) { ... let events run ... }
//     writer.finish();
class PdfExportWriter {
public:
    PdfExportWriter(const ExportDocument& document, PaperSize paper, QIODevice* out);
    ~PdfExportWriter();
    PdfExportWriter(const PdfExportWriter&) = delete;
    PdfExportWriter& operator=(const PdfExportWriter&) = delete;

    // Writes entries until the budget is used up (at least one); false once every entry is
    // written (or writing failed).
    bool writeSome(std::chrono::milliseconds budget);
    int entriesWritten() const;
    int pageCount() const;
    // Ends the document; false when it could not be written.
    bool finish();
    QString errorString() const;

    // The body text's style on paper (units: points).
    static quillora::markdown::RenderStyle paperStyle();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
