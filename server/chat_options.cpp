#include "chat_options.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <cmath>

namespace quillora::server {

namespace {

std::optional<double> number(const QJsonObject& body, const char* name, double min, double max,
                             QString* problem, bool* ok) {
    const QJsonValue v = body.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || !std::isfinite(d) || d < min || d > max) {
        *problem = QStringLiteral("member \"%1\" must be a number from %2 to %3")
                       .arg(QLatin1String(name))
                       .arg(min)
                       .arg(max);
        *ok = false;
        return std::nullopt;
    }
    return d;
}

// Why a data URL is not an image this server passes on, or empty.
QString imageProblem(const QString& url) {
    static const QRegularExpression form(
        QStringLiteral("^data:image/(png|jpeg|webp);base64,([A-Za-z0-9+/]*={0,2})$"));
    if (url.size() > kMaxImageBytes * 4 / 3 + 64)
        return QStringLiteral("is larger than %1 MiB").arg(kMaxImageBytes / (1024 * 1024));
    if (!form.match(url).hasMatch())
        return QStringLiteral("must be a data: URL of a PNG, JPEG or WebP image in base64");
    return {};
}

} // namespace

std::optional<ChatParameters> readChatParameters(const QJsonObject& body, QString* problem) {
    ChatParameters p;
    bool ok = true;
    p.temperature = number(body, "temperature", 0, 2, problem, &ok);
    if (ok)
        p.topP = number(body, "top_p", 0, 1, problem, &ok);
    if (ok) {
        const QJsonValue v = body.value(QLatin1String("max_tokens"));
        if (!v.isUndefined() && !v.isNull()) {
            const double d = v.toDouble(-1);
            if (!v.isDouble() || d < 1 || d > 1'000'000 || std::floor(d) != d) {
                *problem = QStringLiteral("member \"max_tokens\" must be an integer from 1 to "
                                          "1000000");
                ok = false;
            } else {
                p.maxTokens = int(d);
            }
        }
    }
    if (!ok)
        return std::nullopt;
    return p;
}

std::optional<MessageContent> readMessageContent(const QJsonValue& content, QString* problem) {
    MessageContent out;
    if (content.isString()) {
        out.text = content.toString();
        return out;
    }
    if (!content.isArray()) {
        *problem = QStringLiteral("must be a string or an array of content parts");
        return std::nullopt;
    }
    QStringList texts;
    const QJsonArray parts = content.toArray();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QJsonObject part = parts.at(i).toObject();
        const QString type = part.value(QLatin1String("type")).toString();
        if (type == QLatin1String("text") && part.value(QLatin1String("text")).isString()) {
            texts << part.value(QLatin1String("text")).toString();
            continue;
        }
        const QJsonValue url =
            part.value(QLatin1String("image_url")).toObject().value(QLatin1String("url"));
        if (type != QLatin1String("image_url") || !url.isString()) {
            *problem = QStringLiteral("part %1 must be {\"type\":\"text\",\"text\":...} or "
                                      "{\"type\":\"image_url\",\"image_url\":{\"url\":...}}")
                           .arg(i);
            return std::nullopt;
        }
        if (const QString why = imageProblem(url.toString()); !why.isEmpty()) {
            *problem = QStringLiteral("image in part %1 %2").arg(i).arg(why);
            return std::nullopt;
        }
        out.images << url.toString();
    }
    out.text = texts.join(QStringLiteral("\n\n"));
    return out;
}

} // namespace quillora::server
