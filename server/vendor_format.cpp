/*
 * Turns one VendorRequest into the JSON body and the headers of an HTTP call. Both
 * vendorRequestBody and vendorRequestHeaders branch on vendor.kind, so a body and its headers must
 * be made from the same request. Either body builder takes its messages from upstreamMessages and
 * writes compact JSON. Nothing is kept between calls.
 */
#include "vendor_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillora::server {

namespace {

// Without images the content stays a plain string. With images it becomes an array that starts
// with the text, so two images give three parts.
QJsonValue openAiContent(const ChatMessage& m) {
    if (m.images.isEmpty())
        return m.content;
    QJsonArray parts{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                 {QStringLiteral("text"), m.content}}};
    for (const QString& url : m.images)
        parts.append(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                        {QStringLiteral("image_url"), QJsonObject{{QStringLiteral("url"), url}}}});
    return parts;
}

QByteArray openAiBody(const VendorRequest& r) {
    QJsonArray list;
    for (const ChatMessage& m : upstreamMessages(r.messages))
        list.append(QJsonObject{{QStringLiteral("role"), m.role},
                                {QStringLiteral("content"), openAiContent(m)}});
    QJsonObject body{{QStringLiteral("model"), r.upstreamModel},
                     {QStringLiteral("messages"), list},
                     {QStringLiteral("stream"), r.stream}};
    // A chat-completions stream carries token counts only when asked; CompletionStreamReader picks
    // them up from a chunk's usage member.
    if (r.stream)
        body.insert(QStringLiteral("stream_options"),
                    QJsonObject{{QStringLiteral("include_usage"), true}});
    // Unset options are left out of the body rather than sent as 0 or null, so that the vendor's
    // defaults apply.
    if (r.maxTokens > 0)
        body.insert(QStringLiteral("max_tokens"), r.maxTokens);
    if (r.temperature)
        body.insert(QStringLiteral("temperature"), *r.temperature);
    if (r.topP)
        body.insert(QStringLiteral("top_p"), *r.topP);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// "data:image/png;base64,AAAA" as a Messages image block.
QJsonObject anthropicImage(const QString& url) {
    // Expects a base64 data URL. In the example the semicolon is at 14 and the comma at 21: mid(5,
    // 9) gives "image/png" and mid(22) gives "AAAA".
    const qsizetype semicolon = url.indexOf(QLatin1Char(';'));
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                       {QStringLiteral("source"),
                        QJsonObject{{QStringLiteral("type"), QStringLiteral("base64")},
                                    {QStringLiteral("media_type"), url.mid(5, semicolon - 5)},
                                    {QStringLiteral("data"), url.mid(comma + 1)}}}};
}

QByteArray anthropicBody(const VendorRequest& r) {
    QStringList system;
    QJsonArray list;
    for (const ChatMessage& m : upstreamMessages(r.messages)) {
        // The Messages API takes the system prompt as a top-level member, not as a role in the
        // list. Several system messages keep their order and are joined with a blank line.
        if (m.role == QLatin1String("system")) {
            system << m.content;
            continue;
        }
        QJsonValue content = m.content;
        if (!m.images.isEmpty()) {
            QJsonArray blocks;
            for (const QString& url : m.images)
                blocks.append(anthropicImage(url));
            // The text follows the images here, the reverse of openAiContent.
            blocks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                      {QStringLiteral("text"), m.content}});
            content = blocks;
        }
        list.append(
            QJsonObject{{QStringLiteral("role"), m.role}, {QStringLiteral("content"), content}});
    }
    QJsonObject body{
        {QStringLiteral("model"), r.upstreamModel},
        {QStringLiteral("messages"), list},
        {QStringLiteral("max_tokens"), r.maxTokens > 0 ? r.maxTokens : kDefaultMessagesMaxTokens},
        {QStringLiteral("stream"), r.stream}};
    if (!system.isEmpty())
        body.insert(QStringLiteral("system"), system.join(QStringLiteral("\n\n")));
    // The Messages API accepts temperatures from 0 to 1, while OpenAI-style clients may go up to
    // 2: 1.5 is sent as 1.0 instead of being refused.
    if (r.temperature)
        body.insert(QStringLiteral("temperature"), std::min(*r.temperature, 1.0));
    if (r.topP)
        body.insert(QStringLiteral("top_p"), *r.topP);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace

// Any kind other than Anthropic gets the OpenAI form.
QByteArray vendorRequestBody(const VendorRequest& request) {
    return request.vendor.kind == ProviderKind::Anthropic ? anthropicBody(request)
                                                          : openAiBody(request);
}

curlqt::HeaderList vendorRequestHeaders(const VendorRequest& r) {
    curlqt::HeaderList headers{
        {"Content-Type", "application/json"},
        {"Accept", r.stream ? "text/event-stream" : "application/json"},
    };
    const QByteArray key = r.vendor.apiKey.toUtf8();
    if (r.vendor.kind == ProviderKind::Anthropic) {
        // The Messages API demands this header on every request, key or no key.
        headers.append({QByteArray("anthropic-version"), QByteArray(kAnthropicVersion)});
        if (!key.isEmpty())
            headers.append({QByteArray("x-api-key"), key});
    } else if (!key.isEmpty()) {
        // A local server added without a key takes requests without one.
        headers.append({QByteArray("Authorization"), "Bearer " + key});
    }
    return headers;
}

} // namespace quillora::server
