#pragma once

#include "services/answer_readers.h"
#include "services/app_config.h"
#include "services/chat_message.h"
#include "services/conversation_readers.h"
#include "services/credentials.h"
#include "services/http_client.h"
#include "services/request_error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

// The ten backend requests: method, URL (base URL + path), the headers Content-Type
// ("application/json", every POST) and x-auth-token (all but login and register) and nothing
// else, JSON bodies with their members in the fixed order. The answer readers
// (services/answer_readers.h) turn the answers into values; what a screen shows for each
// outcome stays with the screen.
//
// The login comes from the Credentials given to the constructor (the session store in the
// client): every request but login and register carries its token ("" when none is stored, or
// when there are no credentials), and the requests that name the user take its id from the
// token. Each request reads the login when it starts: at once when the login has been loaded,
// so that requests started together go on the wire together; otherwise once it has been.
// When the login gives no user id, a request that needs one is not sent; it fails with
// RequestError::other(reason), or calls `noUser` with the reason when the caller gives one.
//
// A request sent with a LoginExpiry takes a 401 as the end of the login: the caller hears of
// the failure as usual (isExpiredLogin tells it apart, so that it adds no message of its own),
// then the credentials are told, which in the client shows the expired-login message once for
// the whole application. Every other request treats a 401 like any other failure.
//
// Callbacks run on the GUI thread through the HttpClient, so they are dropped when the
// client (owned by the screen state) is gone. A value that cannot be sent (an entry id that
// is neither an integer nor a string) fails before any request; failures before sending are
// reported from the event loop as well, never inside the call. Every failure is a
// RequestError; a failure of an answer reader has kind Other, so its text reads
// "Exception: " + message.

// A chat request recorded into a turn of a conversation our server keeps: the request names the
// turn in x-quillora-turn, and `answerId` hears the id the server gave the stored answer
// (x-quillora-answer) once the answer has ended. A streamed answer is then read to the end of its
// response rather than closed at its `done` event (the answer itself is delivered at that event
// as always); a stopped one tells no id.
struct ChatRecording {
    qint64 turnId = 0;
    std::function<void(qint64 answerId)> answerId;
};

// What PATCH /api/conversations/{id} changes: only the members given are sent.
struct ConversationChange {
    std::optional<QString> title;
    std::optional<QString> mode;
    std::optional<QStringList> models;
};

// Sampling parameters of a chat request; each is sent (as "temperature", "max_tokens") only when
// set, after the other members, so that a request without them has exactly the usual body.
struct ChatParameters {
    std::optional<double> temperature;
    std::optional<int> maxTokens;
};

// For a request sent with a LoginExpiry: true when it failed because the backend refused the
// login. The application has told the user; the caller shows nothing of its own for it.
inline bool isExpiredLogin(const RequestError& error) {
    return error.isStatus(401);
}

class BackendApi {
public:
    template <typename T> using Callback = std::function<void(Result<T>)>;
    // Why no request naming the user could be sent (see above).
    using NoUser = std::function<void(const QString& reason)>;

    // baseUrl: scheme://host[:port] without a trailing slash. Chat time-outs 60 s each.
    // `credentials` (not owned) must outlive the requests; without them no login is known.
    BackendApi(HttpClient* http, QString baseUrl, Credentials* credentials = nullptr);
    // Base URL and chat time-outs from the configuration.
    BackendApi(HttpClient* http, const AppConfig& config, Credentials* credentials = nullptr);

