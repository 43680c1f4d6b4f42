#include "services/backend_api.h"

#include "services/json_type.h"
#include "services/json_writer.h"
#include "services/uri_component.h"

#include <QTimer>
#include <memory>

namespace {

const QByteArray eventStreamType = "text/event-stream";

std::pair<QByteArray, QByteArray> jsonContentType() {
    return {"Content-Type", "application/json"};
}
std::pair<QByteArray, QByteArray> authHeader(const QString& token) {
    return {"x-auth-token", token.toUtf8()};
}

template <typename T, typename Read>
HttpClient::Callback reader(BackendApi::Callback<T> done, Read read) {
    return [done = std::move(done), read = std::move(read)](Result<HttpResponse> result) {
        if (!result.ok())
            return done(result.error());
        done(read(result.value()));
    };
}

// A message's "content": its text, or with images the text part followed by one image_url
// part per image, as OpenAI's chat completions take them.
OrderedJson messageContent(const ChatMessage& m) {
    if (m.images.isEmpty())
        return m.content;
    QList<OrderedJson> parts{OrderedJson::object({{"type", "text"}, {"text", m.content}})};
    for (const QString& url : m.images)
        parts.append(OrderedJson::object(
            {{"type", "image_url"}, {"image_url", OrderedJson::object({{"url", url}})}}));
    return OrderedJson::array(std::move(parts));
}

} // namespace

BackendApi::BackendApi(HttpClient* http, QString baseUrl, Credentials* credentials)
    : m_http(http)
    , m_baseUrl(std::move(baseUrl))
    , m_credentials(credentials) {}

BackendApi::BackendApi(HttpClient* http, const AppConfig& config, Credentials* credentials)
    : m_http(http)
    , m_baseUrl(config.backendBaseUrl)
    , m_credentials(credentials)
    , m_chatSendTimeout(config.chatSendTimeout)
    , m_chatReceiveTimeout(config.chatReceiveTimeout) {}

void BackendApi::setChatTimeouts(std::chrono::milliseconds send,
                                 std::chrono::milliseconds receive) {
    m_chatSendTimeout = send;
    m_chatReceiveTimeout = receive;
}

void BackendApi::withLogin(bool namesUser,
                           std::function<void(const QString& token, qint64 userId)> send,
                           NoUser noUser) {
    if (!m_http)
        return;
    auto start = [this, namesUser, send = std::move(send), noUser = std::move(noUser)] {
        if (!m_http)
            return;
        qint64 userId = 0;
        if (namesUser) {
            const UserIdResult user =
                m_credentials ? m_credentials->userId()
                              : UserIdResult{false, 0, QStringLiteral("No login token is stored")};
            if (!user.ok) {
                QTimer::singleShot(0, m_http.data(),
                                   [noUser, reason = user.error] { noUser(reason); });
                return;
            }
            userId = user.id;
        }
        send(m_credentials ? m_credentials->token() : QString(), userId);
    };
    if (m_credentials)
        m_credentials->whenReady(&m_lifetime, std::move(start));
    else
        start();
}

void BackendApi::send(HttpRequest request, HttpClient::Callback done,
                      const std::optional<LoginExpiry>& expiry) {
    if (!m_http)
        return;
    if (!expiry || !m_credentials) {
        m_http->send(std::move(request), std::move(done));
        return;
    }
    // The caller hears of the failure first (it may close a dialog); the credentials then. The
    // callback may end the caller and this object with it: it holds what it needs itself.
    m_http->send(std::move(request), [done = std::move(done), credentials = m_credentials,
                                      expiry = *expiry](Result<HttpResponse> result) {
        const bool expired = !result.ok() && isExpiredLogin(result.error());
        done(std::move(result));
        if (expired)
            credentials->reportExpiredLogin(expiry);
    });
}

void BackendApi::failLater(RequestError error, HttpClient::Callback done) {
    if (!m_http)
        return;
    QTimer::singleShot(0, m_http.data(),
                       [error = std::move(error), done = std::move(done)] { done(error); });
}

BackendApi::NoUser BackendApi::failureTo(HttpClient::Callback done) {
    return [done = std::move(done)](const QString& reason) { done(RequestError::other(reason)); };
}

