// Reading the answers of Anthropic's Messages API: the whole JSON reply, and the events of
// a streamed one (message_start, content_block_delta, message_delta, message_stop, ping,
// error), which the stream reader turns into answer text and usage.
#pragma once

#include "vendor_reply.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace quillora::server {

struct MessagesEvent {
    enum class Kind { Ignored, Start, Text, Delta, Stop, Error, Malformed };
    Kind kind = Kind::Ignored;
    QString text;                       // Text: the piece of the answer
    std::optional<qint64> inputTokens;  // Start (and Delta, when it says)
    std::optional<qint64> outputTokens; // Start and Delta: the count so far
    bool stopReason = false;            // Delta: the answer is complete
    QJsonValue error;                   // Error: the "error" member
};

// One event of the stream: its SSE type ("message" when it had none; the data's own
// "type" then names it) and its data.
MessagesEvent readMessagesEvent(const QByteArray& type, const QByteArray& data);

// A whole Messages reply; on failure the result holds status 502 and an error text.
VendorResult parseMessagesReply(const QString& vendor, const QByteArray& body);

} // namespace quillora::server
