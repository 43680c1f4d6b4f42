// The JSON the endpoints answer with: answers and errors, and the records
// of the database as objects.
#pragma once

#include "http_message.h"
#include "storage.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace quillora::server {

HttpResponse jsonResponse(int status, const QJsonValue& value);
// {"error": message}
HttpResponse errorResponse(int status, const QString& message);
// {"success": false, "error": message}: the chat endpoint's form, with
// Retry-After when retryAfterSeconds is above 0.
HttpResponse chatErrorResponse(int status, const QString& message, int retryAfterSeconds = 0);
HttpResponse withRetryAfter(HttpResponse response, int seconds);

QString isoUtc(qint64 ms);
// text as a JSON string, quotes included, appended to out.
void appendJsonString(QByteArray& out, const QString& text);
QJsonObject entryJson(const EntryRecord& e);
QJsonObject notebookJson(const NotebookRecord& n);
// A page of entries with its pagination, written straight from the records.
QByteArray pageJson(const EntryPage& page, qint64 pageNumber, qint64 pageSize);

} // namespace quillora::server