void BackendApi::login(const QString& email, const QString& password, Callback<LoginAnswer> done) {
    HttpRequest request;
    request.method = "POST";
    request.url = m_baseUrl + QStringLiteral("/api/auth/login");
    request.headers = {jsonContentType()};
    request.body = OrderedJson::object({{"email", email}, {"password", password}}).toJson();
    send(std::move(request), reader<LoginAnswer>(std::move(done), [](const HttpResponse& r) {
             return readLoginAnswer(r.statusCode, r.body);
         }));
}

void BackendApi::registerUser(const QString& email, const QString& password,
                              Callback<HttpResponse> done) {
    HttpRequest request;
    request.method = "POST";
    request.url = m_baseUrl + QStringLiteral("/api/auth/register");
    request.headers = {jsonContentType()};
    request.body =
        OrderedJson::object({{"username", email}, {"email", email}, {"password", password}})
            .toJson();
    send(std::move(request), std::move(done));
}

void BackendApi::listNotebooks(Callback<QJsonArray> done, std::optional<LoginExpiry> expiry) {
    auto answer = reader<QJsonArray>(
        std::move(done), [](const HttpResponse& r) { return readNotebookList(r.body); });
    withLogin(
        true,
        [this, answer, expiry](const QString& token, qint64 userId) {
            HttpRequest request;
            request.method = "GET";
            request.url = m_baseUrl + QStringLiteral("/api/notebooks/") + QString::number(userId);
            request.headers = {authHeader(token)};
            send(std::move(request), answer, expiry);
        },
        failureTo(answer));
}

void BackendApi::createNotebook(const QString& name, Callback<HttpResponse> done, NoUser noUser) {
    NoUser unsent = noUser ? std::move(noUser) : failureTo(done);
    withLogin(
        true,
        [this, name, done = std::move(done)](const QString& token, qint64 userId) {
            HttpRequest request;
            request.method = "POST";
            request.url = m_baseUrl + QStringLiteral("/api/notebooks/create");
            request.headers = {jsonContentType(), authHeader(token)};
            request.body = OrderedJson::object({{"user_id", userId}, {"name", name}}).toJson();
            send(std::move(request), done);
        },
        std::move(unsent));
}

void BackendApi::deleteNotebook(qint64 notebookId, Callback<HttpResponse> done,
                                std::optional<LoginExpiry> expiry) {
    withLogin(false,
              [this, notebookId, done = std::move(done), expiry](const QString& token, qint64) {
                  HttpRequest request;
                  request.method = "DELETE";
                  request.url =
                      m_baseUrl + QStringLiteral("/api/notebooks/") + QString::number(notebookId);
                  request.headers = {authHeader(token)};
                  send(std::move(request), done, expiry);
              },
              {});
}

void BackendApi::addEntry(const QJsonValue& notebookId, const QJsonValue& apiName,
                          const QJsonValue& prompt, const QJsonValue& answer,
                          const QJsonValue& timestampmillisasid, Callback<HttpResponse> done,
                          std::optional<LoginExpiry> expiry) {
    const QByteArray body = OrderedJson::object({{"notebook_id", notebookId},
                                                 {"api_name", apiName},
                                                 {"prompt", prompt},
                                                 {"answer", answer},
                                                 {"timestampmillisasid", timestampmillisasid}})
                                .toJson();
    withLogin(false,
              [this, body, done = std::move(done), expiry](const QString& token, qint64) {
                  HttpRequest request;
                  request.method = "POST";
                  request.url = m_baseUrl + QStringLiteral("/api/notebooks/entry/add");
                  request.headers = {jsonContentType(), authHeader(token)};
                  request.body = body;
                  send(std::move(request), done, expiry);
              },
              {});
}

void BackendApi::addEntry(const QJsonValue& notebookId, const QJsonObject& record,
                          Callback<HttpResponse> done, std::optional<LoginExpiry> expiry) {
    addEntry(notebookId, record.value(QStringLiteral("api_name")),
             record.value(QStringLiteral("prompt")), record.value(QStringLiteral("answer")),
             record.value(QStringLiteral("timestampmillisasid")), std::move(done),
             std::move(expiry));
}

