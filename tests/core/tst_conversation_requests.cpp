// The requests of the conversations our server keeps as the scripted server receives them
// (method, target, headers, bodies), the chat request recorded into a turn (x-quillora-turn
// out, x-quillora-answer back, for JSON and streamed answers), and the readers of their answers.
#include "scripted_server.h"
#include "services/backend_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <memory>

namespace {

// An empty optional means the callback has not run yet, so a failed Result still counts as an
// outcome and is told apart from silence.
template <typename T> struct Outcome { std::optional<Result<T>> result; };
// Shared ownership lets a callback that arrives after a timed-out wait still write into live
// memory.
template <typename T> std::shared_ptr<Outcome<T>> outcome() {
    return std::make_shared<Outcome<T>>();
}
// The lambda holds its own copy of the pointer, so the outcome lives as long as the callback does.
// A second call would overwrite the first result.
template <typename T> BackendApi::Callback<T> into(std::shared_ptr<Outcome<T>> o) {
    return [o](Result<T> r) { o->result = std::move(r); };
}
// Runs the event loop until the callback has stored something, for at most 10 seconds, and returns
// false on timeout. Check it before dereferencing the result, which is still empty then.
template <typename T> bool wait(const std::shared_ptr<Outcome<T>>& o) {
    return QTest::qWaitFor([&] { return o->result.has_value(); }, 10000);
}

// Compared as a whole list, so an extra header, a missing one or a different order fails the row.
// The names are in lower case.
const QList<QByteArray> withBody{"host", "content-type", "x-auth-token", "connection",
                                 "content-length"};
const QList<QByteArray> withoutBody{"host", "x-auth-token", "connection"};

// Takes only arrays and objects. Text that does not parse falls through to an empty object, so a
// typo in a fixture shows up as a missing member and not as a parse error.
QJsonValue parse(const char* json) {
    return QJsonDocument::fromJson(json).isArray()
               ? QJsonValue(QJsonDocument::fromJson(json).array())
               : QJsonValue(QJsonDocument::fromJson(json).object());
}

QJsonObject conversationJson() {
    return {{"id", 7},
            {"title", "Physics"},
            {"mode", "continue"},
            {"models", QJsonArray{"glm-4", "qwen-max"}},
            {"created_at", "2025-04-21T03:06:00.000Z"},
            {"updated_at", "2025-04-21T04:00:00.000Z"}};
}

} // namespace

// Qt Test runs each private slot as a test, feeds it the rows of the slot with the same name plus
// _data, and calls init() and cleanup() around every row. No request or route therefore carries
// over from one row to the next.
class ConversationRequestsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    // The api is given this client as a raw pointer, so the client has to outlive it.
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<BackendApi> api;
    TokenCredentials login{QStringLiteral("T")};

