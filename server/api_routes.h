// The endpoints as one table: a row per method and path, read both by the
// check of a request's head and by the dispatch of the whole request. A new
// endpoint is one row (api_routes.cpp) plus its handler (api_handlers.h).
#pragma once

#include "api_call.h"
#include "route_pattern.h"

#include <QList>
#include <optional>

namespace quillora::server {

enum class Access {
    Public, // anyone
    User,   // a valid login token of an existing account
};

// The form of a route's refusal for want of a valid token.
enum class ErrorForm {
    Plain, // {"error": ...}
    Chat,  // {"success": false, "error": ...}, as the chat endpoint's answers
};

struct Route {
    QByteArray method;
    RoutePattern pattern;
    Handler handler;
    Access access = Access::User;
    qint64 maxBodyBytes = 0; // 0: the server's own limit
    ErrorForm errors = ErrorForm::Plain;
};

// The rows of the resource a path names: those whose pattern has the shape
// of the first pattern in the table that fits the path (so a literal row
// listed first wins over a capture in its place). They differ by method.
struct RouteMatch {
    QList<const Route*> rows;
    QList<QByteArray> segments; // the path's, as sent

    // The row for the method, or null (the answer is then 405).
    const Route* row(const QByteArray& method) const;
    // The methods the rows serve, for the Allow header: "GET, DELETE".
    QByteArray allowedMethods() const;
    // What the row's captures take from the path.
    PathCaptures captures(const Route& row) const;
};

// nullopt when no row fits the path (then 404).
std::optional<RouteMatch> matchRoute(const QByteArray& rawPath);

// The path as logs show it: what a user searched for (a capture named
// "keyword") is the user's own and appears as "{keyword}".
QByteArray pathForLog(const QByteArray& rawPath);

} // namespace quillora::server
