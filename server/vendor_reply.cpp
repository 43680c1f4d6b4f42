#include "vendor_reply.h"

#include "anthropic_format.h"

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

QString storableText(QString text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isNull() || c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

VendorResult parseVendorReply(const QString& vendor, const QByteArray& body, ProviderKind kind) {
    if (kind == ProviderKind::Anthropic)
        return parseMessagesReply(vendor, body);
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
    r.response = storableText(content.toString());
    r.usage = usageOf(doc.object().value(QLatin1String("usage")));
    return r;
}

VendorFault classifyVendorError(int httpStatus, const QJsonValue& error) {
    const QJsonObject o = error.toObject();
    const QJsonValue codeValue = o.value(QLatin1String("code"));
    const QString code =
        codeValue.isDouble() ? QString::number(codeValue.toInteger()) : codeValue.toString();
    const QString type = o.value(QLatin1String("type")).toString();
    const QString message = errorMessage(error).toLower();
    auto codeIs = [&](std::initializer_list<const char*> codes) {
        for (const char* c : codes)
            if (code == QLatin1String(c))
                return true;
        return false;
    };
    // Balance first: one vendor answers 429 for an exhausted balance.
    if (httpStatus == 402 ||
        codeIs({"Arrearage", "AccountOverdueError", "1113", "insufficient_quota"}) ||
        code.startsWith(QLatin1String("OperationDenied.ServiceOverdue")) ||
        message.contains(QLatin1String("insufficient balance")) ||
        type == QLatin1String("billing_error") ||
        message.contains(QLatin1String("credit balance is too low")) ||
        message.contains(QStringLiteral("欠费")))
        return VendorFault::Balance;
    if (codeIs({"data_inspection_failed", "1301", "content_filter"}) ||
        code.contains(QLatin1String("SensitiveContentDetected")) ||
        message.contains(QLatin1String("inappropriate content")))
        return VendorFault::Content;
    if (codeIs({"model_not_found", "1211", "ModelNotOpen"}) ||
        code.startsWith(QLatin1String("InvalidEndpointOrModel")) ||
        message.contains(QLatin1String("model not exist")) ||
        (message.contains(QLatin1String("model")) &&
         message.contains(QLatin1String("does not exist"))) ||
        message.contains(QStringLiteral("模型不存在")) ||
        (type == QLatin1String("not_found_error") && message.startsWith(QLatin1String("model"))))
        return VendorFault::Model;
    if (httpStatus == 401 ||
        codeIs(
            {"invalid_api_key", "AuthenticationError", "1000", "1001", "1002", "1003", "1004"}) ||
        type == QLatin1String("authentication_error") || type == QLatin1String("permission_error"))
        return VendorFault::Key;
    if (httpStatus == 429 || codeIs({"1302", "1303", "1305", "rate_limit_exceeded"}) ||
        type == QLatin1String("rate_limit_error") ||
        code.startsWith(QLatin1String("RateLimitExceeded")))
        return VendorFault::RateLimit;
    return VendorFault::Other;
}

QString vendorFaultText(VendorFault fault, int retryAfterSeconds) {
    switch (fault) {
    case VendorFault::Key:
        return QStringLiteral("the vendor rejected the API key (check the key)");
    case VendorFault::Model:
        return QStringLiteral("the vendor says the model does not exist (check the model map)");
    case VendorFault::Balance:
        return QStringLiteral("the vendor says the account's balance is used up");
    case VendorFault::Content:
        return QStringLiteral("the vendor refused the content of this conversation");
    case VendorFault::RateLimit:
        return QStringLiteral("the vendor is rate-limiting this key; try again in %1 s")
            .arg(std::max(1, retryAfterSeconds));
    case VendorFault::Other:
        break;
    }
    return {};
}

QString CompletionStreamReader::feed(QByteArrayView bytes) {
    QString added;
    if (m_state != State::Reading)
        return added;
    for (const sse::Event& event : m_parser.feed(bytes)) {
        if (event.type == "error") {
            // Some vendors report a failure as an event of its own.
            m_vendorError =
                QJsonDocument::fromJson(event.data).object().value(QLatin1String("error"));
            const QString message = errorMessage(m_vendorError);
            fail(message.isEmpty() ? QStringLiteral("the vendor reported an error")
                                   : QStringLiteral("the vendor reported an error: ") + message);
            break;
        }
        if (m_kind == ProviderKind::Anthropic) {
            added += readMessagesEvent(event);
            if (m_state != State::Reading)
                break;
            continue;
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
        m_vendorError = chunk.value(QLatin1String("error"));
        const QString message = errorMessage(m_vendorError);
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
        content = storableText(text.toString());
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

QString CompletionStreamReader::readMessagesEvent(const sse::Event& event) {
    const MessagesEvent e = server::readMessagesEvent(event.type, event.data);
    using Kind = MessagesEvent::Kind;
    switch (e.kind) {
    case Kind::Ignored:
        return {};
    case Kind::Malformed:
        fail(QStringLiteral("malformed event in the answer stream"));
        return {};
    case Kind::Error: {
        m_vendorError = e.error;
        const QString message = errorMessage(m_vendorError);
        fail(message.isEmpty() ? QStringLiteral("the vendor reported an error")
                               : QStringLiteral("the vendor reported an error: ") + message);
        return {};
    }
    case Kind::Start:
    case Kind::Delta: {
        // message_start holds the prompt's tokens, message_delta the answer's so far.
        ChatUsage usage = m_usage.value_or(ChatUsage{});
        usage.promptTokens = e.inputTokens.value_or(usage.promptTokens);
        usage.completionTokens = e.outputTokens.value_or(usage.completionTokens);
        usage.totalTokens = usage.promptTokens + usage.completionTokens;
        m_usage = usage;
        m_finishReason = m_finishReason || e.stopReason;
        ++m_chunks;
        return {};
    }
    case Kind::Stop:
        m_state = State::Finished;
        return {};
    case Kind::Text:
        break;
    }
    ++m_chunks;
    if (m_text.size() + e.text.size() > kMaxAnswerChars) {
        fail(QStringLiteral("the answer is too long"));
        return {};
    }
    m_text += e.text;
    return e.text;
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
