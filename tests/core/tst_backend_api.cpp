// The ten backend requests as the scripted server receives them (method, URL, headers,
// body member order), the login they are sent with, and the typed readers of their answers.
#include "scripted_server.h"
#include "services/backend_api.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;

namespace {

template <typename T> struct Outcome { std::optional<Result<T>> result; };

template <typename T> std::shared_ptr<Outcome<T>> outcome() {
    return std::make_shared<Outcome<T>>();
}
template <typename T> BackendApi::Callback<T> into(std::shared_ptr<Outcome<T>> o) {
    return [o](Result<T> r) { o->result = std::move(r); };
}
template <typename T> bool wait(const std::shared_ptr<Outcome<T>>& o) {
    return QTest::qWaitFor([&] { return o->result.has_value(); }, 10000);
}

const QList<QByteArray> postNoToken{"host", "content-type", "connection", "content-length"};
const QList<QByteArray> postWithToken{"host", "content-type", "x-auth-token", "connection",
                                      "content-length"};
const QList<QByteArray> withToken{"host", "x-auth-token", "connection"};

// A login as each test wants it: any token, any user id, ready at once unless told otherwise.
class ScriptedLogin : public Credentials {
public:
    QString tokenValue = QStringLiteral("T");
    UserIdResult user{true, 42, {}};
    bool ready = true;
    QList<LoginExpiry> expired;

    void whenReady(QObject* context, std::function<void()> next) override {
        if (ready)
            return next();
        waiting.append({context, std::move(next)});
    }
    QString token() const override { return tokenValue; }
    UserIdResult userId() const override { return user; }
    void reportExpiredLogin(const LoginExpiry& expiry) override { expired.append(expiry); }

    // The login has been loaded: what waited for it runs (unless its context has gone).
    void load() {
        ready = true;
        for (auto& [context, next] : std::exchange(waiting, {}))
            if (context)
                next();
    }

private:
    QList<std::pair<QPointer<QObject>, std::function<void()>>> waiting;
};

} // namespace

class BackendApiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<BackendApi> api;
    ScriptedLogin login;

