/*
 * Adds, deletes, changes and pages through the entries in a user's notebooks. Each handler checks
 * its path id or body first and answers 400 with the reason if that fails, then makes one storage
 * call under call.userId, whose empty or false result becomes a 404. Required members are
 * dereferenced only after m.ok() has passed.
 */
#include "api_handlers.h"
#include "api_json.h"
#include "api_validation.h"
#include "storage.h"

#include <QDateTime>

namespace quillora::server::handlers {

namespace {

constexpr qsizetype kMaxApiName = 200;
constexpr qsizetype kMaxPrompt = 50'000;
// Shared by addEntry and updateEntry, so an answer cannot grow through an update past what could
// be added.
constexpr qsizetype kMaxAnswer = 200'000;

} // namespace

HttpResponse addEntry(Call& call) {
    QString problem;
    const auto body = bodyObject(call.request, &problem);
    if (!body)
        return errorResponse(400, problem);
    Members m{*body, {}};
    const auto notebookId = m.integer("notebook_id");
    const auto apiName = m.string("api_name", kMaxApiName);
    const auto prompt = m.string("prompt", kMaxPrompt);
    const auto answer = m.string("answer", kMaxAnswer);
    // Handed to storage without being dereferenced: an entry may have no timestamp, and entryJson
    // then writes null.
    const auto stamp = m.integer("timestampmillisasid", true);
    if (!m.ok())
        return errorResponse(400, m.problem);
    // Zero or a negative number is a well-formed integer and gets past m.ok(). It is answered as a
    // notebook that does not exist, whereas a bad id in a path gets 400.
    if (*notebookId <= 0)
        return errorResponse(404, QStringLiteral("notebook not found"));
    // The client's stamp and the server's clock go in as separate arguments; neither replaces the
    // other.
    const auto entry = call.storage.addEntry(call.userId, *notebookId, *apiName, *prompt, *answer,
                                             stamp, QDateTime::currentMSecsSinceEpoch());
    if (!entry)
        return errorResponse(404, QStringLiteral("notebook not found"));
    return jsonResponse(201, entryJson(*entry));
}

HttpResponse deleteEntry(Call& call) {
    const auto id = parseId(call.path.value("entry_id"));
    if (!id)
        return errorResponse(400, QStringLiteral("the entry id must be a positive integer"));
    if (!call.storage.deleteEntry(call.userId, *id))
        return errorResponse(404, QStringLiteral("entry not found"));
    return jsonResponse(200,
                        QJsonObject{{QStringLiteral("message"), QStringLiteral("entry deleted")},
                                    {QStringLiteral("id"), *id}});
}

// Replaces the answer of one of the user's entries: {"answer": text}; 200
// with the entry as it is now.
HttpResponse updateEntry(Call& call) {
    const auto id = parseId(call.path.value("entry_id"));
    if (!id)
        return errorResponse(400, QStringLiteral("the entry id must be a positive integer"));
    QString problem;
    const auto body = bodyObject(call.request, &problem);
    if (!body)
        return errorResponse(400, problem);
    Members m{*body, {}};
    const auto answer = m.string("answer", kMaxAnswer);
    if (!m.ok())
        return errorResponse(400, m.problem);
    const auto entry = call.storage.updateEntryAnswer(call.userId, *id, *answer);
    if (!entry)
        return errorResponse(404, QStringLiteral("entry not found"));
    return jsonResponse(200, entryJson(*entry));
}

HttpResponse entriesPage(Call& call) {
    const auto id = parseId(call.path.value("notebook_id"));
    if (!id)
        return errorResponse(400, QStringLiteral("the notebook id must be a positive integer"));
    QString problem;
    const auto page = pageParameters(call.request, &problem);
    if (!page)
        return errorResponse(400, problem);
    const auto result = call.storage.entriesPage(call.userId, *id, page->page, page->pageSize);
    // No result means no such notebook for this user. A page without entries is still a result and
    // is answered with 200 and an empty list.
    if (!result)
        return errorResponse(404, QStringLiteral("notebook not found"));
    // pageJson returns finished bytes, so jsonResponse and its JSON tree are bypassed.
    return HttpResponse::json(200, pageJson(*result, page->page, page->pageSize));
}

} // namespace quillora::server::handlers
