#include "answer_head.h"

namespace curlqt {

QByteArray Head::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QByteArray mediaType(const QByteArray& contentType) {
    QByteArray type = contentType;
    if (const qsizetype semi = type.indexOf(';'); semi >= 0)
        type.truncate(semi);
    return type.trimmed().toLower();
}

namespace detail {

namespace {

QByteArray versionName(long version) {
    switch (version) {
    case CURL_HTTP_VERSION_1_0:
        return "1.0";
    case CURL_HTTP_VERSION_2_0:
        return "2";
    case CURL_HTTP_VERSION_3:
        return "3";
    default:
        return "1.1";
    }
}

// "HTTP/1.1 200 Taken Later": what follows the status code.
QString reasonPhrase(QByteArrayView statusLine) {
    const QByteArrayView line = statusLine.trimmed();
    const qsizetype afterVersion = line.indexOf(' ');
    if (afterVersion < 0)
        return {};
    const qsizetype afterStatus = line.indexOf(' ', afterVersion + 1);
    return afterStatus < 0 ? QString() : QString::fromUtf8(line.sliced(afterStatus + 1).trimmed());
}

} // namespace

Head readHead(CURL* easy, QByteArrayView statusLine) {
    Head head;
    long status = 0;
    long version = 0;
    curl_off_t retryAfter = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter);
    head.status = static_cast<int>(status);
    head.httpVersion = versionName(version);
    head.reason = reasonPhrase(statusLine);
    head.retryAfterSeconds = retryAfter;
    // The fields of the last request's final answer (interim answers are CURLH_1XX).
    for (curl_header* field = nullptr;
         (field = curl_easy_nextheader(easy, CURLH_HEADER, -1, field)) != nullptr;)
        head.headers.append({QByteArray(field->name), QByteArray(field->value)});
    return head;
}

bool lengthsAgree(const Head& head) {
    std::optional<QByteArray> length;
    for (const auto& [name, value] : head.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        if (length && *length != value)
            return false;
        length = value;
    }
    return true;
}

} // namespace detail

} // namespace curlqt
