#include "services/backend_api.h"

#include "services/json_writer.h"
#include "services/uri_component.h"

#include <sse/event_stream.h>

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>
#include <memory>

namespace {

const QByteArray contentTypeJson[2] = {"Content-Type", "application/json"};

std::pair<QByteArray, QByteArray> jsonContentType() {
    return {contentTypeJson[0], contentTypeJson[1]};
}
std::pair<QByteArray, QByteArray> authHeader(const QString& token) {
    return {"x-auth-token", token.toUtf8()};
}

QString typeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QCborValue::fromJsonValue(value).isInteger() ? QStringLiteral("an integer")
                                                            : QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("missing");
}

bool isInteger(const QJsonValue& value) {
    return QCborValue::fromJsonValue(value).isInteger();
}

// `pagination`.`total` when it is a non-negative integer, else -1 (the count is optional).
qint64 entryCount(const QJsonValue& pagination) {
    const QJsonValue total = pagination.toObject().value(QStringLiteral("total"));
    return isInteger(total) && total.toInteger() >= 0 ? total.toInteger() : -1;
}

RequestError missingOrMistyped(const QString& member, const QString& where, const QString& wanted,
                               const QJsonValue& found) {
    if (found.isUndefined())
        return RequestError::other(
            QStringLiteral("The member \"%1\" of the %2 is missing.").arg(member, where));
    return RequestError::other(QStringLiteral("The member \"%1\" of the %2 is not %3 (it is %4).")
                                   .arg(member, where, wanted, typeName(found)));
}

template <typename T, typename Read>
HttpClient::Callback reader(BackendApi::Callback<T> done, Read read) {
    return [done = std::move(done), read = std::move(read)](Result<HttpResponse> result) {
        if (!result.ok())
            return done(result.error());
        done(read(result.value()));
    };
}

HttpClient::Callback plain(BackendApi::Callback<HttpResponse> done) {
    return done;
}

} // namespace

BackendApi::BackendApi(HttpClient* http, QString baseUrl)
    : m_http(http)
    , m_baseUrl(std::move(baseUrl)) {}

BackendApi::BackendApi(HttpClient* http, const AppConfig& config)
    : m_http(http)
    , m_baseUrl(config.backendBaseUrl)
    , m_chatSendTimeout(config.chatSendTimeout)
    , m_chatReceiveTimeout(config.chatReceiveTimeout) {}

void BackendApi::setChatTimeouts(std::chrono::milliseconds send,
                                 std::chrono::milliseconds receive) {
    m_chatSendTimeout = send;
    m_chatReceiveTimeout = receive;
}

void BackendApi::send(HttpRequest request, HttpClient::Callback done) {
    if (m_http)
        m_http->send(std::move(request), std::move(done));
}

void BackendApi::failLater(RequestError error, HttpClient::Callback done) {
    if (!m_http)
        return;
    QTimer::singleShot(0, m_http.data(),
                       [error = std::move(error), done = std::move(done)] { done(error); });
}

