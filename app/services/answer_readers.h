#pragma once

#include "services/request_error.h"

#include <sse/event_stream.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>

// The readers of the backend's answers: each takes what the HTTP client decoded from a 2xx answer
// (the JSON body, and the status where it matters) and gives the typed value, or a failure of
// kind Other whose message names the missing or mistyped member (its text reads "Exception: " +
// message). They only read their input, so they can be fed anything.

// POST /api/auth/login. token is set exactly when the status is 200 (a 200 without a string
// token is a failure whose message names the missing or mistyped member); any other 2xx
// status gives no token and means "no effect".
struct LoginAnswer {
    int statusCode = 0;
    std::optional<QString> token;
};
Result<LoginAnswer> readLoginAnswer(int statusCode, const QJsonValue& body);

// GET /api/notebooks/{userId}: the body must be a JSON array.
Result<QJsonArray> readNotebookList(const QJsonValue& body);

// GET /api/notebooks/entries/{notebookId}: `results` must be an array and
// `pagination`.`totalPages` an integer, otherwise the request fails.
struct EntriesPage {
    QJsonArray results;
    qint64 totalPages = 1;
    // `pagination`.`total` (entries in all pages) when it is a non-negative integer, else -1.
    qint64 total = -1;
};
Result<EntriesPage> readEntriesPage(const QJsonValue& body);

// GET /api/notebooks/users/{userId}/search/{keyword}: a null body or one without `results`
// (or with null `results`) is an empty page 1 of 1; a missing or null `page` / `totalPages`
// counts as 1; `results` that is not an array, or a page / totalPages that is not an integer,
// fails.
struct SearchPage {
    QJsonArray results;
    qint64 page = 1;
    qint64 totalPages = 1;
    // False when the answer has `results` but no `pagination` object: the hits are
    // usable, the page numbers are not.
    bool hasPagination = true;
    // `pagination`.`total` (hits in all pages) when it is a non-negative integer, else -1.
    qint64 total = -1;
};
Result<SearchPage> readSearchPage(const QJsonValue& body);

// POST /api/ai/{vendor}/chat. Success: `success` exactly true. `success` false fails with
// "API response indicated failure for model: " + model; a missing or non-boolean `success`, or
// a `response` that is not a string, fails with a message naming the member. usage is the
// reply's `usage` object, or null when absent, null or not an object.
struct ChatAnswer {
    QString response;
    QJsonValue usage = QJsonValue(QJsonValue::Null);
};
Result<ChatAnswer> readChatAnswer(const QJsonValue& body, const QString& model);

// The events of one streamed chat answer (text/event-stream) turned into pieces and one outcome:
// `delta` events ({"text": piece}) go to onDelta as they arrive; `done` carries the complete
// answer as readChatAnswer reads it; `error` fails like a reply with `success` false, its data
// in the error's body. A malformed piece or answer, or an event too large to read, fails at once.
// Events of other types are skipped (later versions of the stream may add some), and nothing
// counts after the outcome.
class ChatStreamReader {
public:
    ChatStreamReader(QString model, std::function<void(const QString& piece)> onDelta);

    // Bytes as they arrive, split anywhere.
    void feed(const QByteArray& bytes);
    // The outcome once the stream has given one.
    const std::optional<Result<ChatAnswer>>& outcome() const { return m_outcome; }

private:
    void read(const quillora::sse::Event& event);
    void fail(const QString& message);

    QString m_model;
    std::function<void(const QString&)> m_onDelta;
    quillora::sse::Parser m_parser;
    std::optional<Result<ChatAnswer>> m_outcome;
};
