#include "api_routes.h"

#include "api_handlers.h"

namespace quillora::server {

namespace {

// Register and login bodies hold three short members; even with every
// character escaped they stay far below this.
constexpr qint64 kMaxAuthBodyBytes = 16 * 1024;

// Method, path, handler, access, body limit, form of the refusal for want
// of a token. A row whose literal would also fit a capture of a later row
// comes first; the rows of one path are in the order of their Allow header.
const QList<Route>& routeTable() {
    using namespace handlers;
    static const QList<Route> table = {
        {"GET", "/healthz", healthz, Access::Public},
        {"POST", "/api/auth/register", registerUser, Access::Public, kMaxAuthBodyBytes},
        {"POST", "/api/auth/login", login, Access::Public, kMaxAuthBodyBytes},
        {"POST", "/api/ai/{vendor}/chat", chat, Access::User, 0, ErrorForm::Chat},
        {"POST", "/api/ai/chat", chatAnyModel, Access::User, 0, ErrorForm::Chat},
        {"GET", "/api/models", listModels},
        {"GET", "/api/vendors/status", vendorsStatus},
        {"POST", "/api/notebooks/create", createNotebook},
        {"POST", "/api/notebooks/entry/add", addEntry},
        {"DELETE", "/api/notebooks/entry/{entry_id}", deleteEntry},
        {"PUT", "/api/notebooks/entry/{entry_id}", updateEntry},
        {"GET", "/api/notebooks/entries/{notebook_id}", entriesPage},
        {"GET", "/api/notebooks/users/{user_id}/search/{keyword}", search},
        // The user's notebooks, or one notebook.
        {"GET", "/api/notebooks/{user_id}", listNotebooks},
        {"DELETE", "/api/notebooks/{notebook_id}", deleteNotebook},
        {"GET", "/api/conversations", listConversations},
        {"POST", "/api/conversations", createConversation},
        {"GET", "/api/conversations/search/{keyword}", searchConversations},
        {"GET", "/api/conversations/stats", conversationStats},
        {"GET", "/api/conversations/{conversation_id}", readConversation},
        {"PATCH", "/api/conversations/{conversation_id}", updateConversation},
        {"DELETE", "/api/conversations/{conversation_id}", deleteConversation},
        {"POST", "/api/conversations/{conversation_id}/turns", addTurn},
        {"PATCH", "/api/conversations/{conversation_id}/answers/{answer_id}", markAnswer},
    };
    return table;
}

} // namespace

const Route* RouteMatch::row(const QByteArray& method) const {
    for (const Route* r : rows)
        if (r->method == method)
            return r;
    return nullptr;
}

QByteArray RouteMatch::allowedMethods() const {
    QByteArray out;
    for (const Route* r : rows)
        out += (out.isEmpty() ? "" : ", ") + r->method;
    return out;
}

PathCaptures RouteMatch::captures(const Route& row) const {
    PathCaptures out;
    row.pattern.match(segments, &out);
    return out;
}

std::optional<RouteMatch> matchRoute(const QByteArray& rawPath) {
    RouteMatch match;
    match.segments = rawPath.split('/');
    match.segments.removeFirst(); // before the leading "/"
    for (const Route& route : routeTable()) {
        if (match.rows.isEmpty() ? route.pattern.fits(match.segments)
                                 : route.pattern.sameShape(match.rows.first()->pattern))
            match.rows.append(&route);
    }
    if (match.rows.isEmpty())
        return std::nullopt;
    return match;
}

QByteArray pathForLog(const QByteArray& rawPath) {
    const std::optional<RouteMatch> match = matchRoute(rawPath);
    if (!match)
        return rawPath;
    return match->rows.first()->pattern.hiding(match->segments, "keyword");
}

} // namespace quillora::server