void BackendApi::deleteEntry(const QJsonValue& entryId, Callback<HttpResponse> done) {
    HttpRequest request;
    request.method = "DELETE";
    sendToEntry(std::move(request), entryId, std::move(done));
}

void BackendApi::updateEntry(const QJsonValue& entryId, const QString& answer,
                             Callback<HttpResponse> done) {
    HttpRequest request;
    request.method = "PUT";
    request.headers = {jsonContentType()};
    request.body = OrderedJson::object({{"answer", answer}}).toJson();
    sendToEntry(std::move(request), entryId, std::move(done));
}

// An integer id is written in decimal, a string one unchanged; any other id fails before
// sending.
void BackendApi::sendToEntry(HttpRequest request, const QJsonValue& entryId,
                             Callback<HttpResponse> done) {
    QString id;
    if (isJsonInteger(entryId))
        id = QString::number(entryId.toInteger());
    else if (entryId.isString())
        id = entryId.toString();
    else
        return failLater(
            RequestError::other(QStringLiteral("The entry id is neither an integer nor a string "
                                               "(it is %1).")
                                    .arg(jsonTypeName(entryId))),
            std::move(done));
    request.url = m_baseUrl + QStringLiteral("/api/notebooks/entry/") + id;
    withLogin(false,
              [this, request = std::move(request), done = std::move(done)](const QString& token,
                                                                           qint64) mutable {
                  request.headers.append(authHeader(token));
                  send(std::move(request), done);
              },
              {});
}

void BackendApi::entriesPage(qint64 notebookId, int page, int pageSize, Callback<EntriesPage> done,
                             std::optional<LoginExpiry> expiry) {
    const QString url = m_baseUrl + QStringLiteral("/api/notebooks/entries/") +
                        QString::number(notebookId) + QStringLiteral("?page=") +
                        QString::number(page) + QStringLiteral("&pageSize=") +
                        QString::number(pageSize);
    auto answer = reader<EntriesPage>(
        std::move(done), [](const HttpResponse& r) { return readEntriesPage(r.body); });
    withLogin(false,
              [this, url, answer, expiry](const QString& token, qint64) {
                  HttpRequest request;
                  request.method = "GET";
                  request.url = url;
                  request.headers = {authHeader(token)};
                  send(std::move(request), answer, expiry);
              },
              {});
}

QString BackendApi::searchUrl(qint64 userId, const QString& keyword, int page, int pageSize) const {
    return m_baseUrl + QStringLiteral("/api/notebooks/users/") + QString::number(userId) +
           QStringLiteral("/search/") + encodeUriComponent(keyword) + QStringLiteral("?page=") +
           QString::number(page) + QStringLiteral("&pageSize=") + QString::number(pageSize);
}

void BackendApi::search(const QString& keyword, int page, int pageSize, Callback<SearchPage> done,
                        NoUser noUser) {
    auto answer = reader<SearchPage>(std::move(done),
                                     [](const HttpResponse& r) { return readSearchPage(r.body); });
    NoUser unsent = noUser ? std::move(noUser) : failureTo(answer);
    withLogin(
        true,
        [this, keyword, page, pageSize, answer](const QString& token, qint64 userId) {
            HttpRequest request;
            request.method = "GET";
            request.url = searchUrl(userId, keyword, page, pageSize);
            request.headers = {authHeader(token)};
            send(std::move(request), answer);
        },
        std::move(unsent));
}

HttpRequest BackendApi::chatRequest(const QString& token, const QString& endpointPath,
                                    const QList<ChatMessage>& messages, const QString& model,
                                    const ChatParameters& parameters) const {
    QList<OrderedJson> list;
    list.reserve(messages.size());
    for (const ChatMessage& m : messages)
        list.append(OrderedJson::object({{"role", m.role}, {"content", messageContent(m)}}));
    HttpRequest request;
    request.method = "POST";
    request.url = m_baseUrl + endpointPath;
    request.headers = {jsonContentType(), authHeader(token)};
    QList<OrderedJson::Member> members{{"messages", OrderedJson::array(std::move(list))},
                                       {"model", model},
                                       {"save_to_notebook", false}};
    if (parameters.temperature)
        members.append({"temperature", *parameters.temperature});
    if (parameters.maxTokens)
        members.append({"max_tokens", *parameters.maxTokens});
    request.body = OrderedJson::object(std::move(members)).toJson();
    request.sendTimeout = m_chatSendTimeout;
    request.receiveTimeout = m_chatReceiveTimeout;
    return request;
}

