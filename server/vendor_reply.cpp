#include "vendor_reply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace quillora::server {

namespace {

std::optional<qint64> nonNegativeInteger(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < 0 || std::floor(d) != d || d > 9007199254740991.0)
        return std::nullopt;
    return qint64(d);
}

std::optional<ChatUsage> usageOf(const QJsonValue& value) {
    const QJsonObject usage = value.toObject();
    const auto p = nonNegativeInteger(usage.value(QLatin1String("prompt_tokens")));
    const auto c = nonNegativeInteger(usage.value(QLatin1String("completion_tokens")));
    const auto t = nonNegativeInteger(usage.value(QLatin1String("total_tokens")));
    if (p && c)
        return ChatUsage{*p, *c, t ? *t : *p + *c};
    return std::nullopt;
}

// The message of an OpenAI-style error member: {"error": {"message": "..."}}
// or {"error": "..."}.
QString errorMessage(const QJsonValue& error) {
    QJsonValue message = error;
    if (message.isObject())
        message = message.toObject().value(QLatin1String("message"));
    return message.isString() ? message.toString() : QString();
}

} // namespace

VendorResult parseVendorReply(const QString& vendor, const QByteArray& body) {
    VendorResult r;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    const QJsonValue content = doc.object()
                                   .value(QLatin1String("choices"))
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QLatin1String("message"))
                                   .toObject()
                                   .value(QLatin1String("content"));
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() || !content.isString()) {
        r.status = 502;
        r.error = QStringLiteral("malformed reply from %1: no answer text in it").arg(vendor);
        return r;
    }
    r.response = content.toString();
    r.usage = usageOf(doc.object().value(QLatin1String("usage")));
    return r;
}

QString CompletionStreamReader::feed(QByteArrayView bytes) {
    QString added;
    if (m_state != State::Reading)
        return added;
    for (const sse::Event& event : m_parser.feed(bytes)) {
        if (event.type == "error") {
            // Some vendors report a failure as an event of its own.
            const QString message = errorMessage(
                QJsonDocument::fromJson(event.data).object().value(QLatin1String("error")));
            fail(message.isEmpty() ? QStringLiteral("the vendor reported an error")
                                   : QStringLiteral("the vendor reported an error: ") + message);
            break;
        }
        if (event.type != "message")
            continue;
        if (event.data.trimmed() == "[DONE]") {
            m_state = State::Finished;
            break;
        }
        added += readChunk(event.data);
        if (m_state != State::Reading)
            break;
    }
    if (m_parser.overflowed())
        fail(QStringLiteral("a chunk of the answer is too large"));
    return added;
}

QString CompletionStreamReader::readChunk(const QByteArray& data) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        fail(QStringLiteral("malformed chunk in the answer stream"));
        return {};
    }
    const QJsonObject chunk = doc.object();
    if (chunk.contains(QLatin1String("error"))) {
        const QString message = errorMessage(chunk.value(QLatin1String("error")));
        fail(message.isEmpty() ? QStringLiteral("the vendor reported an error")
                               : QStringLiteral("the vendor reported an error: ") + message);
        return {};
    }
    const QJsonValue choices = chunk.value(QLatin1String("choices"));
    if (!choices.isUndefined() && !choices.isNull() && !choices.isArray()) {
        fail(QStringLiteral("malformed chunk in the answer stream"));
        return {};
    }
    QString content;
    const QJsonArray list = choices.toArray();
    if (!list.isEmpty()) {
        const QJsonValue choice = list.at(0);
        const QJsonValue delta = choice.toObject().value(QLatin1String("delta"));
        const QJsonValue text = delta.toObject().value(QLatin1String("content"));
        const bool deltaOk = delta.isUndefined() || delta.isNull() || delta.isObject();
        const bool textOk = text.isUndefined() || text.isNull() || text.isString();
        if (!choice.isObject() || !deltaOk || !textOk) {
            fail(QStringLiteral("malformed chunk in the answer stream"));
            return {};
        }
        content = text.toString();
        const QJsonValue reason = choice.toObject().value(QLatin1String("finish_reason"));
        if (reason.isString() && !reason.toString().isEmpty())
            m_finishReason = true;
    }
    if (const auto usage = usageOf(chunk.value(QLatin1String("usage"))))
        m_usage = usage;
    ++m_chunks;
    if (m_text.size() + content.size() > kMaxAnswerChars) {
        fail(QStringLiteral("the answer is too long"));
        return {};
    }
    m_text += content;
    return content;
}

void CompletionStreamReader::finish() {
    if (m_state != State::Reading)
        return;
    if (m_finishReason && !m_parser.hasPartialEvent())
        m_state = State::Finished;
    else
        fail(QStringLiteral("the answer stream broke off"));
}

void CompletionStreamReader::fail(const QString& problem) {
    if (m_state != State::Reading)
        return;
    m_state = State::Failed;
    m_problem = problem;
}

} // namespace quillora::server
