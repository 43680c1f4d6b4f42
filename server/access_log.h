// One line on stderr per answered request (method, path, status, time
// taken), switched off for the whole process by "--log-requests off".
#pragma once

#include <QByteArray>

namespace quillora::server {

void logRequestLine(const QByteArray& method, const QByteArray& path, int status, double ms);
void setRequestLogging(bool on);
bool requestLoggingEnabled();

} // namespace quillora::server
