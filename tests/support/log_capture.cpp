#include "log_capture.h"

namespace {
LogCapture* s_current = nullptr;
}

LogCapture::LogCapture() {
    m_outer = s_current;
    s_current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
    s_current = m_outer;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    LogCapture* self = s_current;
    if (!self)
        return;
    {
        QMutexLocker lock(&self->m_mutex);
        self->m_lines.append(QString::fromUtf8(context.category ? context.category : "default") +
                             QStringLiteral(": ") + message);
    }
    if (self->m_previous)
        self->m_previous(type, context, message);
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString& text) const {
    QMutexLocker lock(&m_mutex);
    for (const QString& line : m_lines)
        if (line.contains(text))
            return true;
    return false;
}
