#pragma once

#include <QLoggingCategory>
#include <QString>

// The one logging category of the client ("quillora"). Every debug line goes
// through it as plain text, e.g. qCDebug(lcQuillora).noquote() << "--@--login ok=";
// No line ever contains the login token.
Q_DECLARE_LOGGING_CATEGORY(lcQuillora)

// Writes one plain-text debug line (no quotes, no spaces added).
void debugLine(const QString& line);
