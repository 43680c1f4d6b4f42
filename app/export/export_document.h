#pragma once

#include "markdown/document.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

// What an export writes: the notebook's (or record's) title, when it was exported, and the
// entries in the order the notebook shows them (newest first).
struct ExportEntry {
    QString label;  // the model as its card names it
    QString time;   // the entry's time as the notebook shows it
    QString prompt; // plain text
    QString answer; // Markdown with TeX, exactly as stored
};

struct ExportDocument {
    QString title;
    QDateTime exportedAt;
    QList<ExportEntry> entries;
    // How the answers are read (the export job reads them as the record screen shows them,
    // in the chat view's dialect).
    quillora::markdown::Dialect dialect = quillora::markdown::Dialect::Entry;

    // The model's card label for an api_name.
    using Labeller = std::function<QString(const QString& apiName)>;

    // One entry per backend object (entries or records): api_name, prompt and answer as text
    // (a member that is absent or not text reads as ""), the time from created_at, else from a
    // chat record's timestamp, without its fraction of a second.
    static ExportEntry entryFrom(const QJsonObject& record, const Labeller& labeller);

    // "2026-12-16 06:40 UTC+01:00": the export time as the title page and heading say it.
    QString exportedAtText() const;
};

// The title made safe as a file name on every desktop system, with the extension: characters
// that paths or shells give a meaning to become "_", blanks at the ends and dots at the start go,
// and an empty result becomes "notebook".
QString suggestedFileName(const QString& title, const QString& extension);
