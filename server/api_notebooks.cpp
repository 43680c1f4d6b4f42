/*
 * Lists, creates and deletes the notebooks of the logged-in user. A user id in the path or body is
 * only compared with call.userId, which is what storage is given; any other id is answered with
 * 404, whether or not such a user exists.
 */
#include "api_handlers.h"
#include "api_json.h"
#include "api_validation.h"
#include "storage.h"

#include <QDateTime>
#include <QJsonArray>

namespace quillora::server::handlers {

namespace {

constexpr qsizetype kMaxNotebookName = 200;

} // namespace

HttpResponse listNotebooks(Call& call) {
    const auto id = parseId(call.path.value("user_id"));
    if (!id)
        return errorResponse(400, QStringLiteral("the user id must be a positive integer"));
    if (*id != call.userId)
        return errorResponse(404, QStringLiteral("user not found"));
    QJsonArray list;
    for (const NotebookRecord& n : call.storage.listNotebooks(call.userId))
        list.append(notebookJson(n));
    return jsonResponse(200, list);
}

HttpResponse createNotebook(Call& call) {
    QString problem;
    const auto body = bodyObject(call.request, &problem);
    if (!body)
        return errorResponse(400, problem);
    Members m{*body, {}};
    const auto owner = m.integer("user_id");
    const auto name = m.string("name", kMaxNotebookName);
    if (!m.ok())
        return errorResponse(400, m.problem);
    // Trimming serves the test alone: a name of blanks is refused, but one with blanks around it
    // goes to storage as it was sent.
    if (name->trimmed().isEmpty())
        return errorResponse(400, QStringLiteral("the notebook name must not be empty"));
    if (*owner != call.userId)
        return errorResponse(404, QStringLiteral("user not found"));
    const auto notebook =
        call.storage.createNotebook(call.userId, *name, QDateTime::currentMSecsSinceEpoch());
    // The token was accepted, yet storage made no notebook because the account is gone. That is a
    // matter of the login, hence 401 and not the 404 used for a foreign user id.
    if (!notebook)
        return errorResponse(401,
                             QStringLiteral("the account of this login token no longer exists"));
    QJsonObject json = notebookJson(*notebook);
    json.insert(QStringLiteral("user_id"), call.userId);
    return jsonResponse(201, json);
}

HttpResponse deleteNotebook(Call& call) {
    const auto id = parseId(call.path.value("notebook_id"));
    if (!id)
        return errorResponse(400, QStringLiteral("the notebook id must be a positive integer"));
    // Storage gets the user along with the notebook id, and its false becomes a 404.
    if (!call.storage.deleteNotebook(call.userId, *id))
        return errorResponse(404, QStringLiteral("notebook not found"));
    return jsonResponse(200,
                        QJsonObject{{QStringLiteral("message"), QStringLiteral("notebook deleted")},
                                    {QStringLiteral("id"), *id}});
}

} // namespace quillora::server::handlers
