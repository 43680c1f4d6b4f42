#include "access_log.h"

#include <QDateTime>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace quillora::server {

namespace {

std::atomic<bool> g_logRequests{true};
std::mutex g_logMutex;

} // namespace

void setRequestLogging(bool on) {
    g_logRequests = on;
}

bool requestLoggingEnabled() {
    return g_logRequests;
}

void logRequestLine(const QByteArray& method, const QByteArray& path, int status, double ms) {
    if (!g_logRequests)
        return;
    // The path is cut so that one line stays one line of reasonable size;
    // control bytes cannot occur (the parser refuses them).
    const QByteArray time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    std::lock_guard lock(g_logMutex);
    std::fprintf(stderr, "%s request method=%s path=%s status=%d ms=%.2f\n", time.constData(),
                 method.constData(), path.left(512).constData(), status, ms);
}

} // namespace quillora::server