    void setChatTimeouts(std::chrono::milliseconds send, std::chrono::milliseconds receive);
    QString baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QString& baseUrl) { m_baseUrl = baseUrl; }

    // POST /api/auth/login  body {email, password}
    void login(const QString& email, const QString& password, Callback<LoginAnswer> done);
    // POST /api/auth/register  body {username, email, password}; username = email.
    // The caller tests for status 201.
    void registerUser(const QString& email, const QString& password, Callback<HttpResponse> done);
    // GET /api/notebooks/{userId}; the body must be a JSON array (else a failure).
    void listNotebooks(Callback<QJsonArray> done, std::optional<LoginExpiry> expiry = {});
    // POST /api/notebooks/create  body {user_id, name}. The caller tests for status 201.
    void createNotebook(const QString& name, Callback<HttpResponse> done, NoUser noUser = {});
    // DELETE /api/notebooks/{notebookId}. The caller tests for 200 and reads reasonPhrase.
    void deleteNotebook(qint64 notebookId, Callback<HttpResponse> done,
                        std::optional<LoginExpiry> expiry = {});
    // POST /api/notebooks/entry/add  body {notebook_id, api_name, prompt, answer,
    // timestampmillisasid}, each value sent as given; an undefined QJsonValue is sent as null.
    void addEntry(const QJsonValue& notebookId, const QJsonValue& apiName, const QJsonValue& prompt,
                  const QJsonValue& answer, const QJsonValue& timestampmillisasid,
                  Callback<HttpResponse> done, std::optional<LoginExpiry> expiry = {});
    // The same, taking api_name, prompt, answer and timestampmillisasid from a record
    // (a missing member is sent as null; no other member of the record is sent).
    void addEntry(const QJsonValue& notebookId, const QJsonObject& record,
                  Callback<HttpResponse> done, std::optional<LoginExpiry> expiry = {});
    // DELETE /api/notebooks/entry/{entryId}; the id is an integer (written in decimal) or a
    // string (written unchanged); anything else fails before sending. The caller tests for 200
    // and reads the body's `error` (RequestError::bodyErrorMember for a bad response).
    void deleteEntry(const QJsonValue& entryId, Callback<HttpResponse> done);
    // PUT /api/notebooks/entry/{entryId} body {answer}: replaces the answer of a saved entry
    // (an endpoint of quillora-server beyond the original set). The id as for deleteEntry; the
    // caller tests for 200.
    void updateEntry(const QJsonValue& entryId, const QString& answer, Callback<HttpResponse> done);
    // GET /api/notebooks/entries/{notebookId}?page=..&pageSize=..
    void entriesPage(qint64 notebookId, int page, int pageSize, Callback<EntriesPage> done,
                     std::optional<LoginExpiry> expiry = {});
    // GET /api/notebooks/users/{userId}/search/{keyword}?page=..&pageSize=..
    // with the keyword percent-encoded as one URI component.
    void search(const QString& keyword, int page, int pageSize, Callback<SearchPage> done,
                NoUser noUser = {});
    // POST {endpointPath} (e.g. "/api/ai/deepseek/chat")  body {messages:[{role, content}...],
    // model, save_to_notebook:false}, with the chat send and receive time-outs.
    void chat(const QString& endpointPath, const QList<ChatMessage>& messages, const QString& model,
              Callback<ChatAnswer> done);
    // GET /api/models: the catalogue a server publishes (a server without one answers 404).
    // The caller reads the body (ModelCatalogue::fromServer).
    void listModels(Callback<HttpResponse> done);

    // The same request asking for the answer as it is written (Accept: text/event-stream,
    // body and other headers unchanged). Each piece goes to onDelta as it arrives; `done`
    // runs once with what chat() gives for the complete answer, taken from the stream's
    // `done` event, or from a JSON reply when the server does not stream (ChatStreamReader).
    // A stream that ends before `done` or `error` is a ConnectionError. Returns the id to stop
    // the request with (HttpClient::abort), which then calls nothing back; 0 when there is no
    // client, or when the request waits for the login to be loaded (it cannot be stopped then).
    HttpClient::RequestId chatStream(const QString& endpointPath,
                                     const QList<ChatMessage>& messages, const QString& model,
                                     std::function<void(const QString& piece)> onDelta,
                                     Callback<ChatAnswer> done,
                                     const ChatParameters& parameters = {},
                                     ChatRecording recording = {});
    HttpClient* http() const { return m_http; }

    // The conversations our server keeps (beyond the original set of requests; a server without
    // them answers 404). The same headers as the rest (x-auth-token; Content-Type with a body).
    // GET /api/conversations?page=..&pageSize=..: newest updated first.
    void listConversations(int page, int pageSize, Callback<ConversationListPage> done,
                           std::optional<LoginExpiry> expiry = {});
    // POST /api/conversations  body {mode, models}: the server titles it after its first prompt.
    // The caller tests for status 201 through the conversation it gets.
    void createConversation(const QString& mode, const QStringList& models,
                            Callback<Conversation> done, std::optional<LoginExpiry> expiry = {});
    // GET /api/conversations/{id}: the conversation with its turns.
    void fetchConversation(qint64 id, Callback<Conversation> done,
                           std::optional<LoginExpiry> expiry = {});
    // PATCH /api/conversations/{id}  body: the members of `change` that are set.
    void updateConversation(qint64 id, const ConversationChange& change,
                            Callback<Conversation> done, std::optional<LoginExpiry> expiry = {});
    // DELETE /api/conversations/{id}
    void deleteConversation(qint64 id, Callback<HttpResponse> done,
                            std::optional<LoginExpiry> expiry = {});
    // POST /api/conversations/{id}/turns  body {prompt, messages}: the turn the chat requests of
    // one dispatch are recorded into (ChatRecording).
    void createTurn(qint64 conversationId, const QString& prompt,
                    const QList<ChatMessage>& messages, Callback<StoredTurn> done,
                    std::optional<LoginExpiry> expiry = {});
    // PATCH /api/conversations/{id}/answers/{answerId}  body {carried:true}: the answer the
    // conversation carries on with.
    void markAnswerCarried(qint64 conversationId, qint64 answerId, Callback<HttpResponse> done);
    // The same with body {best:true|false}: the turn's best answer (the others of the turn lose
    // the mark), or no longer.
    void markAnswerBest(qint64 conversationId, qint64 answerId, bool best,
                        Callback<HttpResponse> done);
    // GET /api/conversations/stats: per model over the user's conversations.
    void conversationStats(Callback<QList<ModelStat>> done, std::optional<LoginExpiry> expiry = {});
    // GET /api/conversations/search/{keyword}?page=..&pageSize=.. with the keyword
    // percent-encoded as one URI component.
    void searchConversations(const QString& keyword, int page, int pageSize,
                             Callback<ConversationHitPage> done,
                             std::optional<LoginExpiry> expiry = {});

    // The URL of the search request as sent.
    QString searchUrl(qint64 userId, const QString& keyword, int page, int pageSize) const;