private slots:
    void init() {
        server = std::make_unique<ScriptedServer>();
        http = std::make_unique<HttpClient>();
        api = std::make_unique<BackendApi>(http.get(), server->baseUrl(), &login);
    }
    // Tears down in reverse order of use: the api first, because it points at the client, and the
    // server last, so that it outlives the client connected to it.
    void cleanup() {
        api.reset();
        http.reset();
        server.reset();
    }

    // Every request: method, target, the headers and nothing else, the body to the byte.
    void requestsOnTheWire_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("list") << QByteArray("GET")
                              << QByteArray("/api/conversations?page=2&pageSize=20")
                              << QByteArray();
        QTest::newRow("create") << QByteArray("POST") << QByteArray("/api/conversations")
                                << QByteArray(R"({"mode":"new","models":["glm-4","qwen-max"]})");
        QTest::newRow("read one") << QByteArray("GET") << QByteArray("/api/conversations/7")
                                  << QByteArray();
        // Only the title is set in the change, so mode and models must be absent from the body
        // rather than sent as null. The quotes are escaped, while the umlaut goes out as plain
        // UTF-8.
        QTest::newRow("rename") << QByteArray("PATCH") << QByteArray("/api/conversations/7")
                                << QByteArray("{\"title\":\"Über \\\"x\\\"\"}");
        QTest::newRow("follow the user")
            << QByteArray("PATCH") << QByteArray("/api/conversations/8")
            << QByteArray(R"({"mode":"own","models":["glm-4"]})");
        QTest::newRow("delete") << QByteArray("DELETE") << QByteArray("/api/conversations/7")
                                << QByteArray();
        // The order of members counts, since bodies are compared byte for byte. Here prompt
        // precedes messages and role precedes content, which a QJsonObject would not give because
        // it sorts its keys.
        QTest::newRow("turn") << QByteArray("POST") << QByteArray("/api/conversations/7/turns")
                              << QByteArray(R"({"prompt":"q","messages":[{"role":"system",)"
                                            R"("content":"s"},{"role":"user","content":"q"}]})");
        QTest::newRow("carried") << QByteArray("PATCH")
                                 << QByteArray("/api/conversations/7/answers/31")
                                 << QByteArray(R"({"carried":true})");
        // The search text "a/b c" is one path segment: its slash must become %2F, or it would
        // split the path, and its space %20.
        QTest::newRow("search") << QByteArray("GET")
                                << QByteArray(
                                       "/api/conversations/search/a%2Fb%20c?page=1&pageSize=20")
                                << QByteArray();
    }
    void requestsOnTheWire() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        auto any = outcome<HttpResponse>();
        // A generic lambda fits the callback of every call below, whatever its result type. It
        // drops the result and stores an empty response, just to show that the callback ran.
        const auto ignore = [any](const auto&) { any->result = HttpResponse{}; };
        // The branches are tied to the row names in requestsOnTheWire_data(). A row without a
        // branch here sends nothing and cannot get past waitForRequests().
        if (row == "list")
            api->listConversations(2, 20, ignore);
        else if (row == "create")
            api->createConversation("new", {"glm-4", "qwen-max"}, ignore);
        else if (row == "read one")
            api->fetchConversation(7, ignore);
        else if (row == "rename")
            api->updateConversation(7, {.title = QStringLiteral("Über \"x\"")}, ignore);
        else if (row == "follow the user")
            api->updateConversation(
                8, {.mode = QStringLiteral("own"), .models = QStringList{"glm-4"}}, ignore);
        else if (row == "delete")
            api->deleteConversation(7, ignore);
        else if (row == "turn")
            api->createTurn(7, "q", {{"system", "s"}, {"user", "q"}}, ignore);
        else if (row == "carried")
            api->markAnswerCarried(7, 31, ignore);
        else if (row == "search")
            api->searchConversations("a/b c", 1, 20, ignore);
        // The request must have arrived before first() is used, as that needs a non-empty list.
        QVERIFY(server->waitForRequests(1));
        const RecordedRequest& sent = server->requests().first();
        QCOMPARE(sent.method, method);
        QCOMPARE(sent.target(), target);
        QCOMPARE(sent.body, body);
        QCOMPARE(sent.headerNames(), body.isEmpty() ? withoutBody : withBody);
        QCOMPARE(sent.header("x-auth-token"), "T");
        if (!body.isEmpty())
            QCOMPARE(sent.header("content-type"), "application/json");
        // Checks only that the call finishes. No route is scripted in this test, so success and
        // failure are equally accepted.
        QVERIFY(wait(any));
    }

    // A recorded chat names its turn; the stored answer's id comes back after the answer, for a
    // JSON reply and for a stream read to its end; a failed or unrecorded one names none.
    void recordedChat_data() {
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<bool>("fails");
        QTest::newRow("JSON") << false << false;
        QTest::newRow("stream") << true << false;
        // The failing case exists for streams alone: recordedChat() looks at "fails" only when it
        // scripts a stream, so a JSON row with it set would still get a successful reply.
        QTest::newRow("stream failing") << true << true;
    }
    void recordedChat() {
        QFETCH(bool, streamed);
        QFETCH(bool, fails);
        // The answer id header is set for all rows, including the failing stream, where the client
        // must see it and still not report it.
        ScriptedRoute& route =
            server->on("POST", "/api/ai/glm/chat").header("x-quillora-answer", "31");
        if (streamed) {
            // The reply's headers go out ahead of the events, so the id is on hand before the text
            // is complete. The last event, done or error, decides whether it may be passed on.
            route.header("Content-Type", "text/event-stream")
                .stream(
                    {{std::chrono::milliseconds(1), "event: delta\ndata: {\"text\":\"Hi\"}\n\n"},
                     {std::chrono::milliseconds(1),
                      fails ? QByteArray("event: error\ndata: {\"success\":false}\n\n")
                            : QByteArray("event: done\ndata: {\"success\":true,"
                                         "\"response\":\"Hi\"}\n\n")}});
        } else {
            route.reply(200, R"({"success":true,"response":"Hi"})");
        }
        auto answer = outcome<ChatAnswer>();
        QList<qint64> ids;
        // Both callbacks append here, which shows their sequence as well as whether each one ran.
        QStringList order;
        api->chatStream(
            "/api/ai/glm/chat", {{"user", "q"}}, "glm-4", [](const QString&) {},
            [&order, answer](Result<ChatAnswer> r) {
                order << "answer";
                answer->result = std::move(r);
            },
            {}, {.turnId = 12, .answerId = [&](qint64 id) {
                     order << "id";
                     ids << id;
                 }});
        QVERIFY(wait(answer));
        QCOMPARE(answer->result->ok(), !fails);
        // The id is due after the answer, so the answer alone is not the end. Waiting for the
        // connection to close and then 20 ms more gives a late id time to arrive, and an unwanted
        // one in the failing row time to show.
        QTRY_COMPARE(server->openConnectionCount(), 0);
        QTest::qWait(20);
        QCOMPARE(ids, fails ? QList<qint64>{} : QList<qint64>{31});
        // The parentheses keep the macro from splitting its arguments at the comma inside the
        // braces.
        QCOMPARE(order, fails ? QStringList{"answer"} : (QStringList{"answer", "id"}));
        // Holds for the failing row too, since the turn is named in the request, before the
        // outcome is known.
        QCOMPARE(server->requests().first().header("x-quillora-turn"), "12");
    }

    // Without the recording options the header must be absent altogether, not sent empty or as 0.
    void unrecordedChatSendsNoTurn() {
        server->on("POST", "/api/ai/glm/chat").reply(200, R"({"success":true,"response":"Hi"})");
        auto answer = outcome<ChatAnswer>();
        api->chatStream(
            "/api/ai/glm/chat", {{"user", "q"}}, "glm-4", [](const QString&) {}, into(answer));
        QVERIFY(wait(answer));
        QVERIFY(!server->requests().first().hasHeader("x-quillora-turn"));
    }

    // ---- readers ----

    void readsAConversationWithItsTurns() {
        // A stopped answer with several null members: title, reason, usage and first_piece_ms.
        // None of them may make the reader fail.
        const QJsonValue body = parse(
            R"({"id":7,"title":null,"mode":"continue","models":["glm-4"],)"
            R"("created_at":"c","updated_at":"u","turns":[{"id":3,"conversation_id":7,)"
            R"("prompt":"q","messages":[{"role":"user","content":"q"}],"created_at":"t",)"
            R"("answers":[{"id":31,"turn_id":3,"model":"glm-4","text":"half","state":"stopped",)"
            R"("reason":null,"usage":null,"first_piece_ms":null,"duration_ms":900,)"
            R"("carried":false,"best":false,"created_at":"a"}]}]})");
        const Result<Conversation> read = readConversation(body);
        // The message may be evaluated even when the check passes, so the ternary keeps error()
        // from being called on a successful result.
        QVERIFY2(read.ok(), qPrintable(read.ok() ? QString() : read.error().text()));
        const Conversation& c = read.value();
        QCOMPARE(c.id, 7);
        // A null title reads as an empty string; QCOMPARE treats null and empty QStrings as equal.
        QCOMPARE(c.title, QString());
        QCOMPARE(c.models, QStringList{"glm-4"});
        QCOMPARE(c.turns.size(), 1);
        QCOMPARE(c.turns.first().messages, (QList<ChatMessage>{{"user", "q"}}));
        const StoredAnswer& a = c.turns.first().answers.first();
        QCOMPARE(a.id, 31);
        QCOMPARE(a.state, "stopped");
        QCOMPARE(a.text, "half");
        QCOMPARE(a.durationMs, 900);
        QVERIFY(a.usage.isNull());
    }

    // Whatever the body, a reader gives a value or a failure naming what is wrong.
    void readersNameWhatIsWrong_data() {
        QTest::addColumn<QByteArray>("body");
        // Holds the start of the expected message, not necessarily all of it: the rows ending in
        // "is not" leave out the rest of the sentence.
        QTest::addColumn<QString>("message");
        QTest::newRow("not an object") << QByteArray("[1]") << "The conversation is not an object";
        QTest::newRow("id missing") << QByteArray(R"({"title":"x","models":[]})")
                                    << "The member \"id\" of the conversation is missing.";
        // 1.5 is a valid JSON number but not a whole one, so it has to be refused and not cut down
        // to 1.
        QTest::newRow("id with a fraction") << QByteArray(R"({"id":1.5,"models":[]})")
                                            << "The member \"id\" of the conversation is not";
        QTest::newRow("models not a list") << QByteArray(R"({"id":1,"models":"glm-4"})")
                                           << "The member \"models\" of the conversation is not";
        // One bad turn fails the whole conversation, and the message names the turn rather than
        // the conversation around it.
        QTest::newRow("turn without prompt")
            << QByteArray(R"({"id":1,"models":[],"turns":[{"id":2,"messages":[]}]})")
            << "The member \"prompt\" of the turn is missing.";
        // The text "3" is not converted to a number, even two levels down, inside an answer of a
        // turn.
        QTest::newRow("answer id as text")
            << QByteArray(R"({"id":1,"models":[],"turns":[{"id":2,"prompt":"p","messages":[],)"
                          R"("answers":[{"id":"3","model":"m","state":"complete"}]}]})")
            << "The member \"id\" of the stored answer is not";
    }
    void readersNameWhatIsWrong() {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        const Result<Conversation> read = readConversation(parse(body.constData()));
        QVERIFY(!read.ok());
        QVERIFY2(read.error().message.startsWith(message), qPrintable(read.error().message));
        QCOMPARE(read.error().kind, RequestError::Kind::Other);
    }

    void readsPagesAndHits() {
        // The figures agree with each other: 30 results at 20 a page make 2 pages, and this is the
        // second.
        const QJsonObject page{
            {"results", QJsonArray{conversationJson()}},
            {"pagination",
             QJsonObject{{"page", 2}, {"pageSize", 20}, {"total", 30}, {"totalPages", 2}}}};
        const Result<ConversationListPage> list = readConversationListPage(page);
        QVERIFY(list.ok());
        QCOMPARE(list.value().results.size(), 1);
        QCOMPARE(list.value().results.first().title, "Physics");
        QCOMPARE(list.value().page, 2);
        QCOMPARE(list.value().totalPages, 2);
        // A page without pagination is one page of one.
        const Result<ConversationHitPage> hits = readConversationHitPage(
            parse(R"({"results":[{"conversation_id":7,"title":"T","turn_id":3,"prompt":"p",)"
                  R"("answer_id":null,"model":null,"text":"p","created_at":"c"}]})"));
        QVERIFY(hits.ok());
        // A null answer_id is read as 0, the value that stands for no answer.
        QCOMPARE(hits.value().results.first().answerId, 0);
        QCOMPARE(hits.value().results.first().turnId, 3);
        QCOMPARE(hits.value().totalPages, 1);
        // Results of the wrong type are an error; they do not pass as an empty page.
        QVERIFY(!readConversationHitPage(parse(R"({"results":{}})")).ok());
    }

    void answerIdHeader_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("id"); // 0: none
        QTest::newRow("id") << QByteArray("31") << qint64(31);
        // Blanks around the number are ignored.
        QTest::newRow("blanks") << QByteArray(" 31 ") << qint64(31);
        QTest::newRow("missing") << QByteArray() << qint64(0);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("negative") << QByteArray("-4") << qint64(0);
        // The whole value must be a number: the leading 31 of "31x" does not count.
        QTest::newRow("not a number") << QByteArray("31x") << qint64(0);
    }
    void answerIdHeader() {
        QFETCH(QByteArray, value);
        QFETCH(qint64, id);
        // An empty optional becomes 0 here. The valid ids in the rows are above zero, so 0 is free
        // to mean none.
        QCOMPARE(readAnswerIdHeader(value).value_or(0), id);
    }
};

// Supplies main() with the application object whose event loop the waits depend on. The moc output
// is included below because the Q_OBJECT class is defined in this source file, and it must follow
// the class.
QTEST_MAIN(ConversationRequestsTest)
#include "tst_conversation_requests.moc"