private slots:
    void init() {
        login = ScriptedLogin();
        server = std::make_unique<ScriptedServer>();
        http = std::make_unique<HttpClient>();
        api = std::make_unique<BackendApi>(http.get(), server->baseUrl(), &login);
    }
    void cleanup() {
        api.reset();
        http.reset();
        server.reset();
    }

    void theTenRequestsOnTheWire() {
        struct Case {
            const char* name;
            std::function<void()> send;
            QByteArray method;
            QByteArray target;
            QList<QByteArray> headers;
            QByteArray body;
        };
        auto ignore = [](auto) {};
        const QList<ChatMessage> messages{{"system", "You are a helpful assistant."},
                                          {"user", "Hi there"}};
        const QList<Case> cases{
            {"login", [&] { api->login(" A@b.c ", "pw", ignore); }, "POST", "/api/auth/login",
             postNoToken, R"({"email":" A@b.c ","password":"pw"})"},
            {"register", [&] { api->registerUser("a@b.c", "", ignore); }, "POST",
             "/api/auth/register", postNoToken,
             R"({"username":"a@b.c","email":"a@b.c","password":""})"},
            {"notebook list", [&] { api->listNotebooks(ignore); }, "GET", "/api/notebooks/42",
             withToken, ""},
            {"create notebook", [&] { api->createNotebook(" My book ", ignore); }, "POST",
             "/api/notebooks/create", postWithToken, R"({"user_id":42,"name":" My book "})"},
            {"delete notebook", [&] { api->deleteNotebook(7, ignore); }, "DELETE",
             "/api/notebooks/7", withToken, ""},
            {"add entry",
             [&] {
                 api->addEntry(QJsonValue(7), QJsonValue("deepseek-chat"), QJsonValue("p"),
                               QJsonValue("**a**"), QJsonValue(qint64(1745204760123)), ignore);
             },
             "POST", "/api/notebooks/entry/add", postWithToken,
             R"({"notebook_id":7,"api_name":"deepseek-chat","prompt":"p","answer":"**a**",)"
             R"("timestampmillisasid":1745204760123})"},
            {"add entry from a record without timestampmillisasid",
             [&] {
                 const QJsonObject record{{"timestamp", "2025-04-21T03:06:00.123"},
                                          {"usage", QJsonValue::Null},
                                          {"answer", "a"},
                                          {"prompt", "p"},
                                          {"id", 5},
                                          {"api_name", "qwen-max"}};
                 api->addEntry(QJsonValue(3), record, ignore);
             },
             "POST", "/api/notebooks/entry/add", postWithToken,
             R"({"notebook_id":3,"api_name":"qwen-max","prompt":"p","answer":"a",)"
             R"("timestampmillisasid":null})"},
            {"delete entry (integer id)", [&] { api->deleteEntry(QJsonValue(15), ignore); },
             "DELETE", "/api/notebooks/entry/15", withToken, ""},
            {"delete entry (string id)", [&] { api->deleteEntry(QJsonValue("e-15"), ignore); },
             "DELETE", "/api/notebooks/entry/e-15", withToken, ""},
            {"entries page", [&] { api->entriesPage(7, 2, 6, ignore); }, "GET",
             "/api/notebooks/entries/7?page=2&pageSize=6", withToken, ""},
            {"search", [&] { api->search("a b/中", 1, 6, ignore); }, "GET",
             "/api/notebooks/users/42/search/a%20b%2F%E4%B8%AD?page=1&pageSize=6", withToken, ""},
            {"chat", [&] { api->chat("/api/ai/doubao/chat", messages, "doubao-pro", ignore); },
             "POST", "/api/ai/doubao/chat", postWithToken,
             R"({"messages":[{"role":"system","content":"You are a helpful assistant."},)"
             R"({"role":"user","content":"Hi there"}],"model":"doubao-pro",)"
             R"("save_to_notebook":false})"},
        };
        for (int i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            c.send();
            QVERIFY2(server->waitForRequests(i + 1), c.name);
            const RecordedRequest& r = server->requests().at(i);
            QVERIFY2(r.method == c.method, c.name);
            QVERIFY2(r.target() == c.target, c.name + QByteArray(": ") + r.target());
            QVERIFY2(r.headerNames() == c.headers,
                     c.name + QByteArray(": ") + r.headerNames().join(','));
            QVERIFY2(r.body == c.body, c.name + QByteArray(": ") + r.body);
            if (c.headers.contains("content-type"))
                QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
            if (c.headers.contains("x-auth-token"))
                QCOMPARE(r.header("x-auth-token"), QByteArray("T"));
        }
    }

    void emptyTokenIsSentAsAnEmptyHeader() {
        server->on("GET", "/api/notebooks/entries/1")
            .reply(200, R"({"results":[],"pagination":{"totalPages":0}})");
        login.tokenValue = QString();
        auto o = outcome<EntriesPage>();
        api->entriesPage(1, 1, 6, into(o));
        QVERIFY(wait(o));
        QVERIFY(o->result->ok());
        QVERIFY(server->requests().at(0).hasHeader("x-auth-token"));
        QCOMPARE(server->requests().at(0).header("x-auth-token"), QByteArray());
    }

    void unusableEntryIdFailsBeforeSending() {
        auto o = outcome<HttpResponse>();
        api->deleteEntry(QJsonValue(QJsonValue::Null), into(o));
        QVERIFY(!o->result);
        QVERIFY(wait(o));
        QCOMPARE(o->result->error().kind, RequestError::Kind::Other);
        QCOMPARE(server->requestCount(), 0);
    }

    void loginAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("token"); // null: no token
        QTest::addColumn<QString>("error");
        QTest::newRow("200 with a token")
            << 200 << QByteArray(R"({"token":"a.b.c"})") << true << "a.b.c" << QString();
        QTest::newRow("201 with a token does nothing")
            << 201 << QByteArray(R"({"token":"a.b.c"})") << true << QString() << QString();
        QTest::newRow("200 without a token")
            << 200 << QByteArray(R"({"user":1})") << false << QString()
            << "Exception: The member \"token\" of the login answer is missing.";
        QTest::newRow("200 with a numeric token")
            << 200 << QByteArray(R"({"token":12})") << false << QString()
            << "Exception: The member \"token\" of the login answer is not a string (it is an "
               "integer).";
        QTest::newRow("401") << 401 << QByteArray(R"({"error":"Invalid credentials"})") << false
                             << QString()
                             << "Bad response: The server answered with status 401 (Unauthorized).";
    }
    void loginAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, token);
        QFETCH(QString, error);
        server->on("POST", "/api/auth/login").reply(status, body);
        auto o = outcome<LoginAnswer>();
        api->login("a", "b", into(o));
        QVERIFY(wait(o));
        QCOMPARE(o->result->ok(), ok);
        if (ok) {
            QCOMPARE(o->result->value().statusCode, status);
            QCOMPARE(o->result->value().token.has_value(), !token.isNull());
            QCOMPARE(o->result->value().token.value_or(QString()), token);
        } else {
            QCOMPARE(o->result->error().text(), error);
        }
    }

    void notebookListMustBeAnArray() {
        login.user.id = 5;
        server->on("GET", "/api/notebooks/5").reply(200, R"([{"id":1,"name":"n"}])");
        auto o = outcome<QJsonArray>();
        api->listNotebooks(into(o));
        QVERIFY(wait(o));
        QCOMPARE(o->result->value().size(), 1);

        server->on("GET", "/api/notebooks/5").reply(200, R"({"notebooks":[]})");
        o = outcome<QJsonArray>();
        api->listNotebooks(into(o));
        QVERIFY(wait(o));
        QVERIFY(!o->result->ok());
        QCOMPARE(o->result->error().kind, RequestError::Kind::Other);

        server->on("GET", "/api/notebooks/5").reply(401, R"({"error":"expired"})");
        o = outcome<QJsonArray>();
        api->listNotebooks(into(o));
        QVERIFY(wait(o));
        QVERIFY(o->result->error().isStatus(401));
    }

    void notebookDeletionKeepsTheReasonPhrase() {
        server->on("DELETE", "/api/notebooks/3").reply(202).reason("Deletion Scheduled");
        auto o = outcome<HttpResponse>();
        api->deleteNotebook(3, into(o));
        QVERIFY(wait(o));
        QCOMPARE(o->result->value().statusCode, 202);
        QCOMPARE(o->result->value().reasonPhrase, QStringLiteral("Deletion Scheduled"));

        server->on("DELETE", "/api/notebooks/3").reply(404, R"({"error":"Notebook not found"})");
        o = outcome<HttpResponse>();
        api->deleteNotebook(3, into(o));
        QVERIFY(wait(o));
        QVERIFY(o->result->error().isStatus(404));
        QCOMPARE(o->result->error().bodyErrorMember(), QStringLiteral("Notebook not found"));
    }

    void entriesPages_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("results");
        QTest::addColumn<qint64>("totalPages");
        QTest::newRow("page")
            << QByteArray(
                   R"({"results":[{"id":1},{"id":2}],"pagination":{"page":1,"totalPages":5}})")
            << true << 2 << qint64(5);
        QTest::newRow("no entries, zero pages")
            << QByteArray(R"({"results":[],"pagination":{"totalPages":0}})") << true << 0
            << qint64(0);
        QTest::newRow("results not an array")
            << QByteArray(R"({"results":{},"pagination":{"totalPages":1}})") << false << 0
            << qint64(0);
        QTest::newRow("totalPages missing")
            << QByteArray(R"({"results":[]})") << false << 0 << qint64(0);
        QTest::newRow("totalPages text")
            << QByteArray(R"({"results":[],"pagination":{"totalPages":"2"}})") << false << 0
            << qint64(0);
    }
    void entriesPages() {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(int, results);
        QFETCH(qint64, totalPages);
        server->on("GET", "/api/notebooks/entries/7").reply(200, body);
        auto o = outcome<EntriesPage>();
        api->entriesPage(7, 1, 6, into(o));
        QVERIFY(wait(o));
        QCOMPARE(o->result->ok(), ok);
        if (ok) {
            QCOMPARE(o->result->value().results.size(), results);
            QCOMPARE(o->result->value().totalPages, totalPages);
        } else {
            QCOMPARE(o->result->error().kind, RequestError::Kind::Other);
        }
    }

    void searchPages_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("results");
        QTest::addColumn<qint64>("page");
        QTest::addColumn<qint64>("totalPages");
        QTest::newRow("page 2 of 3")
            << QByteArray(R"({"results":[{"id":1}],"pagination":{"page":2,"totalPages":3}})")
            << true << 1 << qint64(2) << qint64(3);
        QTest::newRow("no pagination: page 1 of 1")
            << QByteArray(R"({"results":[{"id":1}]})") << true << 1 << qint64(1) << qint64(1);
        QTest::newRow("null pagination members")
            << QByteArray(R"({"results":[],"pagination":{"page":null,"totalPages":null}})") << true
            << 0 << qint64(1) << qint64(1);
        QTest::newRow("null body") << QByteArray("null") << true << 0 << qint64(1) << qint64(1);
        QTest::newRow("no results") << QByteArray(R"({"pagination":{"page":4,"totalPages":9}})")
                                    << true << 0 << qint64(1) << qint64(1);
        QTest::newRow("null results")
            << QByteArray(R"({"results":null})") << true << 0 << qint64(1) << qint64(1);
        QTest::newRow("results not an array")
            << QByteArray(R"({"results":"x"})") << false << 0 << qint64(0) << qint64(0);
        QTest::newRow("page not an integer")
            << QByteArray(R"({"results":[],"pagination":{"page":"2"}})") << false << 0 << qint64(0)
            << qint64(0);
    }
    void searchPages() {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(int, results);
        QFETCH(qint64, page);
        QFETCH(qint64, totalPages);
        server->on("GET", "/api/notebooks/users/1/search/k").reply(200, body);
        login.user.id = 1;
        auto o = outcome<SearchPage>();
        api->search("k", 2, 6, into(o));
        QVERIFY(wait(o));
        QCOMPARE(o->result->ok(), ok);
        if (ok) {
            QCOMPARE(o->result->value().results.size(), results);
            QCOMPARE(o->result->value().page, page);
            QCOMPARE(o->result->value().totalPages, totalPages);
        }
    }

    void chatAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: success
        QTest::addColumn<QJsonValue>("usage");
        const QJsonObject usage{
            {"prompt_tokens", 3}, {"completion_tokens", 4}, {"total_tokens", 7}};
        QTest::newRow("success with usage")
            << 200
            << QByteArray(R"({"success":true,"response":"**hi**","usage":{"prompt_tokens":3,)"
                          R"("completion_tokens":4,"total_tokens":7}})")
            << QString() << QJsonValue(usage);
        QTest::newRow("success without usage")
            << 201 << QByteArray(R"({"success":true,"response":"x"})") << QString()
            << QJsonValue(QJsonValue::Null);
        QTest::newRow("success false")
            << 200 << QByteArray(R"({"success":false,"error":"quota"})")
            << "Exception: API response indicated failure for model: glm-4" << QJsonValue();
        QTest::newRow("success missing")
            << 200 << QByteArray(R"({"response":"x"})")
            << "Exception: The member \"success\" of the chat answer is missing." << QJsonValue();
        QTest::newRow("success as text")
            << 200 << QByteArray(R"({"success":"true","response":"x"})")
            << "Exception: The member \"success\" of the chat answer is not a boolean (it is a "
               "string)."
            << QJsonValue();
        QTest::newRow("response missing")
            << 200 << QByteArray(R"({"success":true})")
            << "Exception: The member \"response\" of the chat answer is missing." << QJsonValue();
        QTest::newRow("500") << 500 << QByteArray(R"({"success":false,"error":"upstream"})")
                             << "Bad response: The server answered with status 500 (Internal "
                                "Server Error)."
                             << QJsonValue();
    }
    void chatAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QJsonValue, usage);
        server->on("POST", "/api/ai/glm/chat").reply(status, body);
        auto o = outcome<ChatAnswer>();
        api->chat("/api/ai/glm/chat", {{"user", "q"}}, "glm-4", into(o));
        QVERIFY(wait(o));
        QCOMPARE(o->result->ok(), error.isEmpty());
        if (error.isEmpty())
            QCOMPARE(o->result->value().usage, usage);
        else
            QCOMPARE(o->result->error().text(), error);
    }

    void chatTimeoutsAreInjectable() {
        AppConfig config = AppConfig::compiledIn();
        config.backendBaseUrl = server->baseUrl();
        config.chatReceiveTimeout = 100ms;
        BackendApi configured(http.get(), config, &login);
        server->on("POST", "/api/ai/qwen/chat").hold();
        auto o = outcome<ChatAnswer>();
        configured.chat("/api/ai/qwen/chat", {{"user", "q"}}, "qwen-max", into(o));
        QVERIFY(wait(o));
        QCOMPARE(o->result->error().kind, RequestError::Kind::ReceiveTimeout);

        // Other requests have no time-out: a held list request is still waiting.
        server->on("GET", "/api/notebooks/1").hold();
        login.user.id = 1;
        auto list = outcome<QJsonArray>();
        configured.listNotebooks(into(list));
        QVERIFY(server->waitForRequests(2));
        auto chat = outcome<ChatAnswer>();
        configured.chat("/api/ai/qwen/chat", {{"user", "q"}}, "qwen-max", into(chat));
        QVERIFY(wait(chat)); // a chat time-out later, the list request is still open
        QVERIFY(!list->result);
    }

    void thirteenChatsAreReceivedBeforeAnyIsAnswered() {
        server->on("POST", "/api/ai/deepseek/chat")
            .reply(200, R"({"success":true,"response":"r"})")
            .hold();
        QList<std::shared_ptr<Outcome<ChatAnswer>>> outcomes;
        for (int i = 0; i < 13; ++i) {
            outcomes.append(outcome<ChatAnswer>());
            api->chat("/api/ai/deepseek/chat", {{"user", "q"}}, QStringLiteral("m%1").arg(i),
                      into(outcomes.last()));
        }
        QVERIFY(server->waitForRequests(13));
        for (const auto& o : outcomes)
            QVERIFY(!o->result);
        server->releaseHeld();
        for (const auto& o : outcomes) {
            QVERIFY(wait(o));
            QVERIFY(o->result->ok());
        }
    }

    void repliesAfterTheClientIsGoneAreDropped() {
        server->on("GET", "/api/notebooks/1").reply(200, "[]").hold();
        login.user.id = 1;
        bool called = false;
        api->listNotebooks([&called](Result<QJsonArray>) { called = true; });
        QVERIFY(server->waitForRequests(1));
        http.reset(); // the screen state and its client are gone
        api->listNotebooks([&called](Result<QJsonArray>) { called = true; });
        server->releaseHeld();
        // A marker through a new client: the released answer has been written before it.
        HttpClient other;
        BackendApi otherApi(&other, server->baseUrl());
        server->on("POST", "/api/auth/register").reply(201);
        auto marker = outcome<HttpResponse>();
        otherApi.registerUser("m", "m", into(marker));
        QVERIFY(wait(marker));
        QVERIFY(!called);
        QCOMPARE(server->requests("GET", "/api/notebooks/1").size(), 1);
    }

    void withoutAUserIdNothingNamingTheUserIsSent_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("ownReport"); // the caller reports it in its own words
        for (const char* request : {"notebook list", "create notebook", "search"}) {
            QTest::addRow("%s, as a failure", request) << QString(request) << false;
            if (QByteArray(request) != "notebook list")
                QTest::addRow("%s, to the caller's report", request) << QString(request) << true;
        }
    }
    void withoutAUserIdNothingNamingTheUserIsSent() {
        QFETCH(QString, request);
        QFETCH(bool, ownReport);
        login.user = {false, 0, QStringLiteral("Invalid token")};
        std::optional<QString> failure;
        std::optional<QString> reported;
        auto failed = [&failure](auto result) { failure = result.error().text(); };
        BackendApi::NoUser report;
        if (ownReport)
            report = [&reported](const QString& reason) { reported = reason; };
        if (request == "notebook list")
            api->listNotebooks(failed);
        else if (request == "create notebook")
            api->createNotebook("n", failed, report);
        else
            api->search("k", 1, 6, failed, report);
        QVERIFY(!failure && !reported); // never inside the call
        QVERIFY(QTest::qWaitFor([&] { return failure || reported; }));
        if (ownReport) {
            QCOMPARE(reported.value_or(QString()), QStringLiteral("Invalid token"));
            QVERIFY(!failure);
        } else {
            QCOMPARE(failure.value_or(QString()), QStringLiteral("Exception: Invalid token"));
        }
        QTest::qWait(20);
        QCOMPARE(server->requestCount(), 0);
    }

    void a401WithAnExpiryEndsTheLoginAfterTheCallerHeard_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("withExpiry");
        QTest::addColumn<bool>("ends");
        QTest::newRow("401 with an expiry") << 401 << true << true;
        QTest::newRow("401 without") << 401 << false << false;
        QTest::newRow("404 with an expiry") << 404 << true << false;
        QTest::newRow("200 with an expiry") << 200 << true << false;
    }
    void a401WithAnExpiryEndsTheLoginAfterTheCallerHeard() {
        QFETCH(int, status);
        QFETCH(bool, withExpiry);
        QFETCH(bool, ends);
        server->on("DELETE", "/api/notebooks/3").reply(status, R"({"error":"x"})");
        QObject screen;
        std::optional<LoginExpiry> expiry;
        if (withExpiry)
            expiry = LoginExpiry{.screen = &screen, .redBackground = true};
        auto o = outcome<HttpResponse>();
        qsizetype reportsWhenHeard = -1;
        api->deleteNotebook(
            3,
            [&](Result<HttpResponse> r) {
                reportsWhenHeard = login.expired.size();
                o->result = std::move(r);
            },
            expiry);
        QVERIFY(wait(o));
        QCOMPARE(o->result->ok(), status == 200);
        QCOMPARE(reportsWhenHeard, 0);
        QCOMPARE(login.expired.size(), ends ? 1 : 0);
        if (ends) {
            QCOMPARE(login.expired.first().screen.data(), &screen);
            QVERIFY(login.expired.first().redBackground);
            QVERIFY(isExpiredLogin(o->result->error()));
        }
    }

    void requestsGoOutInTheCallOnceTheLoginIsLoaded() {
        server->on("DELETE", "/api/notebooks/3").reply(200);
        auto ignore = [](auto) {};
        // Loaded: handed to the client inside the call.
        api->deleteNotebook(3, ignore);
        QCOMPARE(http->pendingCount(), 1);
        QVERIFY(QTest::qWaitFor([&] { return http->pendingCount() == 0; }));

        // Not loaded yet: held until it is, then sent with the login as it is by then.
        login.ready = false;
        api->deleteNotebook(3, ignore);
        api->chat("/api/ai/glm/chat", {{"user", "q"}}, "glm-4", ignore);
        QTest::qWait(20);
        QCOMPARE(server->requestCount(), 1);
        login.tokenValue = QStringLiteral("loaded");
        login.load();
        QCOMPARE(http->pendingCount(), 2);
        QVERIFY(server->waitForRequests(3));
        QCOMPARE(server->requests().at(1).header("x-auth-token"), QByteArray("loaded"));
        QCOMPARE(server->requests().at(2).header("x-auth-token"), QByteArray("loaded"));

        // A request whose api has gone before the login was loaded is dropped.
        login.ready = false;
        auto gone = std::make_unique<BackendApi>(http.get(), server->baseUrl(), &login);
        gone->deleteNotebook(3, ignore);
        gone.reset();
        login.load();
        QTest::qWait(20);
        QCOMPARE(server->requestCount(), 3);
    }

    // ---- the streamed chat answer ----

