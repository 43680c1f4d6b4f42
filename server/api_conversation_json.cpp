#include "api_conversation_json.h"

#include "api_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillora::server {

namespace {

QJsonValue nullable(const std::optional<qint64>& n) {
    return n ? QJsonValue(*n) : QJsonValue(QJsonValue::Null);
}

QJsonValue nullable(const std::optional<QString>& s) {
    return s ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}

} // namespace

QJsonObject conversationJson(const ConversationRecord& c) {
    return QJsonObject{{QStringLiteral("id"), c.id},
                       {QStringLiteral("title"), c.title},
                       {QStringLiteral("mode"), c.mode},
                       {QStringLiteral("models"), QJsonArray::fromStringList(c.models)},
                       {QStringLiteral("created_at"), isoUtc(c.createdMs)},
                       {QStringLiteral("updated_at"), isoUtc(c.updatedMs)}};
}

QJsonObject conversationJson(const ConversationDetail& d) {
    QJsonObject out = conversationJson(d.conversation);
    QJsonArray turns;
    for (const TurnRecord& t : d.turns)
        turns.append(turnJson(t));
    out.insert(QStringLiteral("turns"), turns);
    return out;
}

QJsonObject turnJson(const TurnRecord& t) {
    QJsonArray answers;
    for (const AnswerRecord& a : t.answers)
        answers.append(answerJson(a));
    return QJsonObject{
        {QStringLiteral("id"), t.id},
        {QStringLiteral("conversation_id"), t.conversationId},
        {QStringLiteral("prompt"), t.prompt},
        {QStringLiteral("messages"), QJsonDocument::fromJson(t.messagesJson).array()},
        {QStringLiteral("created_at"), isoUtc(t.createdMs)},
        {QStringLiteral("answers"), answers}};
}

QJsonObject answerJson(const AnswerRecord& a) {
    const AnswerOutcome& o = a.outcome;
    return QJsonObject{
        {QStringLiteral("id"), a.id},
        {QStringLiteral("turn_id"), a.turnId},
        {QStringLiteral("model"), a.model},
        {QStringLiteral("text"), o.text},
        {QStringLiteral("state"), answerStateName(o.state)},
        {QStringLiteral("reason"), nullable(o.reason)},
        {QStringLiteral("usage"), o.usageJson.isEmpty()
                                      ? QJsonValue(QJsonValue::Null)
                                      : QJsonValue(QJsonDocument::fromJson(o.usageJson).object())},
        {QStringLiteral("first_piece_ms"), nullable(o.firstPieceMs)},
        {QStringLiteral("duration_ms"), o.durationMs},
        {QStringLiteral("carried"), a.carried},
        {QStringLiteral("best"), a.best},
        {QStringLiteral("created_at"), isoUtc(a.createdMs)},
    };
}

QJsonObject hitJson(const ConversationHit& h) {
    // A prompt's hit has no answer: its answer members are null.
    const bool answer = h.answerId.has_value();
    return QJsonObject{
        {QStringLiteral("conversation_id"), h.conversationId},
        {QStringLiteral("title"), h.title},
        {QStringLiteral("turn_id"), h.turnId},
        {QStringLiteral("prompt"), h.prompt},
        {QStringLiteral("answer_id"), nullable(h.answerId)},
        {QStringLiteral("model"), answer ? QJsonValue(h.model) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("text"), answer ? QJsonValue(h.text) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("created_at"), isoUtc(h.createdMs)},
    };
}

QJsonObject pagedJson(const QJsonArray& results, qint64 total, qint64 page, qint64 pageSize) {
    const qint64 totalPages = std::max<qint64>(1, (total + pageSize - 1) / pageSize);
    return QJsonObject{
        {QStringLiteral("results"), results},
        {QStringLiteral("pagination"), QJsonObject{{QStringLiteral("page"), page},
                                                   {QStringLiteral("pageSize"), pageSize},
                                                   {QStringLiteral("total"), total},
                                                   {QStringLiteral("totalPages"), totalPages}}}};
}

} // namespace quillora::server