void BackendApi::chat(const QString& endpointPath, const QList<ChatMessage>& messages,
                      const QString& model, Callback<ChatAnswer> done) {
    auto answer = reader<ChatAnswer>(
        std::move(done), [model](const HttpResponse& r) { return readChatAnswer(r.body, model); });
    withLogin(false,
              [this, endpointPath, messages, model, answer](const QString& token, qint64) {
                  send(chatRequest(token, endpointPath, messages, model), answer);
              },
              {});
}

void BackendApi::listModels(Callback<HttpResponse> done) {
    withLogin(false,
              [this, done = std::move(done)](const QString& token, qint64) {
                  HttpRequest request;
                  request.method = "GET";
                  request.url = m_baseUrl + QStringLiteral("/api/models");
                  request.headers = {authHeader(token)};
                  send(std::move(request), done);
              },
              {});
}

HttpClient::RequestId
BackendApi::chatStream(const QString& endpointPath, const QList<ChatMessage>& messages,
                       const QString& model, std::function<void(const QString&)> onDelta,
                       Callback<ChatAnswer> done, const ChatParameters& parameters,
                       ChatRecording recording) {
    if (!m_http)
        return 0;
    auto id = std::make_shared<HttpClient::RequestId>(0);
    auto start = [this, id, endpointPath, messages, model, parameters, onDelta = std::move(onDelta),
                  done = std::move(done),
                  recording = std::move(recording)](const QString& token, qint64) {
        HttpRequest request = chatRequest(token, endpointPath, messages, model, parameters);
        request.headers.append({"Accept", eventStreamType});
        if (recording.turnId > 0)
            request.headers.append({"x-quillora-turn", QByteArray::number(recording.turnId)});
        request.streamContentType = eventStreamType;
        auto stream = std::make_shared<ChatStreamReader>(model, onDelta);
        auto finished = std::make_shared<bool>(false);
        auto end = std::make_shared<Callback<ChatAnswer>>(done);
        QPointer<HttpClient> http = m_http;
        const bool readToTheEnd = recording.turnId > 0;
        request.onBodyPiece = [stream, finished, end, http, id,
                               readToTheEnd](const QByteArray& piece) {
            stream->feed(piece);
            if (!stream->outcome() || *finished)
                return;
            // The stream has said how it ends: answer now, and close the connection unless the
            // server is still to name the stored answer at the end of its response.
            *finished = true;
            if (http && !readToTheEnd)
                http->abort(*id);
            (*end)(*stream->outcome());
        };
        *id = m_http->send(
            std::move(request), [stream, finished, end, model,
                                 answerId = recording.answerId](Result<HttpResponse> result) {
                std::optional<qint64> stored;
                if (result.ok() && answerId)
                    stored = readAnswerIdHeader(result.value().header("x-quillora-answer"));
                if (*finished) {
                    if (stored && stream->outcome()->ok())
                        answerId(*stored);
                    return;
                }
                *finished = true;
                const Result<ChatAnswer> outcome = [&]() -> Result<ChatAnswer> {
                    if (!result.ok())
                        return result.error();
                    const HttpResponse& response = result.value();
                    if (mediaType(response.header("Content-Type")) != eventStreamType)
                        return readChatAnswer(response.body, model); // a plain JSON reply
                    if (stream->outcome())
                        return *stream->outcome();
                    RequestError error;
                    error.kind = RequestError::Kind::ConnectionError;
                    error.message =
                        QStringLiteral("The answer stream ended before the answer was complete.");
                    return error;
                }();
                (*end)(outcome);
                if (stored && outcome.ok())
                    answerId(*stored);
            });
    };
    withLogin(false, std::move(start), {});
    return *id; // set when the request went out at once
}
