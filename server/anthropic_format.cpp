/*
 * Turns Messages API JSON into plain structs, one function for a single stream event and one for a
 * whole reply. Both take token numbers through count and pass answer text through storableText.
 * Bad JSON is reported in the returned value, as a Malformed event or a 502 result, and missing
 * usage only leaves the counts empty.
 */
#include "anthropic_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace quillora::server {

namespace {

// Accepts only a whole, non-negative JSON number up to 2^53 - 1, beyond which a double no longer
// holds every integer exactly. 12 gives 12; 12.5, -1, the string "12" and a missing member all
// give nullopt.
std::optional<qint64> count(const QJsonValue& v) {
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d < 0 || std::floor(d) != d || d > 9007199254740991.0)
        return std::nullopt;
    return qint64(d);
}

} // namespace

MessagesEvent readMessagesEvent(const QByteArray& type, const QByteArray& data) {
    MessagesEvent e;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        // Nothing is read from a ping, so its data need not be a JSON object.
        e.kind = type == "ping" ? MessagesEvent::Kind::Ignored : MessagesEvent::Kind::Malformed;
        return e;
    }
    const QJsonObject o = doc.object();
    const QString name =
        type == "message" ? o.value(QLatin1String("type")).toString() : QString::fromUtf8(type);
    if (name == QLatin1String("message_start")) {
        // A missing member reads as an empty object at each step, so an event without usage is
        // still a Start, with both counts empty.
        const QJsonObject usage =
            o.value(QLatin1String("message")).toObject().value(QLatin1String("usage")).toObject();
        e.kind = MessagesEvent::Kind::Start;
        e.inputTokens = count(usage.value(QLatin1String("input_tokens")));
        e.outputTokens = count(usage.value(QLatin1String("output_tokens")));
    } else if (name == QLatin1String("content_block_delta")) {
        const QJsonObject delta = o.value(QLatin1String("delta")).toObject();
        // Only text: thinking and tool input are not part of the answer.
        if (delta.value(QLatin1String("type")).toString() == QLatin1String("text_delta")) {
            const QJsonValue text = delta.value(QLatin1String("text"));
            // A text_delta must carry a string; an empty one is still Text. Other delta types keep
            // the default kind, Ignored.
            e.kind = text.isString() ? MessagesEvent::Kind::Text : MessagesEvent::Kind::Malformed;
            e.text = storableText(text.toString());
        }
    } else if (name == QLatin1String("message_delta")) {
        const QJsonObject usage = o.value(QLatin1String("usage")).toObject();
        e.kind = MessagesEvent::Kind::Delta;
        e.inputTokens = count(usage.value(QLatin1String("input_tokens")));
        e.outputTokens = count(usage.value(QLatin1String("output_tokens")));
        const QJsonValue reason =
            o.value(QLatin1String("delta")).toObject().value(QLatin1String("stop_reason"));
        // A null, missing or empty stop_reason does not mark the answer as complete.
        e.stopReason = reason.isString() && !reason.toString().isEmpty();
    } else if (name == QLatin1String("message_stop")) {
        e.kind = MessagesEvent::Kind::Stop;
    } else if (name == QLatin1String("error")) {
        e.kind = MessagesEvent::Kind::Error;
        e.error = o.value(QLatin1String("error"));
    }
    // A name not matched above leaves the event Ignored, so an unknown event type does not count
    // as malformed.
    return e;
}

VendorResult parseMessagesReply(const QString& vendor, const QByteArray& body) {
    VendorResult r;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    const QJsonValue blocks = doc.object().value(QLatin1String("content"));
    // Only the array itself is required: an empty one passes and gives an empty response.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() || !blocks.isArray()) {
        r.status = 502;
        r.error = QStringLiteral("malformed reply from %1: no answer text in it").arg(vendor);
        return r;
    }
    // Text blocks are joined in order with nothing between them, so "Hel" and "lo" give "Hello";
    // blocks of other types are skipped.
    for (const QJsonValue& block : blocks.toArray())
        if (block.toObject().value(QLatin1String("type")).toString() == QLatin1String("text"))
            r.response += storableText(block.toObject().value(QLatin1String("text")).toString());
    const QJsonObject usage = doc.object().value(QLatin1String("usage")).toObject();
    const auto input = count(usage.value(QLatin1String("input_tokens")));
    const auto output = count(usage.value(QLatin1String("output_tokens")));
    // Usage is set only when both counts are valid, as the last number is their sum: 12 and 30
    // give 42.
    if (input && output)
        r.usage = ChatUsage{*input, *output, *input + *output};
    return r;
}

} // namespace quillora::server
