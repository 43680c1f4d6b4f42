/*
 * Plays the server side of the conversation and chat requests for UI tests, with its state held in
 * memory. The constructor hooks route() and chat() into the scripted server; both read and change
 * the same nested list of conversations, turns and answers, which a test can also fill directly
 * through the add methods. A conversation comes first, then a turn made in it, and a chat request
 * naming that turn adds an answer to it. Requests without a turn get a reply and leave the list
 * unchanged.
 */
#include "conversation_backend.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

namespace {

ScriptedAnswer json(int status, const QJsonValue& body) {
    ScriptedAnswer answer;
    answer.status = status;
    // QJsonDocument holds an array or an object at the top level, so the body is converted to one
    // of them; a value that is neither becomes an empty object.
    answer.body = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                 : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    return answer;
}

ScriptedAnswer error(int status, const QString& text) {
    return json(status, QJsonObject{{"error", text}});
}

// The page count rounds up: 41 rows at 20 a page give (41 + 19) / 20 = 3. An empty result still
// counts as one page.
QJsonObject pagination(qint64 page, qint64 pageSize, qint64 total) {
    return {{"page", page},
            {"pageSize", pageSize},
            {"total", total},
            {"totalPages", std::max<qint64>(1, (total + pageSize - 1) / pageSize)}};
}

// Cuts one page out of the full list. A missing or unreadable number parses as 0 and falls back to
// page 1 or 20 rows. With 45 rows, page 3 covers indices 40 to 44, and page 4 starts at 60 and
// comes back empty, with the true total still in its pagination.
template <typename T> QJsonObject pageOf(const QList<T>& all, const QByteArray& query) {
    const QUrlQuery q(QString::fromUtf8(query));
    const qint64 page = std::max<qint64>(1, q.queryItemValue("page").toLongLong());
    qint64 pageSize = q.queryItemValue("pageSize").toLongLong();
    if (pageSize <= 0)
        pageSize = 20;
    QJsonArray results;
    for (qint64 i = (page - 1) * pageSize; i < std::min<qint64>(all.size(), page * pageSize); ++i)
        results.append(all.at(i));
    return {{"results", results}, {"pagination", pagination(page, pageSize, all.size())}};
}

QJsonObject answerJson(const ConversationBackend::Answer& a, qint64 turnId) {
    return {{"id", a.id},
            {"turn_id", turnId},
            {"model", a.model},
            {"text", a.text},
            {"state", a.state},
            {"reason", a.reason.isEmpty() ? QJsonValue() : QJsonValue(a.reason)},
            {"usage", QJsonValue()},
            {"first_piece_ms", QJsonValue()},
            {"duration_ms", 1200},
            {"carried", a.carried},
            {"best", a.best},
            {"created_at", a.createdAt}};
}

QJsonObject turnJson(const ConversationBackend::Turn& t, qint64 conversationId) {
    QJsonArray answers;
    for (const auto& a : t.answers)
        answers.append(answerJson(a, t.id));
    return {{"id", t.id},
            {"conversation_id", conversationId},
            {"prompt", t.prompt},
            {"messages", t.messages},
            {"created_at", t.createdAt},
            {"answers", answers}};
}

// The blank line ends the event. Compact JSON escapes line breaks inside strings, so the payload
// stays on its single data line.
QByteArray sse(const char* type, const QJsonObject& data) {
    return "event: " + QByteArray(type) +
           "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

} // namespace

ConversationBackend::ConversationBackend(ScriptedServer& server) {
    // The default reply names the model and echoes the last message, for example "m1 on hello", so
    // a test can tell which request produced which answer. It needs at least one message; a test
    // may replace the function.
    answerFor = [](const QString& model, const QJsonArray& messages) {
        return model + " on " + messages.last().toObject().value("content").toString();
    };
    // The handlers capture this object, so it must outlive the server's use of them.
    auto route = [this](const RecordedRequest& request) { return this->route(request); };
    for (const char* method : {"GET", "POST", "PATCH", "DELETE"}) {
        server.on(method, "/api/conversations").respond(route);
        server.on(method, "/api/conversations/*").respond(route);
    }
    server.on("POST", "/api/ai/*").respond([this](const RecordedRequest& r) { return chat(r); });
}

QString ConversationBackend::now() {
    // Strictly later with every call, so that "newest first" never ties.
    return QDateTime::currentDateTimeUtc().addMSecs(++m_clock).toString(Qt::ISODateWithMs);
}

qint64 ConversationBackend::addConversation(const QString& title, const QString& mode,
                                            const QStringList& models, const QString& updatedAt) {
    Conversation c;
    c.id = ++m_lastConversation;
    c.title = title;
    c.mode = mode;
    c.models = models;
    c.createdAt = now();
    // A given time lets a test choose where the conversation stands in the list, which sorts on
    // this field as text; use the same UTC format as now().
    c.updatedAt = updatedAt.isEmpty() ? c.createdAt : updatedAt;
    conversations.append(c);
    return c.id;
}

// The id must belong to an existing conversation. Adding a turn also moves that conversation to
// the top of the list, since updatedAt takes the turn's time, and an untitled one is named after
// the first 60 characters of the prompt.
qint64 ConversationBackend::addTurn(qint64 conversationId, const QString& prompt,
                                    const QJsonArray& messages) {
    Conversation* c = conversation(conversationId);
    Turn t;
    t.id = ++m_lastTurn;
    t.prompt = prompt;
    t.messages = messages;
    t.createdAt = now();
    c->turns.append(t);
    c->updatedAt = t.createdAt;
    if (c->title.isEmpty())
        c->title = prompt.left(60);
    return t.id;
}

// The turn must exist. The conversation's updatedAt stays as it was, so a new answer does not
// change the list order.
qint64 ConversationBackend::addAnswer(qint64 turnId, const QString& model, const QString& text,
                                      const QString& state, const QString& reason, bool carried) {
    Turn* t = turn(turnId);
    Answer a;
    a.id = ++m_lastAnswer;
    a.model = model;
    a.text = text;
    a.state = state;
    a.reason = reason;
    a.carried = carried;
    a.createdAt = now();
    t->answers.append(a);
    return a.id;
}

// The pointer leads into the list itself, so changes through it are kept. Adding or removing
// conversations can invalidate it; look the id up again afterwards.
ConversationBackend::Conversation* ConversationBackend::conversation(qint64 id) {
    for (Conversation& c : conversations)
        if (c.id == id)
            return &c;
    return nullptr;
}

ConversationBackend::Turn* ConversationBackend::turn(qint64 id) {
    for (Conversation& c : conversations)
        for (Turn& t : c.turns)
            if (t.id == id)
                return &t;
    return nullptr;
}

ConversationBackend::Answer* ConversationBackend::answer(qint64 id) {
    for (Conversation& c : conversations)
        for (Turn& t : c.turns)
            for (Answer& a : t.answers)
                if (a.id == id)
                    return &a;
    return nullptr;
}

// The list view leaves the turns out; fetching a single conversation includes them with their
// answers.
QJsonObject ConversationBackend::toJson(const Conversation& c, bool withTurns) {
    QJsonObject o{{"id", c.id},
                  {"title", c.title},
                  {"mode", c.mode},
                  {"models", QJsonArray::fromStringList(c.models)},
                  {"created_at", c.createdAt},
                  {"updated_at", c.updatedAt}};
    if (withTurns) {
        QJsonArray turns;
        for (const Turn& t : c.turns)
            turns.append(turnJson(t, c.id));
        o.insert("turns", turns);
    }
    return o;
}

QJsonArray ConversationBackend::messages(const QList<std::pair<QString, QString>>& list) {
    QJsonArray array;
    for (const auto& [role, content] : list)
        array.append(QJsonObject{{"role", role}, {"content", content}});
    return array;
}

// Dispatches on the number of path parts and their text. The login check comes first, so a refused
// request changes nothing, and a request that matches no branch ends in the 404 at the bottom.
ScriptedAnswer ConversationBackend::route(const RecordedRequest& request) {
    if (refuseLogin)
        return error(401, "Invalid token");
    const QList<QByteArray> parts = request.path.mid(1).split('/'); // api, conversations, ...
    const QJsonObject body = request.json().toObject();
    if (parts.size() == 2) {
        if (request.method == "GET") {
            // Sorts a copy, so the stored order stays the order of creation, which the search
            // below relies on.
            QList<Conversation> sorted = conversations;
            std::sort(sorted.begin(), sorted.end(),
                      [](const auto& a, const auto& b) { return a.updatedAt > b.updatedAt; });
            QList<QJsonObject> rows;
            for (const Conversation& c : sorted)
                rows.append(toJson(c, false));
            return json(200, pageOf(rows, request.query));
        }
        const qint64 id =
            addConversation(body.value("title").toString(), body.value("mode").toString(), {});
        // The models are added after creation through a fresh lookup by id, as addConversation()
        // returns the id and not a pointer.
        for (const QJsonValue& m : body.value("models").toArray())
            conversation(id)->models << m.toString();
        return json(201, toJson(*conversation(id), false));
    }
    // The words "search" and "stats" stand where an id would, so they are handled before the id
    // lookup; parsed as a number they would give 0.
    if (parts.value(2) == "search" && request.method == "GET") {
        const QString keyword = QUrl::fromPercentEncoding(parts.value(3));
        // One hit per matching text: a turn whose prompt and two answers contain the keyword
        // yields three rows. A null answer_id marks a hit in the prompt.
        QList<QJsonObject> hits;
        for (const Conversation& c : conversations)
            for (const Turn& t : c.turns) {
                if (t.prompt.contains(keyword, Qt::CaseInsensitive))
                    hits.append({{"conversation_id", c.id},
                                 {"title", c.title},
                                 {"turn_id", t.id},
                                 {"prompt", t.prompt},
                                 {"answer_id", QJsonValue()},
                                 {"model", QJsonValue()},
                                 {"text", t.prompt},
                                 {"created_at", t.createdAt}});
                for (const Answer& a : t.answers)
                    if (a.text.contains(keyword, Qt::CaseInsensitive))
                        hits.append({{"conversation_id", c.id},
                                     {"title", c.title},
                                     {"turn_id", t.id},
                                     {"prompt", t.prompt},
                                     {"answer_id", a.id},
                                     {"model", a.model},
                                     {"text", a.text},
                                     {"created_at", a.createdAt}});
            }
        // The order comes from the positions in the lists; created_at is not compared.
        std::reverse(hits.begin(), hits.end()); // newest first
        return json(200, pageOf(hits, request.query));
    }
    if (parts.value(2) == "stats" && request.method == "GET")
        return json(200, QJsonObject{{"results", modelStats}});
    Conversation* c = conversation(parts.value(2).toLongLong());
    if (!c)
        return error(404, "Conversation not found");
    if (parts.size() == 3) {
        if (request.method == "GET")
            return json(200, toJson(*c, true));
        if (request.method == "DELETE") {
            // The id is copied out because c no longer points at this conversation once it is
            // removed.
            const qint64 id = c->id;
            conversations.removeIf([id](const Conversation& x) { return x.id == id; });
            return json(200, QJsonObject{{"message", "Conversation deleted"}, {"id", id}});
        }
        if (request.method == "PATCH") {
            // Fields absent from the body keep their values, while a models array replaces the
            // whole list. Any PATCH, even an empty one, renews updatedAt.
            if (body.contains("title"))
                c->title = body.value("title").toString();
            if (body.contains("mode"))
                c->mode = body.value("mode").toString();
            if (body.contains("models")) {
                c->models.clear();
                for (const QJsonValue& m : body.value("models").toArray())
                    c->models << m.toString();
            }
            c->updatedAt = now();
            return json(200, toJson(*c, false));
        }
    }
    if (parts.value(3) == "turns" && request.method == "POST") {
        const qint64 id =
            addTurn(c->id, body.value("prompt").toString(), body.value("messages").toArray());
        // A new turn has no answers yet, and the reply leaves the key out altogether.
        QJsonObject made = turnJson(*turn(id), c->id);
        made.remove("answers");
        return json(201, made);
    }
    if (parts.value(3) == "answers" && request.method == "PATCH") {
        Answer* a = answer(parts.value(4).toLongLong());
        if (!a)
            return error(404, "Answer not found");
        const qint64 id = a->id;
        // The one answer of its turn the conversation carries on with.
        if (body.value("carried").toBool())
            for (Turn& t : c->turns)
                if (std::any_of(t.answers.begin(), t.answers.end(),
                                [id](const Answer& x) { return x.id == id; }))
                    for (Answer& other : t.answers)
                        other.carried = other.id == id;
        // At most one best per turn: marking one moves the mark.
        if (body.contains("best")) {
            // With answers 4 and 5 in a turn and 4 marked, best=true for 5 clears 4 and marks 5.
            // With best=false for 5, just 5 is touched and 4 keeps its mark.
            const bool best = body.value("best").toBool();
            for (Turn& t : c->turns)
                if (std::any_of(t.answers.begin(), t.answers.end(),
                                [id](const Answer& x) { return x.id == id; }))
                    for (Answer& other : t.answers)
                        if (other.id == id || best)
                            other.best = other.id == id && best;
        }
        return json(200, answerJson(*answer(id), 0));
    }
    return error(404, "no such route");
}

// Replies to a chat request with one JSON body or an event stream, depending on streamPieces. The
// text is the same in both forms, and so is the way it is recorded in the turn.
ScriptedAnswer ConversationBackend::chat(const RecordedRequest& request) {
    if (refuseLogin)
        return error(401, "Invalid token");
    const QJsonObject body = request.json().toObject();
    const QString model = body.value("model").toString();
    const QString text = answerFor(model, body.value("messages").toArray());
    Turn* t = nullptr;
    // The header ties the request to a stored turn. An unknown id is refused here, before any
    // reply is built or recorded.
    if (request.hasHeader("x-quillora-turn")) {
        t = turn(request.header("x-quillora-turn").toLongLong());
        if (!t)
            return error(404, "Turn not found");
    }
    ScriptedAnswer answer;
    const QJsonObject usage{{"prompt_tokens", 5}, {"completion_tokens", 7}, {"total_tokens", 12}};
    if (streamPieces <= 0) {
        answer.body =
            QJsonDocument(QJsonObject{{"success", true}, {"response", text}, {"usage", usage}})
                .toJson(QJsonDocument::Compact);
    } else {
        answer.headers = {{"Content-Type", "text/event-stream"}};
        answer.chunked = true;
        // Division rounds down, so there can be more pieces than asked for: 10 characters in 3
        // pieces give a step of 3 and deltas at 0, 3, 6 and 9. The minimum of 1 keeps the loop
        // moving when the text is shorter than the piece count.
        const qsizetype step = std::max<qsizetype>(1, text.size() / streamPieces);
        for (qsizetype at = 0; at < text.size(); at += step)
            answer.pieces.append({std::chrono::milliseconds(5),
                                  sse("delta", QJsonObject{{"text", text.mid(at, step)}})});
        // A held stream has sent its deltas but no "done" event, so the client sees an answer
        // still in progress.
        if (holdStreams) {
            answer.streamEnd = ScriptedAnswer::StreamEnd::Hold;
            return answer; // stopped by the client: nothing recorded here
        }
        // The closing event repeats the full text and carries the usage, matching the fields of
        // the unstreamed body.
        answer.pieces.append(
            {std::chrono::milliseconds(5),
             sse("done", QJsonObject{{"success", true}, {"response", text}, {"usage", usage}})});
    }
    if (t) {
        // The answer is stored while the reply is being built, before the pieces go out, so its id
        // can travel in the response headers.
        const qint64 id = addAnswer(t->id, model, text);
        answer.headers.append({"x-quillora-answer", QByteArray::number(id)});
    }
    return answer;
}
