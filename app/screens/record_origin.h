#pragma once

#include "services/chat_message.h"

#include <QList>

// Where a record of the chat history came from: what Regenerate asks again, and whether leaving
// the screen would lose it.
struct RecordOrigin {
    QList<ChatMessage> messages; // the list its request carried
    qint64 conversationId = 0;   // 0: not recorded on the server
    qint64 turnId = 0;
    qint64 answerId = 0; // once the server has named the stored answer
    // Recorded on the server, or saved to a notebook: the record outlives the screen.
    bool kept = false;
};
