#include "services/credentials.h"

#include "services/json_type.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>

namespace {

UserIdResult userIdFailure(const QString& text) {
    return {false, 0, text};
}

} // namespace

UserIdResult userIdFromToken(const QString& token) {
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3)
        return userIdFailure(QStringLiteral("Invalid token"));

    QString base64 = parts[1];
    base64.replace(u'-', u'+').replace(u'_', u'/');
    while (base64.size() % 4 != 0)
        base64 += u'=';
    bool ascii =
        std::all_of(base64.cbegin(), base64.cend(), [](QChar c) { return c.unicode() < 0x80; });
    const auto decoded = QByteArray::fromBase64Encoding(
        base64.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!ascii || !decoded)
        return userIdFailure(QStringLiteral("Invalid payload"));

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(*decoded));
    if (utf8.hasError())
        return userIdFailure(QStringLiteral("Invalid payload"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return userIdFailure(QStringLiteral("Invalid payload"));

    const QJsonValue id = doc.object().value(QStringLiteral("id"));
    if (id.isUndefined())
        return userIdFailure(QStringLiteral("The token's payload has no claim \"id\""));
    if (!isJsonInteger(id))
        return userIdFailure(QStringLiteral("The token's claim \"id\" is not an integer (it is %1)")
                                 .arg(jsonTypeName(id)));
    return {true, id.toInteger(), {}};
}

void TokenCredentials::whenReady(QObject*, std::function<void()> next) {
    next(); // nothing to wait for
}
