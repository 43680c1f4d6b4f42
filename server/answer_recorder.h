// Keeps one answer of a conversation's turn while the chat endpoint relays
// it: an id when it starts (it goes out in the response's head), the pieces
// as they pass, and the end as it happened: complete, stopped (the client
// went away) or failed with its reason, with the text that arrived. The end
// is written by the process's AnswerStore; what the client is told of the end
// waits for that write, so that what it reads next holds the answer.
#pragma once

#include "http_message.h"
#include "models.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace quillora::server {

class AnswerStore;
class Storage;
struct AnswerOutcome;

// The request header naming the turn an answer belongs to, and the response
// header naming the answer stored.
inline constexpr char kTurnHeader[] = "x-quillora-turn";
inline constexpr char kAnswerHeader[] = "x-quillora-answer";

class AnswerRecorder {
public:
    // Starts an answer of model to the user's turn; null when the turn is
    // not the user's. owner: an object of the calling thread that outlives
    // the request's work. Throws StorageError when the database fails.
    static std::shared_ptr<AnswerRecorder> start(Storage& storage, AnswerStore& store,
                                                 QObject* owner, qint64 userId, qint64 turnId,
                                                 const QString& model);
    AnswerRecorder(AnswerStore& store, QObject* owner, qint64 userId, qint64 turnId,
                   qint64 answerId, QString model);
    // An answer that never ended (the server stopping under it) is kept as
    // failed with what had arrived.
    ~AnswerRecorder();
    AnswerRecorder(const AnswerRecorder&) = delete;
    AnswerRecorder& operator=(const AnswerRecorder&) = delete;

    qint64 answerId() const { return m_answerId; }
    // response with the header naming the answer.
    HttpResponse withHeader(HttpResponse response) const;

    void piece(const QString& text);
    // The first end counts; later ones are ignored. then runs on the
    // calling thread once the answer is written (or could not be).
    void complete(const QString& text, const std::optional<ChatUsage>& usage,
                  std::function<void()> then);
    void failed(const QString& reason, std::function<void()> then);
    void stopped();

private:
    void finish(AnswerOutcome outcome, std::function<void()> then);

    AnswerStore& m_store;
    QPointer<QObject> m_owner;
    qint64 m_userId;
    qint64 m_turnId;
    qint64 m_answerId;
    QString m_model;
    qint64 m_createdMs;
    QElapsedTimer m_clock;
    std::optional<qint64> m_firstPieceMs;
    QString m_text;
    bool m_ended = false;
};

} // namespace quillora::server
