// Keeps one answer of a conversation's turn while the chat endpoint relays
// it: a row when it starts (its id goes out in the response's head), the
// pieces as they pass, and the end as it happened: complete, stopped (the
// client went away) or failed with its reason, with the text that arrived.
#pragma once

#include "http_message.h"
#include "models.h"

#include <QElapsedTimer>
#include <QString>
#include <memory>
#include <optional>

namespace quillora::server {

class Storage;
struct AnswerOutcome;

// The request header naming the turn an answer belongs to, and the response
// header naming the answer stored.
inline constexpr char kTurnHeader[] = "x-quillora-turn";
inline constexpr char kAnswerHeader[] = "x-quillora-answer";

class AnswerRecorder {
public:
    // Starts an answer of model to the user's turn; null when the turn is
    // not the user's. Throws StorageError when the database fails.
    static std::shared_ptr<AnswerRecorder> start(Storage& storage, qint64 userId, qint64 turnId,
                                                 const QString& model);
    AnswerRecorder(Storage& storage, qint64 userId, qint64 answerId);
    // An answer that never ended (the server stopping under it) is kept as
    // failed with what had arrived.
    ~AnswerRecorder();
    AnswerRecorder(const AnswerRecorder&) = delete;
    AnswerRecorder& operator=(const AnswerRecorder&) = delete;

    qint64 answerId() const { return m_answerId; }
    // response with the header naming the answer.
    HttpResponse withHeader(HttpResponse response) const;

    void piece(const QString& text);
    // The first end counts; later ones are ignored.
    void complete(const QString& text, const std::optional<ChatUsage>& usage);
    void stopped();
    void failed(const QString& reason);

private:
    void finish(AnswerOutcome outcome);

    Storage& m_storage;
    qint64 m_userId;
    qint64 m_answerId;
    QElapsedTimer m_clock;
    std::optional<qint64> m_firstPieceMs;
    QString m_text;
    bool m_ended = false;
};

} // namespace quillora::server
