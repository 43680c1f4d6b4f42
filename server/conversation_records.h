// Conversations as the database keeps them: a conversation of one user, its
// turns (the prompt and the message list that was sent) and the answers of
// each turn, one per model and request, partial ones included.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace quillora::server {

struct ConversationRecord {
    qint64 id = 0;
    QString title; // empty until given or set by the first turn
    QString mode;  // "new", "continue" or "own"
    QStringList models;
    qint64 createdMs = 0;
    qint64 updatedMs = 0;
};

struct ConversationPage {
    QList<ConversationRecord> conversations;
    qint64 total = 0;
};

// What a change of a conversation sets; what is unset stays.
struct ConversationChange {
    std::optional<QString> title;
    std::optional<QString> mode;
    std::optional<QStringList> models;
};

// How an answer ended.
enum class AnswerState { Complete, Stopped, Failed };

// An empty text as the database takes it: a null QString would be NULL.
inline QString storedText(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

// "complete", "stopped", "failed": as stored and as answered.
inline QString answerStateName(AnswerState state) {
    switch (state) {
    case AnswerState::Complete:
        return QStringLiteral("complete");
    case AnswerState::Stopped:
        return QStringLiteral("stopped");
    case AnswerState::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// The end of an answer as the server relayed it.
struct AnswerOutcome {
    AnswerState state = AnswerState::Failed;
    QString text;                  // what arrived
    std::optional<QString> reason; // why it failed
    QByteArray usageJson;          // a JSON object, or empty for none
    std::optional<qint64> firstPieceMs;
    qint64 durationMs = 0;
};

// An answer that has ended, to be written.
struct StoredAnswer {
    qint64 id = 0;
    qint64 userId = 0;
    qint64 turnId = 0;
    QString model;
    AnswerOutcome outcome;
    qint64 createdMs = 0;
};

struct AnswerRecord {
    qint64 id = 0;
    qint64 turnId = 0;
    QString model;
    AnswerOutcome outcome;
    bool carried = false; // the answer of its turn the conversation goes on with
    bool best = false;
    qint64 createdMs = 0;
};

struct TurnRecord {
    qint64 id = 0;
    qint64 conversationId = 0;
    QString prompt;
    QByteArray messagesJson; // the message list as sent, a JSON array
    qint64 createdMs = 0;
    QList<AnswerRecord> answers; // oldest first
};

struct ConversationDetail {
    ConversationRecord conversation;
    QList<TurnRecord> turns; // oldest first
};

// Adding a turn: done, or why not.
struct TurnOutcome {
    enum class Result { Added, NotFound, Full };
    Result result = Result::NotFound;
    TurnRecord turn;
};

// A search hit: a prompt (no answer) or an answer text holding the keyword.
struct ConversationHit {
    qint64 conversationId = 0;
    QString title;
    qint64 turnId = 0;
    QString prompt;
    std::optional<qint64> answerId;
    QString model; // the answer's; empty for a prompt
    QString text;  // the answer's; empty for a prompt
    qint64 createdMs = 0;
};

struct ConversationHitPage {
    QList<ConversationHit> hits;
    qint64 total = 0;
};

// One model's figures over a user's conversations (GET /api/conversations/stats).
struct ModelStats {
    QString model;
    qint64 turnsAnswered = 0; // turns with a complete answer of the model
    qint64 timesBest = 0;
    std::optional<double> medianFirstPieceMs;
    std::optional<double> medianTokensPerSecond;
};

} // namespace quillora::server
