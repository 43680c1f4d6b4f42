#pragma once

#include "export/export_document.h"

#include <QByteArray>

// The export as one Markdown file (UTF-8): a title with the notebook's name and the export time,
// then per entry a heading with the model's label and the entry's time, the prompt as a quote
// and the answer verbatim, entries separated by rules. An answer never swallows the entries that
// follow: in the chat dialect (where code fences count) one that leaves a fence open gets a
// closing fence after it, and the heading's label is code, which formulas do not reach across;
// in the entry dialect (no fences) one that leaves a "$$" formula open gets its closing line.
QByteArray markdownExport(const ExportDocument& document);

// Backslash-escapes the characters that would make plain text (a name, a label) into Markdown.
QString escapeMarkdownText(const QString& text);