void BackendApi::login(const QString& email, const QString& password, Callback<LoginAnswer> done) {
    HttpRequest request;
    request.method = "POST";
    request.url = m_baseUrl + QStringLiteral("/api/auth/login");
    request.headers = {jsonContentType()};
    request.body = OrderedJson::object({{"email", email}, {"password", password}}).toJson();
    send(std::move(request),
         reader<LoginAnswer>(std::move(done), [](const HttpResponse& r) -> Result<LoginAnswer> {
             if (r.statusCode != 200)
                 return LoginAnswer{r.statusCode, std::nullopt};
             const QJsonValue token = r.body.toObject().value(QStringLiteral("token"));
             if (!token.isString())
                 return missingOrMistyped(QStringLiteral("token"), QStringLiteral("login answer"),
                                          QStringLiteral("a string"), token);
             return LoginAnswer{200, token.toString()};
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
    send(std::move(request), plain(std::move(done)));
}

void BackendApi::listNotebooks(const QString& token, qint64 userId, Callback<QJsonArray> done) {
    HttpRequest request;
    request.method = "GET";
    request.url = m_baseUrl + QStringLiteral("/api/notebooks/") + QString::number(userId);
    request.headers = {authHeader(token)};
    send(std::move(request),
         reader<QJsonArray>(std::move(done), [](const HttpResponse& r) -> Result<QJsonArray> {
             if (!r.body.isArray())
                 return RequestError::other(
                     QStringLiteral("The notebook list is not a JSON array (it is %1).")
                         .arg(typeName(r.body)));
             return r.body.toArray();
         }));
}

void BackendApi::createNotebook(const QString& token, qint64 userId, const QString& name,
                                Callback<HttpResponse> done) {
    HttpRequest request;
    request.method = "POST";
    request.url = m_baseUrl + QStringLiteral("/api/notebooks/create");
    request.headers = {jsonContentType(), authHeader(token)};
    request.body = OrderedJson::object({{"user_id", userId}, {"name", name}}).toJson();
    send(std::move(request), plain(std::move(done)));
}

void BackendApi::deleteNotebook(const QString& token, qint64 notebookId,
                                Callback<HttpResponse> done) {
    HttpRequest request;
    request.method = "DELETE";
    request.url = m_baseUrl + QStringLiteral("/api/notebooks/") + QString::number(notebookId);
    request.headers = {authHeader(token)};
    send(std::move(request), plain(std::move(done)));
}

void BackendApi::addEntry(const QString& token, const QJsonValue& notebookId,
                          const QJsonValue& apiName, const QJsonValue& prompt,
                          const QJsonValue& answer, const QJsonValue& timestampmillisasid,
                          Callback<HttpResponse> done) {
    HttpRequest request;
    request.method = "POST";
    request.url = m_baseUrl + QStringLiteral("/api/notebooks/entry/add");
    request.headers = {jsonContentType(), authHeader(token)};
    request.body = OrderedJson::object({{"notebook_id", notebookId},
                                        {"api_name", apiName},
                                        {"prompt", prompt},
                                        {"answer", answer},
                                        {"timestampmillisasid", timestampmillisasid}})
                       .toJson();
    send(std::move(request), plain(std::move(done)));
}

void BackendApi::addEntry(const QString& token, const QJsonValue& notebookId,
                          const QJsonObject& record, Callback<HttpResponse> done) {
    addEntry(token, notebookId, record.value(QStringLiteral("api_name")),
             record.value(QStringLiteral("prompt")), record.value(QStringLiteral("answer")),
             record.value(QStringLiteral("timestampmillisasid")), std::move(done));
}

void BackendApi::deleteEntry(const QString& token, const QJsonValue& entryId,
                             Callback<HttpResponse> done) {
    HttpRequest request;
    request.method = "DELETE";
    request.headers = {authHeader(token)};
    sendToEntry(std::move(request), entryId, std::move(done));
}

void BackendApi::updateEntry(const QString& token, const QJsonValue& entryId, const QString& answer,
                             Callback<HttpResponse> done) {
    HttpRequest request;
    request.method = "PUT";
    request.headers = {jsonContentType(), authHeader(token)};
    request.body = OrderedJson::object({{"answer", answer}}).toJson();
    sendToEntry(std::move(request), entryId, std::move(done));
}

// Sends the request to /api/notebooks/entry/{entryId}: an integer id is written in
// decimal, a string one unchanged; any other id fails before sending.
void BackendApi::sendToEntry(HttpRequest request, const QJsonValue& entryId,
                             Callback<HttpResponse> done) {
    QString id;
    if (isInteger(entryId))
        id = QString::number(entryId.toInteger());
    else if (entryId.isString())
        id = entryId.toString();
    else
        return failLater(
            RequestError::other(QStringLiteral("The entry id is neither an integer nor a string "
                                               "(it is %1).")
                                    .arg(typeName(entryId))),
            plain(std::move(done)));
    request.url = m_baseUrl + QStringLiteral("/api/notebooks/entry/") + id;
    send(std::move(request), plain(std::move(done)));
}

void BackendApi::entriesPage(const QString& token, qint64 notebookId, int page, int pageSize,
                             Callback<EntriesPage> done) {
    HttpRequest request;
    request.method = "GET";
    request.url = m_baseUrl + QStringLiteral("/api/notebooks/entries/") +
                  QString::number(notebookId) + QStringLiteral("?page=") + QString::number(page) +
                  QStringLiteral("&pageSize=") + QString::number(pageSize);
    request.headers = {authHeader(token)};
    send(std::move(request),
         reader<EntriesPage>(std::move(done), [](const HttpResponse& r) -> Result<EntriesPage> {
             const QJsonObject body = r.body.toObject();
             const QJsonValue results = body.value(QStringLiteral("results"));
             if (!results.isArray())
                 return missingOrMistyped(QStringLiteral("results"), QStringLiteral("entry page"),
                                          QStringLiteral("an array"), results);
             const QJsonValue pagination = body.value(QStringLiteral("pagination"));
             const QJsonValue totalPages =
                 pagination.toObject().value(QStringLiteral("totalPages"));
             if (!isInteger(totalPages))
                 return missingOrMistyped(QStringLiteral("pagination.totalPages"),
                                          QStringLiteral("entry page"),
                                          QStringLiteral("an integer"), totalPages);
             return EntriesPage{results.toArray(), totalPages.toInteger(), entryCount(pagination)};
         }));
}

QString BackendApi::searchUrl(qint64 userId, const QString& keyword, int page, int pageSize) const {
    return m_baseUrl + QStringLiteral("/api/notebooks/users/") + QString::number(userId) +
           QStringLiteral("/search/") + encodeUriComponent(keyword) + QStringLiteral("?page=") +
           QString::number(page) + QStringLiteral("&pageSize=") + QString::number(pageSize);
}

void BackendApi::search(const QString& token, qint64 userId, const QString& keyword, int page,
                        int pageSize, Callback<SearchPage> done) {
    HttpRequest request;
    request.method = "GET";
    request.url = searchUrl(userId, keyword, page, pageSize);
    request.headers = {authHeader(token)};
    send(std::move(request),
         reader<SearchPage>(std::move(done), [](const HttpResponse& r) -> Result<SearchPage> {
             const QJsonObject body = r.body.toObject();
             const QJsonValue results = body.value(QStringLiteral("results"));
             if (!r.body.isObject() || results.isUndefined() || results.isNull())
                 return SearchPage{};
             if (!results.isArray())
                 return missingOrMistyped(QStringLiteral("results"),
                                          QStringLiteral("search answer"),
                                          QStringLiteral("an array"), results);
             SearchPage page;
             page.results = results.toArray();
             page.hasPagination = body.value(QStringLiteral("pagination")).isObject();
             page.total = entryCount(body.value(QStringLiteral("pagination")));
             const QJsonObject pagination = body.value(QStringLiteral("pagination")).toObject();
             for (auto [name, target] :
                  {std::pair{QStringLiteral("page"), &page.page},
                   std::pair{QStringLiteral("totalPages"), &page.totalPages}}) {
                 const QJsonValue v = pagination.value(name);
                 if (v.isUndefined() || v.isNull())
                     continue;
                 if (!isInteger(v))
                     return missingOrMistyped(QStringLiteral("pagination.") + name,
                                              QStringLiteral("search answer"),
                                              QStringLiteral("an integer"), v);
                 *target = v.toInteger();
             }
             return page;
         }));
}

namespace {

Result<ChatAnswer> readChatAnswer(const QJsonValue& reply, const QString& model) {
    const QJsonObject body = reply.toObject();
    const QJsonValue success = body.value(QStringLiteral("success"));
    if (!success.isBool())
        return missingOrMistyped(QStringLiteral("success"), QStringLiteral("chat answer"),
                                 QStringLiteral("a boolean"), success);
    if (!success.toBool())
        return RequestError::other(QStringLiteral("API response indicated failure for model: ") +
                                   model);
    const QJsonValue response = body.value(QStringLiteral("response"));
    if (!response.isString())
        return missingOrMistyped(QStringLiteral("response"), QStringLiteral("chat answer"),
                                 QStringLiteral("a string"), response);
    const QJsonValue usage = body.value(QStringLiteral("usage"));
    return ChatAnswer{response.toString(), usage.isObject() ? usage : QJsonValue(QJsonValue::Null)};
}

const QByteArray eventStreamType = "text/event-stream";

// Turns the events of one streamed chat answer into pieces and one outcome.
class ChatStreamReader {
public:
    ChatStreamReader(QString model, std::function<void(const QString&)> onDelta)
        : m_model(std::move(model))
        , m_onDelta(std::move(onDelta)) {}

    // The outcome once the stream has given one (done or error, or a malformed event).
    const std::optional<Result<ChatAnswer>>& outcome() const { return m_outcome; }

    void feed(const QByteArray& piece) {
        for (const quillora::sse::Event& event : m_parser.feed(piece)) {
            if (m_outcome)
                return; // nothing counts after the end
            read(event);
        }
        if (!m_outcome && m_parser.overflowed())
            fail(QStringLiteral("The answer stream sent an event too large to read."));
    }

private:
    void read(const quillora::sse::Event& event) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(event.data, &parseError);
        const QJsonObject data = doc.object();
        if (event.type == "delta") {
            const QJsonValue text = data.value(QStringLiteral("text"));
            if (!doc.isObject() || !text.isString())
                return fail(QStringLiteral("The answer stream sent a malformed piece."));
            if (m_onDelta)
                m_onDelta(text.toString());
        } else if (event.type == "done") {
            if (!doc.isObject())
                return fail(QStringLiteral("The answer stream ended with a malformed answer."));
            m_outcome = readChatAnswer(data, m_model);
        } else if (event.type == "error") {
            RequestError error = RequestError::other(
                QStringLiteral("API response indicated failure for model: ") + m_model);
            error.body =
                doc.isObject() ? QJsonValue(data) : QJsonValue(QString::fromUtf8(event.data));
            m_outcome = error;
        }
        // Other event types are for later versions of the stream: skipped.
    }

    void fail(const QString& message) { m_outcome = RequestError::other(message); }

    QString m_model;
    std::function<void(const QString&)> m_onDelta;
    quillora::sse::Parser m_parser;
    std::optional<Result<ChatAnswer>> m_outcome;
};

} // namespace

HttpRequest BackendApi::chatRequest(const QString& token, const QString& endpointPath,
                                    const QList<ChatMessage>& messages,
                                    const QString& model) const {
    QList<OrderedJson> list;
    list.reserve(messages.size());
    for (const ChatMessage& m : messages)
        list.append(OrderedJson::object({{"role", m.role}, {"content", m.content}}));
    HttpRequest request;
    request.method = "POST";
    request.url = m_baseUrl + endpointPath;
    request.headers = {jsonContentType(), authHeader(token)};
    request.body = OrderedJson::object({{"messages", OrderedJson::array(std::move(list))},
                                        {"model", model},
                                        {"save_to_notebook", false}})
                       .toJson();
    request.sendTimeout = m_chatSendTimeout;
    request.receiveTimeout = m_chatReceiveTimeout;
    return request;
}

void BackendApi::chat(const QString& token, const QString& endpointPath,
                      const QList<ChatMessage>& messages, const QString& model,
                      Callback<ChatAnswer> done) {
    send(chatRequest(token, endpointPath, messages, model),
         reader<ChatAnswer>(std::move(done), [model](const HttpResponse& r) {
             return readChatAnswer(r.body, model);
         }));
}

HttpClient::RequestId BackendApi::chatStream(const QString& token, const QString& endpointPath,
                                             const QList<ChatMessage>& messages,
                                             const QString& model,
                                             std::function<void(const QString&)> onDelta,
                                             Callback<ChatAnswer> done) {
    if (!m_http)
        return 0;
    HttpRequest request = chatRequest(token, endpointPath, messages, model);
    request.headers.append({"Accept", eventStreamType});
    request.streamContentType = eventStreamType;
    auto stream = std::make_shared<ChatStreamReader>(model, std::move(onDelta));
    auto finished = std::make_shared<bool>(false);
    auto end = std::make_shared<Callback<ChatAnswer>>(std::move(done));
    QPointer<HttpClient> http = m_http;
    auto id = std::make_shared<HttpClient::RequestId>(0);
    request.onBodyPiece = [stream, finished, end, http, id](const QByteArray& piece) {
        stream->feed(piece);
        if (!stream->outcome() || *finished)
            return;
        // The stream has said how it ends: answer now, and close the connection.
        *finished = true;
        if (http)
            http->abort(*id);
        (*end)(*stream->outcome());
    };
    *id = m_http->send(std::move(request), [stream, finished, end,
                                            model](Result<HttpResponse> result) {
        if (*finished)
            return;
        *finished = true;
        if (!result.ok())
            return (*end)(result.error());
        const HttpResponse& response = result.value();
        if (mediaType(response.header("Content-Type")) != eventStreamType)
            return (*end)(readChatAnswer(response.body, model)); // a plain JSON reply
        if (stream->outcome())
            return (*end)(*stream->outcome());
        RequestError error;
        error.kind = RequestError::Kind::ConnectionError;
        error.message = QStringLiteral("The answer stream ended before the answer was complete.");
        (*end)(error);
    });
    return *id;
}
