#include "services/debug_log.h"

Q_LOGGING_CATEGORY(lcQuillora, "quillora")

void debugLine(const QString& line) {
    qCDebug(lcQuillora).noquote() << line;
}
