/*
 * Answers requests on a user's conversations: the list, one conversation, its turns and marked
 * answers, a keyword search and figures per model. Each handler turns path captures, query and
 * JSON body into checked values, makes one storage call under call.userId and turns the result
 * into the response. The readers in the unnamed namespace report a bad member through Members and
 * return nullopt, which is also what an absent optional member gives. So a handler reads its
 * members first, asks m.ok() once, and only then dereferences or interprets them.
 */
#include "api_conversation_json.h"
#include "api_handlers.h"
#include "api_json.h"
#include "api_validation.h"
#include "server_context.h"
#include "storage.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <cmath>

namespace quillora::server::handlers {

namespace {

constexpr qsizetype kMaxTitle = 200;
// Counted in UTF-16 units, since it is compared with QString::size(); a character outside the
// basic plane counts as two.
constexpr qsizetype kTitleFromPrompt = 60;
constexpr qsizetype kMaxPrompt = 50'000;
// Far beyond a conversation anyone reads through; a conversation is read
// whole, and this bounds what one read can cost.
constexpr qint64 kMaxTurns = 1000;
// Handed to pageParameters for the conversation list; the search leaves the argument out and gets
// that function's default.
constexpr qint64 kListPageSize = 20;

// The order here is the order in which the error message of mode() lists the names.
const QStringList& modes() {
    static const QStringList names{QStringLiteral("new"), QStringLiteral("continue"),
                                   QStringLiteral("own")};
    return names;
}

// One answer both for a path id that does not parse and for a conversation storage does not give
// this user, so a client cannot tell the two apart.
HttpResponse notFound() {
    return errorResponse(404, QStringLiteral("conversation not found"));
}

qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Ids in the path that are not ids name no conversation of the user.
std::optional<qint64> conversationId(const Call& call) {
    return parseId(call.path.value("conversation_id"));
}

// An unknown name and an absent optional member both give nullopt; the difference is kept in m
// alone, so the caller must test m.ok() before it takes nullopt to mean "not given".
std::optional<QString> mode(Members& m, bool required) {
    auto value = m.string("mode", 20, required);
    if (value && !modes().contains(*value)) {
        m.fail(QStringLiteral("member \"mode\" must be one of %1")
                   .arg(modes().join(QStringLiteral(", "))));
        return std::nullopt;
    }
    return value;
}

// The ordered model selection: catalogue ids (the built-in ones and those the configuration
// adds), each once.
std::optional<QStringList> models(Members& m, bool required, const Config& config) {
    const QJsonValue v = m.object.value(QLatin1String("models"));
    // Undefined means the member is absent. An explicit null is not undefined, so it goes on to
    // the array test and is refused there.
    if (v.isUndefined()) {
        if (required)
            m.fail(QStringLiteral("member \"models\" is missing"));
        return std::nullopt;
    }
    if (!v.isArray()) {
        m.fail(QStringLiteral("member \"models\" must be an array of model ids"));
        return std::nullopt;
    }
    // An empty array passes and gives an empty list, not nullopt: updateConversation counts it as
    // a change of the selection, and createConversation as the required member being present.
    QStringList out;
    // The list keeps the caller's order, the set makes the test for duplicates cheap; both have to
    // grow together below.
    QSet<QString> seen;
    for (const QJsonValue& id : v.toArray()) {
        if (!id.isString()) {
            m.fail(QStringLiteral("member \"models\" must be an array of model ids"));
            return std::nullopt;
        }
        const QString name = id.toString();
        // A model is known if either source has it: a vendor for the built-in ids, or an entry in
        // the configuration. An id is refused only when both come up empty.
        if (vendorOfModel(name).isEmpty() && !config.findModel(name)) {
            // An unknown name is the caller's text at any length, so at most 100 units of it are
            // echoed. The message about duplicates needs no cut, as its name has already matched a
            // known model.
            m.fail(QStringLiteral("member \"models\" names an unknown model \"%1\"")
                       .arg(name.left(100)));
            return std::nullopt;
        }
        if (seen.contains(name)) {
            m.fail(QStringLiteral("member \"models\" names \"%1\" twice").arg(name));
            return std::nullopt;
        }
        seen.insert(name);
        out << name;
    }
    return out;
}

// Three outcomes: nullopt with m still ok for an absent member, nullopt with a problem for a value
// that is not a boolean, and otherwise the value, where false counts as given.
std::optional<bool> flag(Members& m, const char* name) {
    const QJsonValue v = m.object.value(QLatin1String(name));
    if (v.isUndefined())
        return std::nullopt;
    if (!v.isBool()) {
        m.fail(QStringLiteral("member \"%1\" must be a boolean").arg(QLatin1String(name)));
        return std::nullopt;
    }
    return v.toBool();
}

// A title made of a prompt: on one line, cut at 60 characters (never inside
// a surrogate pair).
QString titleOf(const QString& prompt) {
    // Line breaks and runs of blanks become single spaces before the length is measured, so they
    // do not use up the 60 units. A prompt of blanks alone gives an empty title.
    QString title = prompt.simplified();
    if (title.size() > kTitleFromPrompt) {
        qsizetype cut = kTitleFromPrompt;
        // With an emoji at indexes 59 and 60, index 59 holds its first half; the cut moves from 60
        // to 59 and the whole emoji is dropped.
        if (title.at(cut - 1).isHighSurrogate())
            --cut;
        title.truncate(cut);
    }
    return title;
}

// Only role and content go into the stored text; anything else a ChatMessage may carry is left
// behind here.
QByteArray messagesJson(const QList<ChatMessage>& messages) {
    QJsonArray array;
    for (const ChatMessage& m : messages)
        array.append(
            QJsonObject{{QStringLiteral("role"), m.role}, {QStringLiteral("content"), m.content}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

HttpResponse listConversations(Call& call) {
    QString problem;
    const auto page = pageParameters(call.request, &problem, kListPageSize);
    if (!page)
        return errorResponse(400, problem);
    const ConversationPage result =
        call.storage.conversationsPage(call.userId, page->page, page->pageSize);
    QJsonArray results;
    for (const ConversationRecord& c : result.conversations)
        results.append(conversationJson(c));
    return jsonResponse(200, pagedJson(results, result.total, page->page, page->pageSize));
}

HttpResponse createConversation(Call& call) {
    QString problem;
    const auto body = bodyObject(call.request, &problem);
    if (!body)
        return errorResponse(400, problem);
    Members m{*body, {}};
    const auto title = m.string("title", kMaxTitle, false);
    const auto chosenMode = mode(m, true);
    const auto chosenModels = models(m, true, call.context.config);
    if (!m.ok())
        return errorResponse(400, m.problem);
    // m.ok() vouches for the two required members, so they can be dereferenced. The title is
    // optional, and an absent one is handed on as an empty string.
    const auto conversation = call.storage.createConversation(
        call.userId, title.value_or(QString()), *chosenMode, *chosenModels, now());
    if (!conversation) // the account went away under the request
        return errorResponse(404, QStringLiteral("user not found"));
    return jsonResponse(201, conversationJson(*conversation));
}

HttpResponse readConversation(Call& call) {
    const auto id = conversationId(call);
    if (!id)
        return notFound();
    const auto detail = call.storage.conversation(call.userId, *id);
    if (!detail)
        return notFound();
    // The overload for a ConversationDetail returns finished bytes, so they go straight into the
    // response; jsonResponse takes a JSON value and would need the tree that overload avoids.
    return HttpResponse::json(200, conversationJson(*detail));
}

// Rename, and the mode and model selection as the user changes them.
HttpResponse updateConversation(Call& call) {
    const auto id = conversationId(call);
    if (!id)
        return notFound();
    QString problem;
    const auto body = bodyObject(call.request, &problem);
    if (!body)
        return errorResponse(400, problem);
    Members m{*body, {}};
    // Each field stays nullopt unless its member was given: {"mode": "own"} yields a change with
    // the mode alone.
    ConversationChange change{m.string("title", kMaxTitle, false), mode(m, false),
                              models(m, false, call.context.config)};
    // This has to come before the test for an empty change: a bad mode also leaves change.mode
    // unset, and the client would be told to give a member it did give.
    if (!m.ok())
        return errorResponse(400, m.problem);
    if (!change.title && !change.mode && !change.models)
        return errorResponse(400, QStringLiteral("give at least one of the members \"title\", "
                                                 "\"mode\" and \"models\""));
    const auto conversation = call.storage.updateConversation(call.userId, *id, change, now());
    if (!conversation)
        return notFound();
    return jsonResponse(200, conversationJson(*conversation));
}

HttpResponse deleteConversation(Call& call) {
    const auto id = conversationId(call);
    // The id is dereferenced only if it parsed, as || stops at the first true operand.
    if (!id || !call.storage.deleteConversation(call.userId, *id))
        return notFound();
    return jsonResponse(
        200, QJsonObject{{QStringLiteral("message"), QStringLiteral("conversation deleted")},
                         {QStringLiteral("id"), *id}});
}

// The prompt and the message list as the chat requests send them; their
// answers are stored by the chat endpoint (header x-quillora-turn).
HttpResponse addTurn(Call& call) {
    const auto id = conversationId(call);
    if (!id)
        return notFound();
    QString problem;
    const auto body = bodyObject(call.request, &problem);
    if (!body)
        return errorResponse(400, problem);
    Members m{*body, {}};
    const auto prompt = m.string("prompt", kMaxPrompt);
    if (!m.ok())
        return errorResponse(400, m.problem);
    // The message list is read outside Members, so its errors arrive in problem and need a check
    // of their own after m.ok().
    const auto messages = chatMessages(body->value(QLatin1String("messages")), &problem);
    if (!messages)
        return errorResponse(400, problem);
    // The conversation is not read beforehand, so storage gets all it may need in one call: the
    // turn, a title made from the prompt, the time and the limit on turns. The outcome tells which
    // case applied.
    const TurnOutcome outcome = call.storage.addTurn(
        call.userId, *id, *prompt, messagesJson(*messages), titleOf(*prompt), now(), kMaxTurns);
    // Only Added leaves the switch; the other two results return, so outcome.turn is read just
    // when a turn was stored. A new result needs its own case, or it would be answered with 201.
    switch (outcome.result) {
    case TurnOutcome::Result::Added:
        break;
    case TurnOutcome::Result::NotFound:
        return notFound();
    case TurnOutcome::Result::Full:
        return errorResponse(400, QStringLiteral("the conversation has %1 turns, the most it may "
                                                 "hold; start a new conversation")
                                      .arg(kMaxTurns));
    }
    return jsonResponse(201, turnJson(outcome.turn));
}

HttpResponse markAnswer(Call& call) {
    const auto id = conversationId(call);
    const auto answerId = parseId(call.path.value("answer_id"));
    // A bad conversation id and a bad answer id get the same 404 as an answer that storage does
    // not find.
    if (!id || !answerId)
        return errorResponse(404, QStringLiteral("answer not found"));
    QString problem;
    const auto body = bodyObject(call.request, &problem);
    if (!body)
        return errorResponse(400, problem);
    Members m{*body, {}};
    const auto carried = flag(m, "carried");
    const auto best = flag(m, "best");
    if (!m.ok())
        return errorResponse(400, m.problem);
    // This tests presence, not value: {"best": false} is a valid request to clear a mark, and an
    // optional holding false is still engaged.
    if (!carried && !best)
        return errorResponse(
            400, QStringLiteral("give at least one of the members \"carried\" and \"best\""));
    // Both go on as optionals, which keeps a member that was not given distinct from one given as
    // false.
    const auto answer = call.storage.markAnswer(call.userId, *id, *answerId, carried, best);
    if (!answer)
        return errorResponse(404, QStringLiteral("answer not found"));
    return jsonResponse(200, answerJson(*answer));
}

HttpResponse searchConversations(Call& call) {
    QString problem;
    const auto page = pageParameters(call.request, &problem);
    if (!page)
        return errorResponse(400, problem);
    // Checked after the page parameters, so when both are bad the client hears about the page
    // first.
    const auto keyword = searchKeyword(call.path.value("keyword"), &problem);
    if (!keyword)
        return errorResponse(400, problem);
    const ConversationHitPage result =
        call.storage.searchConversations(call.userId, *keyword, page->page, page->pageSize);
    QJsonArray results;
    for (const ConversationHit& h : result.hits)
        results.append(hitJson(h));
    return jsonResponse(200, pagedJson(results, result.total, page->page, page->pageSize));
}

// Per model over the caller's conversations; the medians are null while no answer gives one.
HttpResponse conversationStats(Call& call) {
    QJsonArray results;
    for (const ModelStats& s : call.storage.modelStats(call.userId)) {
        // Each return names QJsonValue, because a lambda without a declared return type must
        // deduce the same type from all of them.
        const auto orNull = [](const std::optional<double>& v, int decimals) {
            if (!v)
                return QJsonValue(QJsonValue::Null);
            // Knows two cases, whole numbers and one decimal; any decimals other than 0 gives one.
            // With 1, 41.26 becomes 412.6, rounds to 413 and comes out as 41.3; with 0, 350.5
            // becomes 351, as std::round takes halves away from zero.
            const double scale = decimals == 0 ? 1.0 : 10.0;
            return QJsonValue(std::round(*v * scale) / scale);
        };
        results.append(QJsonObject{
            {QStringLiteral("model"), s.model},
            {QStringLiteral("turns_answered"), s.turnsAnswered},
            {QStringLiteral("times_best"), s.timesBest},
            {QStringLiteral("median_first_piece_ms"), orNull(s.medianFirstPieceMs, 0)},
            {QStringLiteral("median_tokens_per_second"), orNull(s.medianTokensPerSecond, 1)}});
    }
    return jsonResponse(200, QJsonObject{{QStringLiteral("results"), results}});
}

} // namespace quillora::server::handlers
