// The requests of the conversations our server keeps (declared with the others in
// backend_api.h).
#include "services/backend_api.h"

#include "services/json_writer.h"
#include "services/uri_component.h"

namespace {

// Every path in these requests starts here; ids, sub-resources and queries are appended with their
// own leading '/' or '?', so this must stay without a trailing slash.
const QString conversationsPath = QStringLiteral("/api/conversations");

// Adapts a body reader to the plain HTTP callback. A request that failed passes its RequestError
// on unchanged and `read` is not run; otherwise `read` gets the body alone, and its Result, value
// or failure, goes to `done`. Either way `done` is called once per answer. The status code is not
// looked at here.
template <typename T, typename Read>
HttpClient::Callback reader(BackendApi::Callback<T> done, Read read) {
    return [done = std::move(done), read = std::move(read)](Result<HttpResponse> result) {
        if (!result.ok())
            return done(result.error());
        done(read(result.value().body));
    };
}

// The numbers are written as given, with no range check: pageQuery(2, 20) gives
// "?page=2&pageSize=20". The text brings its own '?', so it has to be the last part of a path that
// has no query yet.
QString pageQuery(int page, int pageSize) {
    return QStringLiteral("?page=") + QString::number(page) + QStringLiteral("&pageSize=") +
           QString::number(pageSize);
}

// Order and duplicates are kept. An empty list becomes [], which is still sent as a member.
OrderedJson modelList(const QStringList& models) {
    QList<OrderedJson> list;
    list.reserve(models.size());
    for (const QString& model : models)
        list.append(model);
    return OrderedJson::array(std::move(list));
}

// Writes `role` before `content` for each message, in list order. The `images` of a message are
// not written, so the body of a turn carries text only.
OrderedJson messageList(const QList<ChatMessage>& messages) {
    QList<OrderedJson> list;
    list.reserve(messages.size());
    for (const ChatMessage& m : messages)
        list.append(OrderedJson::object({{"role", m.role}, {"content", m.content}}));
    return OrderedJson::array(std::move(list));
}

} // namespace