private:
    // Runs `send` with the login's token (and, when `namesUser`, its user id) once the login
    // can be read; when the user id is needed and there is none, `noUser` gets the reason
    // from the event loop instead.
    void withLogin(bool namesUser, std::function<void(const QString& token, qint64 userId)> send,
                   NoUser noUser);
    HttpRequest chatRequest(const QString& token, const QString& endpointPath,
                            const QList<ChatMessage>& messages, const QString& model,
                            const ChatParameters& parameters = {}) const;
    void send(HttpRequest request, HttpClient::Callback done,
              const std::optional<LoginExpiry>& expiry = {});
    void failLater(RequestError error, HttpClient::Callback done);
    NoUser failureTo(HttpClient::Callback done);
    // Sends a request with the login's token (and the JSON content type when it has a body).
    void sendWithToken(const QByteArray& method, const QString& path,
                       std::optional<QByteArray> body, HttpClient::Callback done,
                       std::optional<LoginExpiry> expiry);
    // Sends the request (all but its x-auth-token) to /api/notebooks/entry/{entryId}.
    void sendToEntry(HttpRequest request, const QJsonValue& entryId, Callback<HttpResponse> done);

    QPointer<HttpClient> m_http;
    QString m_baseUrl;
    Credentials* m_credentials = nullptr;
    std::chrono::milliseconds m_chatSendTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds m_chatReceiveTimeout{std::chrono::seconds(60)};
    // Lives exactly as long as this object: a request waiting for the login is dropped with it.
    QObject m_lifetime;
};
