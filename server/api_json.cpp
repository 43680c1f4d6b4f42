#include "api_json.h"

#include "chat_stream.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace quillora::server {

namespace {

QByteArray toJson(const QJsonValue& v) {
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

} // namespace

void appendJsonString(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    // Runs of characters that need no escape go in whole: answers are long
    // and have few of the others.
    const char* run = utf8.constData();
    const char* const end = run + utf8.size();
    for (const char* p = run; p < end; ++p) {
        const char c = *p;
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    out.append(run, end - run);
    out += '"';
}

HttpResponse jsonResponse(int status, const QJsonValue& value) {
    return HttpResponse::json(status, toJson(value));
}

HttpResponse errorResponse(int status, const QString& message) {
    return jsonResponse(status, QJsonObject{{QStringLiteral("error"), message}});
}

HttpResponse chatErrorResponse(int status, const QString& message, int retryAfterSeconds) {
    HttpResponse r = jsonResponse(status, chatErrorJson(message));
    return retryAfterSeconds > 0 ? withRetryAfter(std::move(r), retryAfterSeconds) : r;
}

HttpResponse withRetryAfter(HttpResponse response, int seconds) {
    response.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(seconds)));
    return response;
}

QString isoUtc(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QJsonObject entryJson(const EntryRecord& e) {
    return QJsonObject{
        {QStringLiteral("id"), e.id},
        {QStringLiteral("notebook_id"), e.notebookId},
        {QStringLiteral("api_name"), e.apiName},
        {QStringLiteral("prompt"), e.prompt},
        {QStringLiteral("answer"), e.answer},
        {QStringLiteral("timestampmillisasid"),
         e.timestampMillis ? QJsonValue(double(*e.timestampMillis)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("created_at"), isoUtc(e.createdMs)},
    };
}

QJsonObject notebookJson(const NotebookRecord& n) {
    return QJsonObject{{QStringLiteral("id"), n.id},
                       {QStringLiteral("name"), n.name},
                       {QStringLiteral("created_at"), isoUtc(n.createdMs)}};
}

// A page of entries written straight from the records: a page of large
// answers is tens of megabytes, and a JSON tree of it beside the records
// and the text would take twice that again. Members in the order a JSON
// object writes them (sorted), so the answer reads the same either way.
QByteArray pageJson(const EntryPage& page, qint64 pageNumber, qint64 pageSize) {
    const qint64 totalPages = std::max<qint64>(1, (page.total + pageSize - 1) / pageSize);
    QByteArray out = "{\"pagination\":{\"page\":" + QByteArray::number(pageNumber) +
                     ",\"pageSize\":" + QByteArray::number(pageSize) +
                     ",\"total\":" + QByteArray::number(page.total) +
                     ",\"totalPages\":" + QByteArray::number(totalPages) + "},\"results\":[";
    qsizetype estimate = out.size() + 2;
    for (const EntryRecord& e : page.entries)
        estimate += 200 + e.answer.size() + e.prompt.size() + e.apiName.size();
    out.reserve(estimate); // exact for ASCII text; more grows geometrically
    bool first = true;
    for (const EntryRecord& e : page.entries) {
        out += first ? "{\"answer\":" : ",{\"answer\":";
        first = false;
        appendJsonString(out, e.answer);
        out += ",\"api_name\":";
        appendJsonString(out, e.apiName);
        out += ",\"created_at\":\"" + isoUtc(e.createdMs).toLatin1() +
               "\",\"id\":" + QByteArray::number(e.id) +
               ",\"notebook_id\":" + QByteArray::number(e.notebookId) + ",\"prompt\":";
        appendJsonString(out, e.prompt);
        out += ",\"timestampmillisasid\":" +
               (e.timestampMillis ? QByteArray::number(*e.timestampMillis) : QByteArray("null")) +
               '}';
    }
    out += "]}";
    return out;
}

} // namespace quillora::server