// These requests need no user id, so withLogin is told false, gets an empty `noUser`, and the id
// it hands over is ignored. The request is put together inside the lambda because the token is
// known only then, possibly after this call has returned; hence the captures by value. m_baseUrl
// is read at that moment too, so a base URL set during the wait is the one used.
void BackendApi::sendWithToken(const QByteArray& method, const QString& path,
                               std::optional<QByteArray> body, HttpClient::Callback done,
                               std::optional<LoginExpiry> expiry) {
    withLogin(false,
              [this, method, path, body = std::move(body), done = std::move(done),
               expiry](const QString& token, qint64) {
                  HttpRequest request;
                  request.method = method;
                  request.url = m_baseUrl + path;
                  // Decided by whether a body was given, not by its length: the GET and DELETE
                  // calls pass nullopt and go without the header.
                  if (body)
                      request.headers.append(
                          std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
                  request.headers.append(
                      std::pair<QByteArray, QByteArray>("x-auth-token", token.toUtf8()));
                  request.body = body;
                  send(std::move(request), done, expiry);
              },
              {});
}

void BackendApi::listConversations(int page, int pageSize, Callback<ConversationListPage> done,
                                   std::optional<LoginExpiry> expiry) {
    // The first page of 20 goes to "/api/conversations?page=1&pageSize=20".
    sendWithToken("GET", conversationsPath + pageQuery(page, pageSize), std::nullopt,
                  reader<ConversationListPage>(std::move(done), readConversationListPage),
                  std::move(expiry));
}

void BackendApi::createConversation(const QString& mode, const QStringList& models,
                                    Callback<Conversation> done,
                                    std::optional<LoginExpiry> expiry) {
    sendWithToken("POST", conversationsPath,
                  OrderedJson::object({{"mode", mode}, {"models", modelList(models)}}).toJson(),
                  reader<Conversation>(std::move(done), readConversation), std::move(expiry));
}

void BackendApi::fetchConversation(qint64 id, Callback<Conversation> done,
                                   std::optional<LoginExpiry> expiry) {
    // The reader takes the turns only if the answer has a `turns` member, so the same one serves
    // the requests that create or change a conversation.
    sendWithToken("GET", conversationsPath + u'/' + QString::number(id), std::nullopt,
                  reader<Conversation>(std::move(done), readConversation), std::move(expiry));
}

void BackendApi::updateConversation(qint64 id, const ConversationChange& change,
                                    Callback<Conversation> done,
                                    std::optional<LoginExpiry> expiry) {
    // An unset member is left out, while one set to an empty value is sent: a change with only the
    // title "Plan" gives {"title":"Plan"}, and `models` set to an empty list gives "models":[].
    // With nothing set the request still goes out, with the body {}.
    QList<OrderedJson::Member> members;
    if (change.title)
        members.append({QStringLiteral("title"), *change.title});
    if (change.mode)
        members.append({QStringLiteral("mode"), *change.mode});
    if (change.models)
        members.append({QStringLiteral("models"), modelList(*change.models)});
    sendWithToken("PATCH", conversationsPath + u'/' + QString::number(id),
                  OrderedJson::object(std::move(members)).toJson(),
                  reader<Conversation>(std::move(done), readConversation), std::move(expiry));
}

void BackendApi::deleteConversation(qint64 id, Callback<HttpResponse> done,
                                    std::optional<LoginExpiry> expiry) {
    // No reader is put in between, so the caller gets the HttpResponse itself and judges its
    // status.
    sendWithToken("DELETE", conversationsPath + u'/' + QString::number(id), std::nullopt,
                  std::move(done), std::move(expiry));
}

// Has to be answered before the chat requests it belongs to are sent, since the id of the returned
// turn is what ChatRecording::turnId needs.
void BackendApi::createTurn(qint64 conversationId, const QString& prompt,
                            const QList<ChatMessage>& messages, Callback<StoredTurn> done,
                            std::optional<LoginExpiry> expiry) {
    sendWithToken(
        "POST",
        conversationsPath + u'/' + QString::number(conversationId) + QStringLiteral("/turns"),
        OrderedJson::object({{"prompt", prompt}, {"messages", messageList(messages)}}).toJson(),
        reader<StoredTurn>(std::move(done), readStoredTurn), std::move(expiry));
}

void BackendApi::markAnswerCarried(qint64 conversationId, qint64 answerId,
                                   Callback<HttpResponse> done) {
    // For conversation 7 and answer 12 the path is "/api/conversations/7/answers/12". Without a
    // LoginExpiry a 401 reaches `done` like any other failure and the credentials are not told.
    sendWithToken("PATCH",
                  conversationsPath + u'/' + QString::number(conversationId) +
                      QStringLiteral("/answers/") + QString::number(answerId),
                  OrderedJson::object({{"carried", true}}).toJson(), std::move(done), std::nullopt);
}

void BackendApi::markAnswerBest(qint64 conversationId, qint64 answerId, bool best,
                                Callback<HttpResponse> done) {
    // `best` is written for false as well, since that is how the mark is taken away; leaving it
    // out would send an empty change.
    sendWithToken("PATCH",
                  conversationsPath + u'/' + QString::number(conversationId) +
                      QStringLiteral("/answers/") + QString::number(answerId),
                  OrderedJson::object({{"best", best}}).toJson(), std::move(done), std::nullopt);
}

void BackendApi::conversationStats(Callback<QList<ModelStat>> done,
                                   std::optional<LoginExpiry> expiry) {
    sendWithToken("GET", conversationsPath + QStringLiteral("/stats"), std::nullopt,
                  reader<QList<ModelStat>>(std::move(done), readModelStats), std::move(expiry));
}

void BackendApi::searchConversations(const QString& keyword, int page, int pageSize,
                                     Callback<ConversationHitPage> done,
                                     std::optional<LoginExpiry> expiry) {
    // Only the keyword is encoded, before the query is added: "a/b?" becomes "a%2Fb%3F" and stays
    // one path segment, while the '?' and '&' of the query keep their meaning.
    sendWithToken("GET",
                  conversationsPath + QStringLiteral("/search/") + encodeUriComponent(keyword) +
                      pageQuery(page, pageSize),
                  std::nullopt,
                  reader<ConversationHitPage>(std::move(done), readConversationHitPage),
                  std::move(expiry));
}
