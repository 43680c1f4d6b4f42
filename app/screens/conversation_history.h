#pragma once

#include "screens/chat_record.h"
#include "screens/record_origin.h"
#include "services/conversation_readers.h"

#include <QHash>

// A kept conversation as the chat screen shows it again: one record per stored answer, newest
// first (the turns in order, each turn's answers in order, a regenerated one after the answer it
// was asked beside), each with where it came from; and the message list the next prompt carries
// on from: the last turn's list as it was sent, followed by the answer of that turn the
// conversation carries on with. When no answer of the last turn is marked so (the client ended
// before it could mark one), the complete answer of the conversation's first model counts.
// For the "own" mode, each model's thread: every prompt it was asked, each followed by its
// newest complete answer to it, from the system prompt on, cut to the last `maxThread`.
struct RestoredHistory {
    SharedRecordList records;
    QList<RecordOrigin> origins; // parallel to records
    QList<ChatMessage> messages;
    QHash<QString, QList<ChatMessage>> ownThreads;
    int carriedPosition = -1; // the record whose answer ends `messages`
};
RestoredHistory restoreHistory(const Conversation& conversation, const QString& systemPrompt,
                               int maxThread);

// A record of a stored answer: api_name, prompt, answer, usage, the local timestamp and its
// milliseconds read from created_at, the answer's time and how it ended.
SharedRecord recordOfStoredAnswer(const StoredTurn& turn, const StoredAnswer& answer);

// The position of the newest record of that turn, or -1.
int positionOfTurn(const QList<RecordOrigin>& origins, qint64 turnId);
