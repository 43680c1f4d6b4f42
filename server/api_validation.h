// Checks of what requests send: JSON bodies and their members, ids in the
// path, page parameters in the query. Each failure comes with the message
// the client is answered with.
#pragma once

#include "http_message.h"
#include "models.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace quillora::server {

// Reads the request body as a JSON object or explains why it is not one.
std::optional<QJsonObject> bodyObject(const HttpRequest& request, QString* problem);

// Why a text cannot be stored as it is, or null: NUL cuts strings short in
// PostgreSQL's wire protocol, and a lone surrogate has no UTF-8 form, so
// each database would keep something else than what was sent.
const char* textProblem(const QString& s);

// Member checks that fill problem with the first failure.
struct Members {
    const QJsonObject& object;
    QString problem;

    std::optional<QString> string(const char* name, qsizetype maxChars, bool required = true);
    std::optional<qint64> integer(const char* name, bool nullable = false);
    void fail(const QString& text);
    bool ok() const { return problem.isEmpty(); }
};

// A positive decimal id of at most 15 digits, as in a path.
std::optional<qint64> parseId(const QByteArray& text);

struct PageRequest {
    qint64 page = 0;
    qint64 pageSize = 0;
};
// page and pageSize from the query: absent means the default; pageSize is
// capped; anything that is not a positive integer is refused.
std::optional<PageRequest> pageParameters(const HttpRequest& request, QString* problem,
                                          qint64 defaultPageSize = 6);

// The keyword of a search path, decoded: not empty, at most 200
// characters, no NUL.
std::optional<QString> searchKeyword(const QByteArray& decoded, QString* problem);

// The message list of a chat request, as the turn of a conversation keeps
// it too: a non-empty array of {role, content} within the chat's limits.
std::optional<QList<ChatMessage>> chatMessages(const QJsonValue& list, QString* problem);

} // namespace quillora::server
