#pragma once

// Reads exported PDFs back with poppler-utils (pdfinfo, pdftotext, pdffonts).

#include <QString>
#include <QStringList>

namespace poppler {

// The page count pdfinfo reports, or -1.
int pageCount(const QString& pdf);
// The text of the whole document, or of one page (from 1).
QString text(const QString& pdf, int page = 0);
struct Font {
    QString name;
    QString type;
    bool embedded = false;
};
// The fonts pdffonts lists.
QList<Font> fonts(const QString& pdf);

} // namespace poppler
