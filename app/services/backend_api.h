#pragma once

#include "services/app_config.h"
#include "services/http_client.h"
#include "services/request_error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// The ten backend requests: method, URL (base URL + path), the headers Content-Type
// ("application/json", every POST) and x-auth-token (all but login and register; the token
// as getToken gives it, "" when none is stored) and nothing else, JSON bodies with their
// members in the fixed order. A few typed readers turn answers that several screens read
// into values; what a screen shows for each outcome stays with the screen.
//
// Callbacks run on the GUI thread through the HttpClient, so they are dropped when the
// client (owned by the screen state) is gone. A value that cannot be sent (an entry id that
// is neither an integer nor a string) fails before any request, asynchronously as well.
// Every failure is a RequestError; a failure of a typed reader has kind Other, so its text
// reads "Exception: " + message.

struct ChatMessage {
    QString role; // "system" or "user"
    QString content;
};

// POST /api/auth/login. token is set exactly when the status is 200 (a 200 without a string
// token is a failure whose message names the missing or mistyped member); any other 2xx
// status gives no token and means "no effect".
struct LoginAnswer {
    int statusCode = 0;
    std::optional<QString> token;
};

// GET /api/notebooks/entries/{notebookId}: `results` must be an array and
// `pagination`.`totalPages` an integer, otherwise the request fails.
struct EntriesPage {
    QJsonArray results;
    qint64 totalPages = 1;
    // `pagination`.`total` (entries in all pages) when it is a non-negative integer, else -1.
    qint64 total = -1;
};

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

// POST /api/ai/{vendor}/chat. Success: a 2xx status and `success` exactly true. `success`
// false fails with "API response indicated failure for model: " + model; a missing or
// non-boolean `success`, or a `response` that is not a string, fails with a message naming
// the member. usage is the reply's `usage` object, or null when absent, null or not an object.
struct ChatAnswer {
    QString response;
    QJsonValue usage = QJsonValue(QJsonValue::Null);
};

class BackendApi {
public:
    template <typename T> using Callback = std::function<void(Result<T>)>;

    // baseUrl: scheme://host[:port] without a trailing slash. Chat time-outs 60 s each.
    BackendApi(HttpClient* http, QString baseUrl);
    // Base URL and chat time-outs from the configuration.
    BackendApi(HttpClient* http, const AppConfig& config);

    void setChatTimeouts(std::chrono::milliseconds send, std::chrono::milliseconds receive);
    QString baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QString& baseUrl) { m_baseUrl = baseUrl; }

    // POST /api/auth/login  body {email, password}
    void login(const QString& email, const QString& password, Callback<LoginAnswer> done);
    // POST /api/auth/register  body {username, email, password}; username = email.
    // The caller tests for status 201.
    void registerUser(const QString& email, const QString& password, Callback<HttpResponse> done);
    // GET /api/notebooks/{userId}; the body must be a JSON array (else a failure).
    void listNotebooks(const QString& token, qint64 userId, Callback<QJsonArray> done);
    // POST /api/notebooks/create  body {user_id, name}. The caller tests for status 201.
    void createNotebook(const QString& token, qint64 userId, const QString& name,
                        Callback<HttpResponse> done);
    // DELETE /api/notebooks/{notebookId}. The caller tests for 200 and reads reasonPhrase.
    void deleteNotebook(const QString& token, qint64 notebookId, Callback<HttpResponse> done);
    // POST /api/notebooks/entry/add  body {notebook_id, api_name, prompt, answer,
    // timestampmillisasid}, each value sent as given; an undefined QJsonValue is sent as null.
    void addEntry(const QString& token, const QJsonValue& notebookId, const QJsonValue& apiName,
                  const QJsonValue& prompt, const QJsonValue& answer,
                  const QJsonValue& timestampmillisasid, Callback<HttpResponse> done);
    // The same, taking api_name, prompt, answer and timestampmillisasid from a record
    // (a missing member is sent as null; no other member of the record is sent).
    void addEntry(const QString& token, const QJsonValue& notebookId, const QJsonObject& record,
                  Callback<HttpResponse> done);
    // DELETE /api/notebooks/entry/{entryId}; the id is an integer (written in decimal) or a
    // string (written unchanged); anything else fails before sending. The caller tests for 200
    // and reads the body's `error` (RequestError::bodyErrorMember for a bad response).
    void deleteEntry(const QString& token, const QJsonValue& entryId, Callback<HttpResponse> done);
    // PUT /api/notebooks/entry/{entryId} body {answer}: replaces the answer of a saved entry
    // (an endpoint of quillora-server beyond the original set). The id as for deleteEntry; the
    // caller tests for 200.
    void updateEntry(const QString& token, const QJsonValue& entryId, const QString& answer,
                     Callback<HttpResponse> done);
    // GET /api/notebooks/entries/{notebookId}?page=..&pageSize=..
    void entriesPage(const QString& token, qint64 notebookId, int page, int pageSize,
                     Callback<EntriesPage> done);
    // GET /api/notebooks/users/{userId}/search/{keyword}?page=..&pageSize=..
    // with the keyword percent-encoded as one URI component.
    void search(const QString& token, qint64 userId, const QString& keyword, int page, int pageSize,
                Callback<SearchPage> done);
    // POST {endpointPath} (e.g. "/api/ai/deepseek/chat")  body {messages:[{role, content}...],
    // model, save_to_notebook:false}, with the chat send and receive time-outs.
    void chat(const QString& token, const QString& endpointPath, const QList<ChatMessage>& messages,
              const QString& model, Callback<ChatAnswer> done);

    // The same request asking for the answer as it is written (Accept: text/event-stream,
    // body and other headers unchanged). Each piece goes to onDelta as it arrives; `done`
    // runs once with what chat() gives for the complete answer, taken from the stream's
    // `done` event, or from a JSON reply when the server does not stream. An `error` event
    // fails like a reply with `success` false, its data in the error's body. A malformed
    // event fails at once (Other); a stream that ends before `done` or `error` is a
    // ConnectionError. Returns the id to stop the request with (HttpClient::abort), which
    // then calls nothing back; 0 when there is no client.
    HttpClient::RequestId chatStream(const QString& token, const QString& endpointPath,
                                     const QList<ChatMessage>& messages, const QString& model,
                                     std::function<void(const QString& piece)> onDelta,
                                     Callback<ChatAnswer> done);
    HttpClient* http() const { return m_http; }

    // The URL of the search request as sent.
    QString searchUrl(qint64 userId, const QString& keyword, int page, int pageSize) const;

private:
    HttpRequest chatRequest(const QString& token, const QString& endpointPath,
                            const QList<ChatMessage>& messages, const QString& model) const;
    void send(HttpRequest request, HttpClient::Callback done);
    void failLater(RequestError error, HttpClient::Callback done);
    void sendToEntry(HttpRequest request, const QJsonValue& entryId, Callback<HttpResponse> done);

    QPointer<HttpClient> m_http;
    QString m_baseUrl;
    std::chrono::milliseconds m_chatSendTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds m_chatReceiveTimeout{std::chrono::seconds(60)};
};
