#include "request_checks.h"

#include <QByteArrayView>
#include <QUrl>
#include <algorithm>

namespace curlqt::detail {

namespace {

// The bytes a request line carries as they are.
bool isRequestTargetByte(unsigned char b) {
    return b > 0x20 && b < 0x7F && !QByteArrayView("\"<>\\^`{|}").contains(char(b));
}

// Everything else is percent-encoded before curl reads the URL; '#' still ends the path
// and query. curl decodes an encoded host again, so a name with non-ASCII letters stays
// readable, and the others are no host name either way.
bool isKeptUrlByte(unsigned char b) {
    return isRequestTargetByte(b) || b == '#';
}

QByteArray percentEncoded(QByteArrayView raw) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(raw.size());
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (isKeptUrlByte(b)) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    return out;
}

// The length of a leading "http://" or "https://" (any case), else 0. curl would take
// "http:/x" and "http:///x" as URLs of the host x.
qsizetype schemeLength(const QString& text) {
    for (const QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")})
        if (text.startsWith(scheme, Qt::CaseInsensitive))
            return scheme.size();
    return 0;
}

// One part of the URL as curl holds it; nullopt when the URL has none.
std::optional<QByteArray> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK)
        return std::nullopt;
    QByteArray value(text);
    curl_free(text);
    return value;
}

bool isTokenChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(const QByteArray& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

} // namespace

std::optional<PreparedUrl> prepareUrl(const QString& text, QString* problem) {
    const qsizetype authority = schemeLength(text);
    if (authority == 0) {
        *problem = QStringLiteral("The URL \"%1\" is not an http or https URL.").arg(text);
        return std::nullopt;
    }
    const QString noHost = QStringLiteral("The URL \"%1\" has no valid host.").arg(text);
    if (text.size() == authority || text.at(authority) == u'/') {
        *problem = noHost;
        return std::nullopt;
    }
    UrlHandle url(curl_url());
    if (!url) {
        *problem = QStringLiteral("Out of memory.");
        return std::nullopt;
    }
    // The path as written: curl would otherwise remove "." and ".." segments, and a
    // search for ".." would ask for the parent.
    const CURLUcode parsed = curl_url_set(
        url.get(), CURLUPART_URL, percentEncoded(text.toUtf8()).constData(), CURLU_PATH_AS_IS);
    if (parsed != CURLUE_OK) {
        *problem = QStringLiteral("The URL \"%1\" cannot be used: %2.")
                       .arg(text, QString::fromUtf8(curl_url_strerror(parsed)));
        return std::nullopt;
    }
    if (part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_PASSWORD)) {
        *problem = QStringLiteral("URLs with user information are not supported.");
        return std::nullopt;
    }
    if (part(url.get(), CURLUPART_PORT) == QByteArray("0")) {
        *problem = QStringLiteral("The URL's port 0 is not valid.");
        return std::nullopt;
    }
    // A name with non-ASCII letters goes out in its ASCII form (whatever the locale).
    QByteArray host = part(url.get(), CURLUPART_HOST).value_or(QByteArray());
    if (std::any_of(host.begin(), host.end(), [](char c) { return c & 0x80; })) {
        host = QUrl::toAce(QString::fromUtf8(host));
        if (!host.isEmpty() &&
            curl_url_set(url.get(), CURLUPART_HOST, host.constData(), 0) != CURLUE_OK)
            host.clear();
    }
    if (host.isEmpty()) {
        *problem = noHost;
        return std::nullopt;
    }
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0); // clearing cannot fail
    return PreparedUrl{std::move(url), QString::fromLatin1(host)};
}

QString fieldProblem(const QByteArray& method, const HeaderList& headers) {
    if (!isToken(method))
        return QStringLiteral("The request method is invalid.");
    for (const auto& [name, value] : headers) {
        if (!isToken(name) || value.contains('\r') || value.contains('\n') || value.contains('\0'))
            return QStringLiteral("The request header \"%1\" has an invalid name or value.")
                .arg(QString::fromLatin1(name));
    }
    return {};
}

} // namespace curlqt::detail
