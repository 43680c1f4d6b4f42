#include "api_validation.h"

#include "chat_options.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>

namespace quillora::server {

namespace {

constexpr qint64 kMaxPageSize = 100;
constexpr qint64 kMaxPage = 1'000'000'000;
constexpr qsizetype kMaxKeyword = 200;
constexpr qsizetype kMaxMessages = 100;
constexpr qsizetype kMaxMessageChars = 200'000;

std::optional<qint64> asInteger(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9007199254740991.0)
        return std::nullopt;
    return qint64(d);
}

} // namespace

std::optional<QJsonObject> bodyObject(const HttpRequest& request, QString* problem) {
    if (request.body.isEmpty()) {
        *problem = QStringLiteral("the request body must be a JSON object");
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *problem = QStringLiteral("malformed JSON: %1 at offset %2")
                       .arg(parseError.errorString())
                       .arg(parseError.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *problem = QStringLiteral("the request body must be a JSON object");
        return std::nullopt;
    }
    return doc.object();
}

const char* textProblem(const QString& s) {
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s[i];
        if (c.unicode() == 0)
            return "must not contain a NUL character";
        if (c.isHighSurrogate() && i + 1 < n && s[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return "must not contain a lone surrogate (it is not valid Unicode)";
    }
    return nullptr;
}

std::optional<QString> Members::string(const char* name, qsizetype maxChars, bool required) {
    const QJsonValue v = object.value(QLatin1String(name));
    if (v.isUndefined()) {
        if (required)
            fail(QStringLiteral("member \"%1\" is missing").arg(QLatin1String(name)));
        return std::nullopt;
    }
    if (!v.isString()) {
        fail(QStringLiteral("member \"%1\" must be a string").arg(QLatin1String(name)));
        return std::nullopt;
    }
    const QString s = v.toString();
    if (s.size() > maxChars) {
        fail(QStringLiteral("member \"%1\" is too long (at most %2 characters)")
                 .arg(QLatin1String(name))
                 .arg(maxChars));
        return std::nullopt;
    }
    if (const char* why = textProblem(s)) {
        fail(QStringLiteral("member \"%1\" %2").arg(QLatin1String(name), QLatin1String(why)));
        return std::nullopt;
    }
    return s;
}

std::optional<qint64> Members::integer(const char* name, bool nullable) {
    const QJsonValue v = object.value(QLatin1String(name));
    if (v.isUndefined() && !nullable) {
        fail(QStringLiteral("member \"%1\" is missing").arg(QLatin1String(name)));
        return std::nullopt;
    }
    if (nullable && (v.isUndefined() || v.isNull()))
        return std::nullopt;
    const auto n = asInteger(v);
    if (!n)
        fail(QStringLiteral("member \"%1\" must be an integer").arg(QLatin1String(name)));
    return n;
}

void Members::fail(const QString& text) {
    if (problem.isEmpty())
        problem = text;
}

std::optional<qint64> parseId(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    const qint64 v = text.toLongLong();
    if (v <= 0)
        return std::nullopt;
    return v;
}

std::optional<PageRequest> pageParameters(const HttpRequest& request, QString* problem,
                                          qint64 defaultPageSize) {
    auto read = [&](const char* name, qint64 fallback, qint64 max, bool clamp, qint64* out) {
        const QByteArray raw = request.queryValue(name);
        if (raw.isNull()) {
            *out = fallback;
            return true;
        }
        bool ok = raw.size() <= 12 && !raw.isEmpty();
        for (char c : raw)
            ok = ok && c >= '0' && c <= '9';
        const qint64 v = ok ? raw.toLongLong() : 0;
        if (!ok || v < 1 || (!clamp && v > max)) {
            *problem = QStringLiteral("query parameter \"%1\" must be an integer from 1 to %2")
                           .arg(QLatin1String(name))
                           .arg(max);
            return false;
        }
        *out = std::min(v, max);
        return true;
    };
    PageRequest out;
    if (!read("page", 1, kMaxPage, false, &out.page) ||
        !read("pageSize", defaultPageSize, kMaxPageSize, true, &out.pageSize))
        return std::nullopt;
    return out;
}

std::optional<QString> searchKeyword(const QByteArray& decoded, QString* problem) {
    const QString keyword = QString::fromUtf8(decoded);
    if (keyword.isEmpty())
        *problem = QStringLiteral("the search keyword must not be empty");
    else if (keyword.size() > kMaxKeyword)
        *problem = QStringLiteral("the search keyword is too long (at most %1 characters)")
                       .arg(kMaxKeyword);
    else if (keyword.contains(QChar(0)))
        *problem = QStringLiteral("the search keyword must not contain a NUL character");
    else
        return keyword;
    return std::nullopt;
}

std::optional<QList<ChatMessage>> chatMessages(const QJsonValue& list, QString* problem) {
    const auto refuse = [&](const QString& text) {
        *problem = text;
        return std::nullopt;
    };
    if (list.isUndefined())
        return refuse(QStringLiteral("member \"messages\" is missing"));
    if (!list.isArray())
        return refuse(QStringLiteral("member \"messages\" must be an array"));
    const QJsonArray array = list.toArray();
    if (array.isEmpty())
        return refuse(QStringLiteral("member \"messages\" must not be empty"));
    if (array.size() > kMaxMessages)
        return refuse(QStringLiteral("too many messages (at most %1)").arg(kMaxMessages));
    QList<ChatMessage> messages;
    qsizetype chars = 0;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonObject o = array.at(i).toObject();
        const QJsonValue role = o.value(QLatin1String("role"));
        const QJsonValue content = o.value(QLatin1String("content"));
        if (!array.at(i).isObject() || !role.isString() ||
            (!content.isString() && !content.isArray()))
            return refuse(
                QStringLiteral(
                    "message %1 must be an object with string members \"role\" and \"content\"")
                    .arg(i));
        QString partProblem;
        const auto parts = readMessageContent(content, &partProblem);
        if (!parts)
            return refuse(
                QStringLiteral("member \"content\" of message %1 %2").arg(i).arg(partProblem));
        if (const char* why = textProblem(parts->text))
            return refuse(QStringLiteral("member \"content\" of message %1 %2")
                              .arg(i)
                              .arg(QLatin1String(why)));
        const QString r = role.toString();
        if (r != QLatin1String("system") && r != QLatin1String("user") &&
            r != QLatin1String("assistant"))
            return refuse(
                QStringLiteral("message %1 has an unknown role; use system, user or assistant")
                    .arg(i));
        chars += parts->text.size();
        messages.append({r, parts->text, parts->images});
    }
    if (chars > kMaxMessageChars)
        return refuse(QStringLiteral("the messages are too long (at most %1 characters)")
                          .arg(kMaxMessageChars));
    return messages;
}

} // namespace quillora::server
