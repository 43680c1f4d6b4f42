// Reading a vendor's chat-completions answer: the whole JSON reply, or the
// event stream of chunks that a request with "stream": true gets.
#pragma once

#include "config.h"
#include "models.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <sse/event_stream.h>

namespace quillora::server {

struct VendorResult {
    int status = 200; // 200, 429, 502, 503 or 504
    QString response;
    std::optional<ChatUsage> usage;
    QString error;
    int retryAfterSeconds = 0; // with 429 and 503: when to try again
};

// What a vendor's error answer means, read from its HTTP status and its
// "error" member in the forms the four vendors use.
enum class VendorFault { Other, Key, Model, Balance, Content, RateLimit };
VendorFault classifyVendorError(int httpStatus, const QJsonValue& error);
// The reason for a user, e.g. "the vendor says the model does not exist
// (check the model map)"; empty for Other. RateLimit's names the wait.
QString vendorFaultText(VendorFault fault, int retryAfterSeconds = 0);

// A vendor's text with every NUL and every unpaired surrogate replaced by
// U+FFFD: the client could not save the answer otherwise (entries refuse
// both), and the answer the client sees is the one it can keep.
QString storableText(QString text);

// Parses a chat-completions answer (or a Messages one for an Anthropic provider); on
// failure the result holds status 502 and an error text.
VendorResult parseVendorReply(const QString& vendor, const QByteArray& body,
                              ProviderKind kind = ProviderKind::OpenAi);

// The longest answer text taken from a vendor, in UTF-16 code units.
constexpr qsizetype kMaxAnswerChars = 8 * 1024 * 1024;

// Reads an OpenAI-style stream ("data: {chat.completion.chunk}" events ending
// with "data: [DONE]") from body bytes cut anywhere. The answer text is the
// concatenation of choices[0].delta.content; reasoning text is left out.
class CompletionStreamReader {
public:
    enum class State { Reading, Finished, Failed };

    // Anthropic: the events of a streamed Messages answer instead.
    explicit CompletionStreamReader(ProviderKind kind = ProviderKind::OpenAi)
        : m_kind(kind) {}

    // Takes the next body bytes and returns the answer text they add
    // (empty when they end no chunk or only chunks without text).
    QString feed(QByteArrayView bytes);
    // The body ended: a stream that neither said [DONE] nor gave a finish
    // reason was cut off.
    void finish();

    State state() const { return m_state; }
    QString problem() const { return m_problem; } // when Failed
    // At least one well-formed chunk was read: the vendor has begun answering.
    bool started() const { return m_chunks > 0; }
    const QString& text() const { return m_text; }
    std::optional<ChatUsage> usage() const { return m_usage; }
    // The vendor's "error" member when the stream reported one.
    QJsonValue vendorError() const { return m_vendorError; }

private:
    void fail(const QString& problem);
    QString readChunk(const QByteArray& data);
    QString readMessagesEvent(const sse::Event& event);

    ProviderKind m_kind;
    sse::Parser m_parser;
    State m_state = State::Reading;
    QString m_problem;
    QString m_text;
    std::optional<ChatUsage> m_usage;
    QJsonValue m_vendorError;
    qint64 m_chunks = 0;
    bool m_finishReason = false;
};

} // namespace quillora::server
