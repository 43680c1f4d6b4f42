/*
 * Builds the JSON of responses, errors, entries and notebooks. Small answers are made as Qt JSON
 * values that jsonResponse serialises, while pageJson writes a page of entries directly as bytes,
 * with appendJsonString encoding the texts. entryJson and pageJson spell out the same seven
 * members separately, so a change to one has to be made in the other as well.
 */
#include "api_json.h"

#include "chat_stream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <chrono>
#include <cstdio>

namespace quillora::server {

namespace {

// Meant for arrays and objects only: toObject() on any other kind of value gives an empty object,
// so a bare string or number would be sent as {}.
QByteArray toJson(const QJsonValue& v) {
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

} // namespace

void appendJsonString(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    // Encoded and escaped in one pass straight into out: answers are long.
    // Room for the longest form of every UTF-16 unit (\u00XX), cut after.
    const qsizetype start = out.size();
    // Two quotes plus six bytes a unit is the worst case: a control character takes six, any other
    // single unit at most three, a surrogate pair four for its two units. The loop writes without
    // bounds checks and relies on this. For the two units a and newline, 14 bytes are reserved and
    // 5 used.
    out.resize(start + 2 + 6 * text.size());
    // Taken after the resize, which may move the buffer; that is why start is kept as an offset
    // and not as a pointer.
    char* p = out.data() + start;
    *p++ = '"';
    const auto* s = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        // Plain ASCII goes through as it is, including 0x7F, since JSON requires escapes only
        // below 0x20 and for the quote and the backslash.
        if (c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\') {
            *p++ = char(c);
        } else if (c < 0x80) {
            *p++ = '\\';
            switch (c) {
            case u'"':
            case u'\\':
                *p++ = char(c);
                break;
            case u'\n':
                *p++ = 'n';
                break;
            case u'\r':
                *p++ = 'r';
                break;
            case u'\t':
                *p++ = 't';
                break;
            case u'\b':
                *p++ = 'b';
                break;
            case u'\f':
                *p++ = 'f';
                break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = hex[c >> 4];
                *p++ = hex[c & 15];
            }
        } else if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            // The increment consumes the second half of the pair, so the loop does not meet it
            // again as a lone surrogate. D83D DE00 gives U+1F600 and the bytes F0 9F 98 80.
            const char32_t cp = QChar::surrogateToUcs4(c, s[++i]);
            *p++ = char(0xF0 | (cp >> 18));
            *p++ = char(0x80 | ((cp >> 12) & 0x3F));
            *p++ = char(0x80 | ((cp >> 6) & 0x3F));
            *p++ = char(0x80 | (cp & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            *p++ = '?'; // as QString::toUtf8 writes a lone surrogate
        } else {
            *p++ = char(0xE0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        }
    }
    *p++ = '"';
    // Drops the unused part of the worst-case room; without it the bytes after the closing quote
    // would be left in the output.
    out.truncate(p - out.constData());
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

// Appends without looking for an existing header, so applying it twice to one response gives two
// Retry-After headers.
HttpResponse withRetryAfter(HttpResponse response, int seconds) {
    response.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(seconds)));
    return response;
}

QString isoUtc(qint64 ms) {
    // By hand rather than through QDateTime's formatting, which costs
    // microseconds: a long conversation has a time per answer.
    using namespace std::chrono;
    const sys_time<milliseconds> at{milliseconds{ms}};
    // floor rounds towards the past, where a plain duration cast would round towards zero. A time
    // before 1970 thus lands on the right day with a time of day that is not negative: -1 gives
    // 1969-12-31T23:59:59.999Z.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char text[40];
    // The casts matter: snprintf checks no types, and chrono leaves the exact type behind count()
    // open. A four-digit year makes 24 characters, well within the buffer, so n is the length of
    // the whole text.
    const int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                                int(date.year()), unsigned(date.month()), unsigned(date.day()),
                                int(time.hours().count()), int(time.minutes().count()),
                                int(time.seconds().count()), int(time.subseconds().count()));
    return QString::fromLatin1(text, n);
}

QJsonObject entryJson(const EntryRecord& e) {
    // An entry without a timestamp keeps the member, as null, so each entry has the same set of
    // members.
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
    // The owner is not among the members; createNotebook adds user_id to its answer itself.
    return QJsonObject{{QStringLiteral("id"), n.id},
                       {QStringLiteral("name"), n.name},
                       {QStringLiteral("created_at"), isoUtc(n.createdMs)}};
}

// A page of entries written straight from the records: a page of large
// answers is tens of megabytes, and a JSON tree of it beside the records
// and the text would take twice that again. Members in the order a JSON
// object writes them (sorted), so the answer reads the same either way.
QByteArray pageJson(const EntryPage& page, qint64 pageNumber, qint64 pageSize) {
    // Division rounded up, with at least one page: 41 entries at 20 a page give 60 / 20 = 3, and
    // no entries give 1 instead of 0. pageSize must be above 0.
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
        // The comma goes before each entry but the first, so none trails at the end and an empty
        // page closes as [].
        out += first ? "{\"answer\":" : ",{\"answer\":";
        first = false;
        appendJsonString(out, e.answer);
        out += ",\"api_name\":";
        appendJsonString(out, e.apiName);
        // isoUtc yields digits and plain punctuation only, so the time can be put between quotes
        // without appendJsonString.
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
