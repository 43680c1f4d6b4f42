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

QByteArray conversationJson(const ConversationDetail& d) {
    // Members in the order a JSON object writes them (sorted), so that the
    // answer reads the same as the other forms.
    const ConversationRecord& c = d.conversation;
    qsizetype estimate = 256;
    for (const TurnRecord& t : d.turns) {
        estimate += 200 + t.prompt.size() + t.messagesJson.size();
        for (const AnswerRecord& a : t.answers)
            estimate += 300 + a.outcome.text.size();
    }
    QByteArray out;
    out.reserve(estimate); // exact for ASCII text; more grows geometrically
    out += "{\"created_at\":\"" + isoUtc(c.createdMs).toLatin1() +
           "\",\"id\":" + QByteArray::number(c.id) + ",\"mode\":";
    appendJsonString(out, c.mode);
    out += ",\"models\":[";
    for (qsizetype i = 0; i < c.models.size(); ++i) {
        if (i)
            out += ',';
        appendJsonString(out, c.models.at(i));
    }
    out += "],\"title\":";
    appendJsonString(out, c.title);
    out += ",\"turns\":[";
    for (qsizetype i = 0; i < d.turns.size(); ++i) {
        const TurnRecord& t = d.turns.at(i);
        out += i ? ",{\"answers\":[" : "{\"answers\":[";
        for (qsizetype j = 0; j < t.answers.size(); ++j) {
            const AnswerRecord& a = t.answers.at(j);
            const AnswerOutcome& o = a.outcome;
            out += j ? ",{\"best\":" : "{\"best\":";
            out += a.best ? "true" : "false";
            out += ",\"carried\":";
            out += a.carried ? "true" : "false";
            out += ",\"created_at\":\"" + isoUtc(a.createdMs).toLatin1() +
                   "\",\"duration_ms\":" + QByteArray::number(o.durationMs) +
                   ",\"first_piece_ms\":" +
                   (o.firstPieceMs ? QByteArray::number(*o.firstPieceMs) : QByteArray("null")) +
                   ",\"id\":" + QByteArray::number(a.id) + ",\"model\":";
            appendJsonString(out, a.model);
            out += ",\"reason\":";
            if (o.reason)
                appendJsonString(out, *o.reason);
            else
                out += "null";
            out += ",\"state\":\"" + answerStateName(o.state).toLatin1() + "\",\"text\":";
            appendJsonString(out, o.text);
            // The usage as stored: JSON written by the server itself.
            out += ",\"turn_id\":" + QByteArray::number(a.turnId) +
                   ",\"usage\":" + (o.usageJson.isEmpty() ? QByteArray("null") : o.usageJson) + '}';
        }
        out += "],\"conversation_id\":" + QByteArray::number(t.conversationId) +
               ",\"created_at\":\"" + isoUtc(t.createdMs).toLatin1() +
               "\",\"id\":" + QByteArray::number(t.id) +
               ",\"messages\":" + (t.messagesJson.isEmpty() ? QByteArray("[]") : t.messagesJson) +
               ",\"prompt\":";
        appendJsonString(out, t.prompt);
        out += '}';
    }
    out += "],\"updated_at\":\"" + isoUtc(c.updatedMs).toLatin1() + "\"}";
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
