#pragma once

#include "services/chat_message.h"
#include "services/request_error.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The readers of the answers of /api/conversations (the conversations our server keeps): each
// takes the JSON body of a 2xx answer and gives the typed value, or a failure of kind Other whose
// message names the missing or mistyped member, like the readers of answer_readers.h. Ids must be
// integers; texts that may be absent or null (a title not set yet, a reason) read as "".

// One stored answer of a turn. `state` is "complete", "stopped" or "failed".
struct StoredAnswer {
    qint64 id = 0;
    qint64 turnId = 0;
    QString model;
    QString text;
    QString state;
    QString reason;
    QJsonValue usage = QJsonValue(QJsonValue::Null); // an object or null
    qint64 durationMs = -1;                          // -1 when unknown
    qint64 firstPieceMs = -1;                        // -1 when unknown
    bool carried = false;
    bool best = false;
    QString createdAt;
};

// One prompt of a conversation as sent: the message list it went with and its answers, the
// earlier ones first (a regenerated answer stands after the one it was asked beside).
struct StoredTurn {
    qint64 id = 0;
    QString prompt;
    QList<ChatMessage> messages;
    QString createdAt;
    QList<StoredAnswer> answers;
};

// A conversation; `turns` (oldest first) only when one conversation was read.
struct Conversation {
    qint64 id = 0;
    QString title;
    QString mode;
    QStringList models;
    QString createdAt;
    QString updatedAt;
    QList<StoredTurn> turns;
};

// A search hit: the turn whose prompt (answerId 0) or one of whose answers matched.
struct ConversationHit {
    qint64 conversationId = 0;
    QString title;
    qint64 turnId = 0;
    QString prompt;
    qint64 answerId = 0;
    QString model;
    QString text;
    QString createdAt;
};

// One page of a list or of a search. totalPages counts as 1 when the answer gives none.
template <typename T> struct ConversationPage {
    QList<T> results;
    qint64 page = 1;
    qint64 totalPages = 1;
};
using ConversationListPage = ConversationPage<Conversation>;
using ConversationHitPage = ConversationPage<ConversationHit>;

// One model's row of GET /api/conversations/stats: over the user's conversations, the turns it
// answered completely, the times its answer was marked the best, and the medians of its time to
// the first piece and of its tokens per second (-1 when no answer gave one).
struct ModelStat {
    QString model;
    qint64 turnsAnswered = 0;
    qint64 timesBest = 0;
    double medianFirstPieceMs = -1;
    double medianTokensPerSecond = -1;
};

Result<Conversation> readConversation(const QJsonValue& body);
Result<StoredTurn> readStoredTurn(const QJsonValue& body);
Result<ConversationListPage> readConversationListPage(const QJsonValue& body);
Result<ConversationHitPage> readConversationHitPage(const QJsonValue& body);
Result<QList<ModelStat>> readModelStats(const QJsonValue& body);

// The answer id the server names in x-quillora-answer, when it is a positive integer.
std::optional<qint64> readAnswerIdHeader(const QByteArray& value);