private:
    struct Streamed {
        QStringList pieces;
        std::shared_ptr<Outcome<ChatAnswer>> end = outcome<ChatAnswer>();
    };
    std::shared_ptr<Streamed> chatStream(const char* path = "/api/ai/glm/chat") {
        auto s = std::make_shared<Streamed>();
        api->chatStream(
            path, {{"user", "q"}}, "glm-4",
            [s](const QString& piece) {
                QVERIFY2(!s->end->result, "a piece after the end");
                s->pieces << piece;
            },
            into(s->end));
        return s;
    }
    static QByteArray event(const char* type, const QByteArray& data) {
        return "event: " + QByteArray(type) + "\r\ndata: " + data + "\r\n\r\n";
    }

private slots:
    void streamRequestAsksForAnEventStream() {
        server->on("POST", "/api/ai/glm/chat").hold();
        chatStream();
        QVERIFY(server->waitForRequests(1));
        const RecordedRequest& r = server->requests().at(0);
        // The chat request as always, plus the one header that asks for the stream.
        QCOMPARE(r.headerNames(), (QList<QByteArray>{"host", "content-type", "x-auth-token",
                                                     "accept", "connection", "content-length"}));
        QCOMPARE(r.header("Accept"), QByteArray("text/event-stream"));
        QCOMPARE(r.body, QByteArray(R"({"messages":[{"role":"user","content":"q"}],)"
                                    R"("model":"glm-4","save_to_notebook":false})"));
    }

    void streamedAnswerArrivesInPiecesSplitAnywhere() {
        // The events cut at awkward places: inside "中" (3 bytes), between CR and LF.
        const QByteArray all =
            event("delta", R"({"text":"Hello, "})") + ": keep-alive\r\n\r\n" +
            event("delta", R"({"text":"中文"})") +
            event("done",
                  R"({"success":true,"response":"Hello, 中文","usage":{"total_tokens":9}})");
        const qsizetype inChinese = all.indexOf("\xE4\xB8\xAD") + 1;
        const qsizetype inCrLf = all.indexOf("\r\n") + 1;
        QList<ScriptedAnswer::Piece> pieces;
        qsizetype at = 0;
        for (qsizetype cut : {inCrLf, inChinese, inChinese + 1, all.size()}) {
            pieces.append({10ms, all.mid(at, cut - at)});
            at = cut;
        }
        server->on("POST", "/api/ai/glm/chat")
            .header("Content-Type", "text/event-stream")
            .header("Cache-Control", "no-cache")
            .stream(pieces);
        const auto s = chatStream();
        QVERIFY(wait(s->end));
        QVERIFY(s->end->result->ok());
        QCOMPARE(s->pieces, (QStringList{"Hello, ", "中文"}));
        QCOMPARE(s->end->result->value().response, QStringLiteral("Hello, 中文"));
        QCOMPARE(s->end->result->value().usage.toObject().value("total_tokens"), QJsonValue(9));
    }

    void streamOutcomes_data() {
        QTest::addColumn<QByteArray>("events");
        QTest::addColumn<bool>("drop"); // the connection breaks after the events
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("bodyError"); // the error event's reason
        QTest::newRow("error event")
            << event("delta", R"({"text":"par"})") +
                   event("error", R"({"success":false,"error":"vendor timed out"})")
            << false << "Exception: API response indicated failure for model: glm-4"
            << "vendor timed out";
        QTest::newRow("done with success false")
            << event("done", R"({"success":false})") << false
            << "Exception: API response indicated failure for model: glm-4" << QString();
        QTest::newRow("done with a malformed answer")
            << event("done", R"({"success":true})") << false
            << "Exception: The member \"response\" of the chat answer is missing." << QString();
        QTest::newRow("malformed delta")
            << event("delta", R"({"text":5})") + event("done", R"({"success":true})") << false
            << "Exception: The answer stream sent a malformed piece." << QString();
        QTest::newRow("delta that is not JSON")
            << event("delta", "{oops") << false
            << "Exception: The answer stream sent a malformed piece." << QString();
        QTest::newRow("stream ends without done")
            << event("delta", R"({"text":"par"})") << false
            << "Connection error: The answer stream ended before the answer was complete."
            << QString();
        QTest::newRow("connection breaks mid-stream")
            << event("delta", R"({"text":"par"})") << true
            << "Connection error: The connection to 127.0.0.1 closed before the whole answer "
               "arrived."
            << QString();
    }
    void streamOutcomes() {
        QFETCH(QByteArray, events);
        QFETCH(bool, drop);
        QFETCH(QString, error);
        QFETCH(QString, bodyError);
        server->on("POST", "/api/ai/glm/chat")
            .header("Content-Type", "text/event-stream")
            .stream({{0ms, events}},
                    drop ? ScriptedAnswer::StreamEnd::Drop : ScriptedAnswer::StreamEnd::Finish);
        const auto s = chatStream();
        QVERIFY(wait(s->end));
        QVERIFY(!s->end->result->ok());
        QCOMPARE(s->end->result->error().text(), error);
        QCOMPARE(s->end->result->error().bodyErrorMember(), bodyError);
    }

    void streamEndsAtDoneEvenIfTheConnectionStaysOpen() {
        server->on("POST", "/api/ai/glm/chat")
            .header("Content-Type", "text/event-stream")
            .stream({{0ms, event("done", R"({"success":true,"response":"r"})")}},
                    ScriptedAnswer::StreamEnd::Hold);
        const auto s = chatStream();
        QVERIFY(wait(s->end));
        QVERIFY(s->end->result->ok());
        // The client closes the connection itself.
        QVERIFY(QTest::qWaitFor([&] { return server->openConnectionCount() == 0; }));
    }

    void jsonReplyToAStreamRequestIsTheContractsReply() {
        // A server that does not stream answers the contract's JSON, also for failures.
        server->on("POST", "/api/ai/glm/chat").reply(200, R"({"success":true,"response":"whole"})");
        server->on("POST", "/api/ai/qwen/chat").reply(502, R"({"success":false,"error":"bad"})");
        const auto ok = chatStream();
        QVERIFY(wait(ok->end));
        QVERIFY(ok->end->result->ok());
        QCOMPARE(ok->end->result->value().response, QStringLiteral("whole"));
        QVERIFY(ok->pieces.isEmpty());
        const auto failed = chatStream("/api/ai/qwen/chat");
        QVERIFY(wait(failed->end));
        QCOMPARE(failed->end->result->error().statusCode, std::optional<int>(502));
    }

    void stoppingAStreamClosesItsConnectionAndCallsNothing() {
        server->on("POST", "/api/ai/glm/chat")
            .header("Content-Type", "text/event-stream")
            .stream({{0ms, event("delta", R"({"text":"a"})")},
                     {5000ms, event("done", R"({"success":true,"response":"a"})")}});
        auto s = std::make_shared<Streamed>();
        const HttpClient::RequestId id = api->chatStream(
            "/api/ai/glm/chat", {{"user", "q"}}, "glm-4",
            [s](const QString& piece) { s->pieces << piece; }, into(s->end));
        QVERIFY(QTest::qWaitFor([&] { return !s->pieces.isEmpty(); }));
        http->abort(id);
        QVERIFY(QTest::qWaitFor([&] { return server->openConnectionCount() == 0; }));
        QTest::qWait(20);
        QVERIFY(!s->end->result);
        QCOMPARE(s->pieces, QStringList{"a"});
    }
};

QTEST_GUILESS_MAIN(BackendApiTest)
#include "tst_backend_api.moc"
