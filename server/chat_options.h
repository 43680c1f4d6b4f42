// What a chat request may carry beyond its messages' text: sampling parameters passed on
// to the provider, and images as OpenAI-style content parts.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

namespace quillora::server {

struct ChatParameters {
    std::optional<double> temperature; // 0 to 2
    std::optional<double> topP;        // 0 to 1
    std::optional<int> maxTokens;      // 1 to 1,000,000
};

// The optional "temperature", "top_p" and "max_tokens" of a body; none when one is out of
// range or not a number (problem says which).
std::optional<ChatParameters> readChatParameters(const QJsonObject& body, QString* problem);

// The largest image taken, decoded.
constexpr qsizetype kMaxImageBytes = 5 * 1024 * 1024;
constexpr qsizetype kMaxImagesPerRequest = 8;

struct MessageContent {
    QString text;       // the text parts joined by blank lines
    QStringList images; // data: URLs (png, jpeg, webp), as sent
};

// A message's "content": a string, or an array of {"type":"text","text":...} and
// {"type":"image_url","image_url":{"url":"data:image/png;base64,..."}} parts.
std::optional<MessageContent> readMessageContent(const QJsonValue& content, QString* problem);

} // namespace quillora::server
