// Conversations, turns, answers and search hits as the endpoints answer
// with them.
#pragma once

#include "conversation_records.h"

#include <QJsonObject>

namespace quillora::server {

// Without its turns.
QJsonObject conversationJson(const ConversationRecord& c);
// With its turns, oldest first, written straight from the records: a long
// conversation is megabytes, which a JSON tree would hold twice more.
QByteArray conversationJson(const ConversationDetail& d);
QJsonObject turnJson(const TurnRecord& t);
QJsonObject answerJson(const AnswerRecord& a);
QJsonObject hitJson(const ConversationHit& h);
// {results, pagination} as the entry pages have it.
QJsonObject pagedJson(const QJsonArray& results, qint64 total, qint64 page, qint64 pageSize);

} // namespace quillora::server
