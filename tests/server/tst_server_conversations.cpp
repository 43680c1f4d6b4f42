// Conversations kept on the server, over real HTTP against the server on a
// free loopback port, on SQLite or on PostgreSQL (QUILLORA_TEST_DB=postgres):
// the endpoints and their ownership, paging, search, answers stored by the
// chat endpoint as it relays them (complete, cut off by the client, failed),
// retention, and a database of the previous release upgraded in place.
#include "auth.h"
#include "server_test_support.h"
#include "storage.h"
#include "storage_migrations.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <unistd.h>

using namespace qtest;
using quillora::server::Storage;
using quillora::server::TurnOutcome;
using Script = VendorScript;
using Marks = QList<QPair<int, QByteArray>>; // answer index, PATCH body

namespace {

// Given to the server as deepseek's key and to the fake vendor as echoKey. recording() checks that
// the stored reason of a failed answer does not contain it.
const QString kKey = QStringLiteral("sk-conversations-secret");

// A history of a single user message, the smallest one the turns endpoint takes: turns_data()
// expects 400 for an empty list and for an unknown role.
QJsonArray messagesOf(const QString& prompt) {
    return {QJsonObject{{"role", "user"}, {"content", prompt}}};
}

QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Keeps the pieces in the order they arrived, so joining them gives the answer as the client saw
// it.
QStringList texts(const StreamReply& r) {
    QStringList out;
    for (const QJsonObject& o : r.data("delta"))
        out << o.value("text").toString();
    return out;
}

} // namespace

// Most tests share one server, one fake vendor and one database, and keep apart by registering
// fresh accounts. The vendor's mode or script carries over between tests, so a test that asks
// deepseek sets it first. Tests that need another configuration or an older database start a
// server of their own on a separate directory, and on a separate database with PostgreSQL.
class ServerConversationsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Stays null on SQLite. It is declared before the server, so that the database is still there
    // while the server is being destroyed.
    std::unique_ptr<PostgresDatabase> m_pg;
    std::unique_ptr<FakeVendor> m_vendor;
    std::unique_ptr<TestServer> m_server;
    // Counts up for the whole run and is not reset between tests or data rows, so no two accounts
    // get the same address.
    int m_serial = 0;

    // Unset, or set to anything other than "postgres", means SQLite.
    bool postgres() const {
        return qEnvironmentVariable("QUILLORA_TEST_DB") == QLatin1String("postgres");
    }
    quint16 port() const { return m_server->port(); }
    Account newAccount() {
        return registerAndLogin(port(), QStringLiteral("talker%1@example.com").arg(++m_serial));
    }

    // Uses a new connection for each call, so nothing depends on what an earlier request left
    // behind. The content type is sent only when there is a body.
    Reply call(const Account& a, const QByteArray& method, const QByteArray& target,
               const QByteArray& body = {}) {
        Client c(port());
        Headers h{{"x-auth-token", a.token}};
        if (!body.isEmpty())
            h.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        return c.request(method, target, body, h);
    }
    // Gives 0 when the server does not answer 201. An empty title is left out of the body rather
    // than sent as "", so that the first prompt can name the conversation. The mode "continue" and
    // the two models are the starting values renameChangeAndDelete_data() counts on.
    qint64 createConversation(const Account& a, const QString& title = {}) {
        QJsonObject body{{"mode", "continue"}, {"models", QJsonArray{"deepseek-chat", "glm-4"}}};
        if (!title.isEmpty())
            body.insert("title", title);
        const Reply r = call(a, "POST", "/api/conversations", json(body));
        return r.status == 201 ? r.object().value("id").toInteger() : 0;
    }
    // Gives 0 when the server does not answer 201. The prompt is also sent as the only message of
    // the history.
    qint64 addTurn(const Account& a, qint64 conversation, const QString& prompt) {
        const Reply r =
            call(a, "POST", "/api/conversations/" + QByteArray::number(conversation) + "/turns",
                 json({{"prompt", prompt}, {"messages", messagesOf(prompt)}}));
        return r.status == 201 ? r.object().value("id").toInteger() : 0;
    }
    // The status is dropped. For a failed read this returns the error object, which the callers
    // notice by the values missing from it.
    QJsonObject conversation(const Account& a, qint64 id) {
        return call(a, "GET", "/api/conversations/" + QByteArray::number(id)).object();
    }
    // The answers of one turn as stored now.
    QJsonArray answersOf(const Account& a, qint64 conversationId, qint64 turnId) {
        // Reads the whole conversation and picks the turn by its id, since the answers come nested
        // in their turns.
        for (const QJsonValue& t : conversation(a, conversationId).value("turns").toArray())
            if (t["id"].toInteger() == turnId)
                return t["answers"].toArray();
        // An unknown turn looks the same as a turn without answers, so a test that expects an
        // empty list has to know that its turn exists.
        return {};
    }
    // Built as raw bytes, so that a test can send it and hang up, or spoil a header first. A turn
    // of 0 leaves out x-quillora-turn, which makes it a chat that is not recorded; stream adds the
    // Accept header that asks for events.
    QByteArray chatRequest(const Account& a, const QByteArray& vendor, const QString& model,
                           const QString& prompt, qint64 turn, bool stream) {
        // The body comes first because Content-Length counts its bytes, not its characters: 矩
        // counts as three in UTF-8.
        const QByteArray body =
            json({{"messages", messagesOf(prompt)}, {"model", model}, {"save_to_notebook", false}});
        return "POST /api/ai/" + vendor +
               "/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "x-auth-token: " +
               a.token + (turn ? "\r\nx-quillora-turn: " + QByteArray::number(turn) : "") +
               (stream ? "\r\nAccept: text/event-stream" : "") +
               "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    // A request sent as it is, its answer read in whatever form it comes.
    StreamReply send(const QByteArray& request) {
        // The connection closes on return. A test that wants to leave in the middle of an answer
        // keeps its own Client instead.
        Client c(port());
        c.sendOnly(request);
        return c.readStream();
    }
    // The keyword goes into the path as it is, so the caller must have percent-encoded it: a bare
    // % would be read as the start of an escape.
    Reply search(const Account& a, const QByteArray& encodedKeyword, int page = 1,
                 int pageSize = 6) {
        return call(a, "GET",
                    "/api/conversations/search/" + encodedKeyword + "?page=" +
                        QByteArray::number(page) + "&pageSize=" + QByteArray::number(pageSize));
    }

private slots:
    // With PostgreSQL asked for but not to be had, QSKIP here skips all the tests instead of
    // failing them one by one.
    void initTestCase() {
        m_dir = std::make_unique<QTemporaryDir>();
        QString database;
        if (postgres()) {
            m_pg = std::make_unique<PostgresDatabase>();
            if (m_pg->url().isEmpty())
                QSKIP(qPrintable(QStringLiteral("PostgreSQL tests skipped: ") + m_pg->problem()));
            database = m_pg->url();
        }
        m_vendor = std::make_unique<FakeVendor>();
        auto config = testConfig(m_dir->path(), database);
        config.loginMaxFailuresPerAddress = 1000;
        config.offlineStreamDelayMs = 1;
        // The stalling rows of recording() wait this long for "did not answer", well inside the
        // five seconds they allow for the stored state to appear.
        config.vendorTimeoutMs = 600;
        // Only deepseek leads to the fake vendor. The tests use glm and qwen where they need an
        // answer that does not depend on the vendor's current mode or script.
        config.vendors["deepseek"].baseUrl = m_vendor->url();
        config.vendors["deepseek"].apiKey = kKey;
        m_server = std::make_unique<TestServer>(config);
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
    }
    // The server stops first, while its vendor and its database are still there. On SQLite the
    // last reset finds a null pointer and does nothing.
    void cleanupTestCase() {
        m_server.reset();
        m_vendor.reset();
        m_pg.reset();
    }

    // For a refused body, "mentions" is a part of the error text that points to the culprit: the
    // field's name, the unknown model or the kind of mistake. The rows with 201 leave it empty, as
    // it is not looked at there.
    void createAndValidate_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("full")
            << QByteArray(R"({"title":"Maths","mode":"new","models":["qwen-max","glm-4"]})") << 201
            << "";
        QTest::newRow("no title, no models")
            << QByteArray(R"({"mode":"own","models":[]})") << 201 << "";
        QTest::newRow("mode missing") << QByteArray(R"({"models":[]})") << 400 << "mode";
        QTest::newRow("unknown mode")
            << QByteArray(R"({"mode":"multi","models":[]})") << 400 << "mode";
        QTest::newRow("models missing") << QByteArray(R"({"mode":"new"})") << 400 << "models";
        QTest::newRow("models not an array")
            << QByteArray(R"({"mode":"new","models":"glm-4"})") << 400 << "models";
        QTest::newRow("unknown model")
            << QByteArray(R"({"mode":"new","models":["gpt-99"]})") << 400 << "gpt-99";
        QTest::newRow("model twice")
            << QByteArray(R"({"mode":"new","models":["glm-4","glm-4"]})") << 400 << "twice";
        QTest::newRow("title not a string")
            << QByteArray(R"({"title":5,"mode":"new","models":[]})") << 400 << "title";
        // The raw string is cut in two around the generated text: the first half ends with the
        // opening quote of the title and the second begins with the closing one. The title is 201
        // characters long.
        QTest::newRow("title too long")
            << QByteArray(R"({"title":")" + QByteArray(201, 't') + R"(","mode":"new","models":[]})")
            << 400 << "title";
        QTest::newRow("malformed JSON") << QByteArray(R"({"mode":)") << 400 << "JSON";
    }
    // Creates from the row's body and then compares three things: what was sent, what the POST
    // answered and what a later GET returns.
    void createAndValidate() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, mentions);
        const Account a = newAccount();
        const Reply r = call(a, "POST", "/api/conversations", body);
        QCOMPARE(r.status, status);
        if (status != 201) {
            QVERIFY2(r.object().value("error").toString().contains(mentions), r.body.constData());
            return;
        }
        const QJsonObject sent = QJsonDocument::fromJson(body).object();
        const QJsonObject c = r.object();
        // Compared as strings, so that a title left out of the request and an empty one in the
        // reply count as equal. Mode and models below are compared as JSON values, which also
        // covers the order of the models.
        QCOMPARE(c.value("title").toString(), sent.value("title").toString());
        QCOMPARE(c.value("mode"), sent.value("mode"));
        QCOMPARE(c.value("models"), sent.value("models"));
        QCOMPARE(c.value("created_at"), c.value("updated_at"));
        QVERIFY(
            QDateTime::fromString(c.value("created_at").toString(), Qt::ISODateWithMs).isValid());
        // Read back, with no turns yet.
        QJsonObject read = conversation(a, c.value("id").toInteger());
        // take() removes the turns from the object while checking them, so that the rest can be
        // compared with the reply to the POST, which has no turns.
        QCOMPARE(read.take("turns"), QJsonValue(QJsonArray{}));
        QCOMPARE(read, c);
    }

    // The ids are known only once the test has created its data, hence the placeholders. The
    // bodies are valid ones, so that a refusal comes from the ownership and not from the
    // validation of the body.
    void everyEndpointKeepsToItsOwner_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path"); // {c}: the conversation, {a}: its answer
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("read") << QByteArray("GET") << QByteArray("/api/conversations/{c}")
                              << QByteArray();
        QTest::newRow("rename") << QByteArray("PATCH") << QByteArray("/api/conversations/{c}")
                                << QByteArray(R"({"title":"mine now"})");
        QTest::newRow("delete") << QByteArray("DELETE") << QByteArray("/api/conversations/{c}")
                                << QByteArray();
        QTest::newRow("add a turn")
            << QByteArray("POST") << QByteArray("/api/conversations/{c}/turns")
            << QByteArray(R"({"prompt":"hi","messages":[{"role":"user","content":"hi"}]})");
        QTest::newRow("mark an answer")
            << QByteArray("PATCH") << QByteArray("/api/conversations/{c}/answers/{a}")
            << QByteArray(R"({"carried":true,"best":true})");
    }
    // Sets up a conversation with one turn and one answer, lets a stranger and then an anonymous
    // client try the endpoint, and compares the owner's view before and after.
    void everyEndpointKeepsToItsOwner() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        const Account owner = newAccount();
        const Account stranger = newAccount();
        const qint64 c = createConversation(owner, "owned");
        const qint64 turn = addTurn(owner, c, "secret prompt");
        // Asked through qwen, so that the result does not depend on the mode another test left in
        // the fake vendor.
        Client chat(port());
        const Reply answered =
            chat.raw(chatRequest(owner, "qwen", "qwen-max", "secret prompt", turn, false));
        QCOMPARE(answered.status, 200);
        const QByteArray answer = answered.header("x-quillora-answer");
        QVERIFY(!answer.isEmpty());
        // The whole conversation with turns, answers and marks, so that a change anywhere in it
        // shows up below.
        const QJsonObject before = conversation(owner, c);

        // replace() changes the array in place. It works on a copy because the last check needs
        // the path with its placeholders again.
        const QByteArray target =
            QByteArray(path).replace("{c}", QByteArray::number(c)).replace("{a}", answer);
        const Reply r = call(stranger, method, target, body);
        // The same status as for something that does not exist, so the reply does not tell a
        // stranger that the id is in use.
        QCOMPARE(r.status, 404);
        QVERIFY(r.object().value("error").isString());
        QVERIFY(!r.body.contains("secret"));
        // Without a token: 401, as everywhere.
        Client anonymous(port());
        QCOMPARE(
            anonymous.request(method, target, body, {{"Content-Type", "application/json"}}).status,
            401);
        // Nothing changed for the owner.
        QCOMPARE(conversation(owner, c), before);
        // The stranger's own list and search show none of it.
        QCOMPARE(call(stranger, "GET", "/api/conversations")
                     .object()
                     .value("pagination")["total"]
                     .toInt(),
                 0);
        // The owner's prompt contains this word, so a search that left out the user would find it.
        QCOMPARE(search(stranger, "secret").object().value("pagination")["total"].toInt(), 0);
        // An answer of the owner's named under another conversation of the owner's is not found
        // either.
        if (path.contains("{a}")) {
            // Concerns the row that marks an answer. Both ids belong to the owner, but the answer
            // is not part of this conversation, so checking the user alone would not be enough.
            const qint64 other = createConversation(owner, "other");
            QCOMPARE(call(owner, method,
                          QByteArray(path)
                              .replace("{c}", QByteArray::number(other))
                              .replace("{a}", answer),
                          body)
                         .status,
                     404);
        }
    }

    void chatWithAnotherUsersTurnGoesNowhere_data() {
        QTest::addColumn<bool>("stream");
        QTest::newRow("JSON") << false;
        QTest::newRow("event stream") << true;
    }
    void chatWithAnotherUsersTurnGoesNowhere() {
        QFETCH(bool, stream);
        const Account owner = newAccount();
        const Account stranger = newAccount();
        const qint64 id = createConversation(owner);
        const qint64 turn = addTurn(owner, id, "mine");
        m_vendor->setMode(FakeVendor::Mode::Answer);
        // Compared again at the end. Two requests naming a turn that is not the stranger's and one
        // with a spoilt header must leave the count alone; the request without a turn adds one.
        const int requests = m_vendor->requestCount();
        // The second id is far above those in use, so it stands for a turn that does not exist.
        // Both must give the same answer.
        for (const qint64 named : {turn, turn + 1000000}) {
            const StreamReply r =
                send(chatRequest(stranger, "deepseek", "deepseek-chat", "x", named, stream));
            // A refusal is a plain JSON reply with its own status, also for a client that asked
            // for an event stream.
            QCOMPARE(r.status, 404);
            QCOMPARE(QJsonDocument::fromJson(r.body).object().value("success"), QJsonValue(false));
            QVERIFY(r.header("x-quillora-answer").isEmpty());
        }
        // The turn is the owner's own, so only the form of the header can be the reason for the
        // 400. The change touches a header and not the body, so Content-Length stays right.
        QByteArray bad = chatRequest(owner, "deepseek", "deepseek-chat", "x", turn, stream);
        bad.replace("x-quillora-turn: " + QByteArray::number(turn), "x-quillora-turn: abc");
        QCOMPARE(send(bad).status, 400);
        // Without a turn: answered as ever, and nothing stored.
        const StreamReply plain =
            send(chatRequest(owner, "deepseek", "deepseek-chat", "x", 0, stream));
        QCOMPARE(plain.status, 200);
        QVERIFY(plain.header("x-quillora-answer").isEmpty());
        // Only that request went to the vendor.
        QCOMPARE(m_vendor->requestCount(), requests + 1);
        // The owner's turn was named by the stranger and in the spoilt request, and neither left
        // an answer in it.
        QCOMPARE(answersOf(owner, id, turn), QJsonArray());
    }

    // Checks the order, the page limits and what moves a conversation to the front.
    void pagingNewestUpdatedFirst() {
        const Account a = newAccount();
        QList<qint64> ids;
        for (int i = 0; i < 25; ++i) {
            // Prepending keeps the list newest first, as the server is to return it: ids.at(0) is
            // c24 and ids.last() is c0.
            ids.prepend(createConversation(a, QStringLiteral("c%1").arg(i)));
            QTest::qWait(2); // distinct updated_at
        }
        auto idsOf = [](const Reply& r) {
            QList<qint64> out;
            for (const QJsonValue& v : r.object().value("results").toArray())
                out << v["id"].toInteger();
            return out;
        };
        const Reply first = call(a, "GET", "/api/conversations");
        QCOMPARE(first.status, 200);
        QCOMPARE(idsOf(first), ids.mid(0, 20)); // 20 by default
        // 25 conversations at 20 a page make two pages, the second with the remaining five.
        QCOMPARE(first.object().value("pagination").toObject(),
                 QJsonObject({{"page", 1}, {"pageSize", 20}, {"total", 25}, {"totalPages", 2}}));
        QCOMPARE(idsOf(call(a, "GET", "/api/conversations?page=2")), ids.mid(20));
        // A page past the end is an empty list and not an error, unlike page 0 further down.
        QCOMPARE(idsOf(call(a, "GET", "/api/conversations?page=3")), QList<qint64>());
        // Page 2 at seven a page skips the first seven, so it holds the entries 7 to 13 of the
        // list.
        QCOMPARE(idsOf(call(a, "GET", "/api/conversations?page=2&pageSize=7")), ids.mid(7, 7));
        // Too large a page size is cut to 100 and answered, while a size of 0 is refused.
        QCOMPARE(call(a, "GET", "/api/conversations?pageSize=500")
                     .object()
                     .value("pagination")["pageSize"]
                     .toInt(),
                 100);
        for (const QByteArray bad : {"page=0", "page=x", "pageSize=0", "page=-1"})
            QCOMPARE(call(a, "GET", "/api/conversations?" + bad).status, 400);
        // A new turn brings the oldest conversation to the front; so does a rename.
        addTurn(a, ids.last(), "back to this");
        QCOMPARE(idsOf(call(a, "GET", "/api/conversations?pageSize=1")), QList<qint64>{ids.last()});
        // Gives the rename a later updated_at than the turn just added. Within the same
        // millisecond the order of the two would not be certain.
        QTest::qWait(2);
        QCOMPARE(call(a, "PATCH", "/api/conversations/" + QByteArray::number(ids.at(5)),
                      R"({"title":"renamed"})")
                     .status,
                 200);
        // The renamed conversation, c19, now stands before c0, which the new turn had brought to
        // the front.
        QCOMPARE(idsOf(call(a, "GET", "/api/conversations?pageSize=2")),
                 QList<qint64>({ids.at(5), ids.last()}));
    }

    // The last three columns hold the conversation as it must be afterwards. In the rows with 400
    // these are the values createConversation() gave it, so a refused change must leave nothing
    // behind.
    void renameChangeAndDelete_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("models");
        const QStringList start{"deepseek-chat", "glm-4"};
        QTest::newRow("rename") << QByteArray(R"({"title":"線性代數 notes"})") << 200
                                << "線性代數 notes"
                                << "continue" << start;
        QTest::newRow("mode") << QByteArray(R"({"mode":"own"})") << 200 << "start"
                              << "own" << start;
        QTest::newRow("selection, reordered")
            << QByteArray(R"({"models":["glm-4","qwen-max","deepseek-chat"]})") << 200 << "start"
            << "continue" << QStringList{"glm-4", "qwen-max", "deepseek-chat"};
        // An empty title and an empty list of models are values to be stored. They are not treated
        // like fields missing from the body.
        QTest::newRow("all three")
            << QByteArray(R"({"title":"","mode":"new","models":[]})") << 200 << ""
            << "new" << QStringList{};
        QTest::newRow("nothing to change") << QByteArray("{}") << 400 << "start"
                                           << "continue" << start;
        // The title in this body is fine and only the mode is wrong. The title must still be
        // "start" afterwards: a change is taken as a whole or not at all.
        QTest::newRow("bad mode") << QByteArray(R"({"title":"x","mode":"all"})") << 400 << "start"
                                  << "continue" << start;
        QTest::newRow("bad models") << QByteArray(R"({"models":[1]})") << 400 << "start"
                                    << "continue" << start;
        QTest::newRow("title with NUL") << QByteArray(R"({"title":"a\u0000b"})") << 400 << "start"
                                        << "continue" << start;
    }
    // Applies the row's change, checks it through a fresh read and then deletes the conversation,
    // so the deletion is tested from each of these states.
    void renameChangeAndDelete() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, title);
        QFETCH(QString, mode);
        QFETCH(QStringList, models);
        const Account a = newAccount();
        const qint64 id = createConversation(a, "start");
        const qint64 turn = addTurn(a, id, "a prompt");
        Client chat(port());
        QCOMPARE(chat.raw(chatRequest(a, "glm", "glm-4", "a prompt", turn, false)).status, 200);
        const QByteArray path = "/api/conversations/" + QByteArray::number(id);
        const Reply r = call(a, "PATCH", path, body);
        QCOMPARE(r.status, status);
        // Read again with GET rather than taken from the reply, so that what was stored is
        // checked.
        const QJsonObject now = conversation(a, id);
        QCOMPARE(now.value("title").toString(), title);
        QCOMPARE(now.value("mode").toString(), mode);
        QCOMPARE(now.value("models").toVariant().toStringList(), models);
        QCOMPARE(now.value("turns").toArray().size(), 1); // the turns stay
        if (status == 200) {
            // Equal times are allowed, since the change may fall into the millisecond of the
            // creation. The two strings can be compared as text because both are written in the
            // same ISO format, largest unit first.
            QVERIFY(now.value("updated_at").toString() >= now.value("created_at").toString());
            // The reply to a PATCH carries the conversation without its turns, so they are removed
            // before the comparison.
            QJsonObject withoutTurns = now;
            withoutTurns.remove("turns");
            QCOMPARE(r.object(), withoutTurns);
        }

        // Deleting takes the turns and answers along, from the list and from search.
        const Reply deleted = call(a, "DELETE", path);
        QCOMPARE(deleted.status, 200);
        QCOMPARE(deleted.object().value("id").toInteger(), id);
        QCOMPARE(call(a, "GET", path).status, 404);
        // Deleting again is answered like any unknown id and does not count as a success.
        QCOMPARE(call(a, "DELETE", path).status, 404);
        QCOMPARE(call(a, "GET", "/api/conversations").object().value("pagination")["total"].toInt(),
                 0);
        QCOMPARE(search(a, "prompt").object().value("pagination")["total"].toInt(), 0);
        QCOMPARE(search(a, "offline").object().value("pagination")["total"].toInt(), 0);
        QCOMPARE(call(a, "POST", path + "/turns",
                      R"({"prompt":"x","messages":[{"role":"user","content":"x"}]})")
                     .status,
                 404);
        // The old turn's id belonged to this same user, so the 404 shows that the turn itself has
        // gone with the conversation.
        Client again(port());
        QCOMPARE(again.raw(chatRequest(a, "glm", "glm-4", "x", turn, false)).status, 404);
    }

    // An empty givenTitle creates the conversation without a title, and the first prompt then
    // names it. The title column is checked in the refused rows too, where it must still be empty.
    void turns_data() {
        QTest::addColumn<QString>("givenTitle");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("title"); // of the conversation afterwards
        // The emoji takes two UTF-16 units, the 60th and the 61st of the string. A plain cut at 60
        // would keep the first half of the pair, so the title has to end after the 59 letters.
        const QString longPrompt = QString(59, QChar('p')) + QStringLiteral("😀 and more");
        QTest::newRow("first prompt names the conversation")
            << ""
            << json({{"prompt", "Explain \\(e^{i\\pi}\\)"}, {"messages", messagesOf("Explain")}})
            << 201 << "Explain \\(e^{i\\pi}\\)";
        QTest::newRow("cut at 60, not inside a pair")
            << "" << json({{"prompt", longPrompt}, {"messages", messagesOf("x")}}) << 201
            << QString(59, QChar('p'));
        // The blanks at both ends go and the line break becomes a single space.
        QTest::newRow("on one line")
            << "" << json({{"prompt", "  two\nlines  "}, {"messages", messagesOf("x")}}) << 201
            << "two lines";
        QTest::newRow("a given title stays")
            << "Given" << json({{"prompt", "other"}, {"messages", messagesOf("x")}}) << 201
            << "Given";
        QTest::newRow("prompt missing") << "" << json({{"messages", messagesOf("x")}}) << 400 << "";
        // 50,001 characters, written with a digit separator.
        QTest::newRow("prompt too long")
            << "" << json({{"prompt", QString(50'001, QChar('x'))}, {"messages", messagesOf("x")}})
            << 400 << "";
        QTest::newRow("messages missing") << "" << json({{"prompt", "x"}}) << 400 << "";
        QTest::newRow("messages empty")
            << "" << json({{"prompt", "x"}, {"messages", QJsonArray()}}) << 400 << "";
        QTest::newRow("unknown role")
            << ""
            << json({{"prompt", "x"},
                     {"messages", QJsonArray{QJsonObject{{"role", "bot"}, {"content", "x"}}}}})
            << 400 << "";
    }
    void turns() {
        QFETCH(QString, givenTitle);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, title);
        const Account a = newAccount();
        const qint64 id = createConversation(a, givenTitle);
        const Reply r =
            call(a, "POST", "/api/conversations/" + QByteArray::number(id) + "/turns", body);
        QCOMPARE(r.status, status);
        const QJsonObject c = conversation(a, id);
        // Checked before the branch on the status, so a refused prompt must not have named the
        // conversation either.
        QCOMPARE(c.value("title").toString(), title);
        if (status != 201) {
            QVERIFY(!r.object().value("error").toString().isEmpty());
            QCOMPARE(c.value("turns").toArray().size(), 0);
            return;
        }
        const QJsonObject sent = QJsonDocument::fromJson(body).object();
        const QJsonObject turn = r.object();
        QCOMPARE(turn.value("conversation_id").toInteger(), id);
        QCOMPARE(turn.value("prompt"), sent.value("prompt"));
        QCOMPARE(turn.value("messages"), sent.value("messages"));
        QCOMPARE(turn.value("answers"), QJsonValue(QJsonArray()));
        // The turn in the reply to the POST and the one inside the conversation must agree in all
        // their fields, not only in those compared above.
        QCOMPARE(c.value("turns").toArray(), QJsonArray{turn});
        // A second prompt leaves the title as the first one made it.
        addTurn(a, id, "second prompt");
        const QJsonObject after = conversation(a, id);
        QCOMPARE(after.value("title").toString(), title);
        QCOMPARE(after.value("turns").toArray().size(), 2);
        QCOMPARE(after.value("turns").toArray().at(1)["prompt"].toString(),
                 QString("second prompt"));
    }

    // Each answer is stored as the chat endpoint relays it, with what arrived.
    void recording_data() {
        // The rows cross the form of the answer with the ways it can end. A complete answer
        // becomes "complete", a client that leaves gives "stopped", and a vendor that breaks,
        // stalls or refuses gives "failed"; in each case the text that had arrived is kept.
        QTest::addColumn<bool>("stream");
        QTest::addColumn<int>("mode"); // the fake vendor's
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("clientLeaves"); // after the first event
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason"); // a part of it; empty: null
        QTest::addColumn<bool>("usage");
        // Whether first_piece_ms is a number. It is null for the JSON form, even when the answer
        // is complete, and for a stream that failed before its first piece.
        QTest::addColumn<bool>("firstPiece");
        const int scripted = int(FakeVendor::Mode::Scripted);
        const int complete = int(Script::End::Complete);
        const int stall = int(Script::End::Stall);
        // The finish and the usage go out in one step, so the server has to take two events from a
        // single write. The sign ∫ is three bytes in UTF-8 and must come through whole.
        const QList<QByteArray> whole{Script::delta("Hello, "), Script::delta("∫ world"),
                                      Script::finish() + Script::usage(5, 3), Script::done()};
        QTest::newRow("streamed, complete")
            << true << scripted << whole << complete << false << "complete"
            << "Hello, ∫ world"
            << "" << true << true;
        // The vendor sends one piece and then stalls, so that it is the client's leaving that ends
        // the answer. The reason stays null, as nothing failed.
        QTest::newRow("streamed, the client closes mid-way")
            << true << scripted << QList<QByteArray>{Script::delta("First words ")} << stall << true
            << "stopped"
            << "First words "
            << "" << false << true;
        // The second step starts like a regular data line, but its JSON is broken. The piece
        // before it must still be stored.
        QTest::newRow("streamed, the vendor breaks mid-way")
            << true << scripted
            << QList<QByteArray>{Script::delta("First "), "data: {\"choices\": [oops\n\n"}
            << complete << false << "failed"
            << "First "
            << "malformed chunk" << false << true;
        // The same kind of script as for the client that closes, but here the client stays. What
        // ends the answer is the vendor time-out of 600 ms from initTestCase().
        QTest::newRow("streamed, the vendor stalls")
            << true << scripted << QList<QByteArray>{Script::delta("First ")} << stall << false
            << "failed"
            << "First "
            << "did not answer" << false << true;
        QTest::newRow("streamed, the vendor fails at once")
            << true << int(FakeVendor::Mode::Status500) << QList<QByteArray>{} << 0 << false
            << "failed"
            << ""
            << "HTTP 500" << false << false;
        // The usage comes from the vendor's reply; forwardsToTheVendor() in the chat test shows
        // its figures.
        QTest::newRow("JSON, complete")
            << false << int(FakeVendor::Mode::Answer) << QList<QByteArray>{} << 0 << false
            << "complete" << QString::fromUtf8(FakeVendor::kAnswer) << "" << true << false;
        QTest::newRow("JSON, the vendor fails") << false << int(FakeVendor::Mode::Status500)
                                                << QList<QByteArray>{} << 0 << false << "failed"
                                                << ""
                                                << "HTTP 500" << false << false;
        QTest::newRow("JSON, the client leaves while waiting")
            << false << int(FakeVendor::Mode::Silent) << QList<QByteArray>{} << 0 << true
            << "stopped"
            << ""
            << "" << false << false;
    }
    // Sets up the vendor, asks with the id of a turn, reads or leaves as the row says and then
    // compares the stored answer field by field.
    void recording() {
        QFETCH(bool, stream);
        QFETCH(int, mode);
        QFETCH(QList<QByteArray>, steps);
        QFETCH(int, end);
        QFETCH(bool, clientLeaves);
        QFETCH(QString, state);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        QFETCH(bool, usage);
        QFETCH(bool, firstPiece);
        m_vendor->echoKey = kKey;
        if (FakeVendor::Mode(mode) == FakeVendor::Mode::Scripted) {
            // Steps and end matter only in the scripted mode. The other rows carry an empty list
            // and a 0 that are not used.
            Script script;
            for (const QByteArray& s : steps)
                script.steps.append({5, s});
            script.end = Script::End(end);
            m_vendor->setScript(script);
        } else {
            m_vendor->setMode(FakeVendor::Mode(mode));
        }
        const Account a = newAccount();
        const qint64 id = createConversation(a);
        const qint64 turn = addTurn(a, id, "Tell me");
        Client c(port());
        c.sendOnly(chatRequest(a, "deepseek", "deepseek-chat", "Tell me", turn, stream));
        QByteArray answerId;
        // A client that leaves has to do so at a known point: after one event of a stream, or once
        // the request has reached the vendor. Closing earlier could end the connection before
        // there is an answer to record.
        if (clientLeaves) {
            if (stream) {
                const StreamReply first = c.readStream(1);
                QCOMPARE(first.events.size(), 1);
                answerId = first.header("x-quillora-answer");
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(m_vendor->inFlight() > 0, 5000);
            }
            c.close();
            if (answerId.isEmpty()) { // a JSON answer names it only at its end
                // Polls, because the server stores the answer on its own time after the connection
                // has closed.
                QTRY_COMPARE(answersOf(a, id, turn).size(), 1);
                answerId = QByteArray::number(answersOf(a, id, turn).at(0)["id"].toInteger());
            }
        } else {
            const StreamReply r = c.readStream();
            QVERIFY(r.status != 0);
            answerId = r.header("x-quillora-answer");
            // The text the client received and the text stored must be the same, also when the
            // vendor broke off in the middle.
            if (stream && r.status == 200)
                QCOMPARE(texts(r).join(QString()), text);
        }
        QVERIFY(answerId.toLongLong() > 0);
        QJsonObject stored;
        // Polls because the final state may be stored after the client has gone. The assignment
        // inside the condition fetches the answer anew on each try, so the checks below use the
        // one that matched. While the list is empty, at(0) is undefined and reads as an empty
        // state.
        QTRY_VERIFY_WITH_TIMEOUT(
            (stored = answersOf(a, id, turn).at(0).toObject()).value("state").toString() == state,
            5000);
        // The same answer must not be stored a second time, for example once as it starts and once
        // as it ends.
        QCOMPARE(answersOf(a, id, turn).size(), 1);
        QCOMPARE(stored.value("id").toInteger(), answerId.toLongLong());
        QCOMPARE(stored.value("turn_id").toInteger(), turn);
        QCOMPARE(stored.value("model").toString(), QString("deepseek-chat"));
        QCOMPARE(stored.value("text").toString(), text);
        if (reason.isEmpty())
            QCOMPARE(stored.value("reason"), QJsonValue(QJsonValue::Null));
        else
            QVERIFY2(stored.value("reason").toString().contains(reason),
                     qPrintable(stored.value("reason").toString()));
        // The reason is made from what went wrong at the vendor, so it is a place where the key
        // could end up in the database.
        QVERIFY(!stored.value("reason").toString().contains(kKey));
        QCOMPARE(stored.value("usage").isObject(), usage);
        if (usage)
            QVERIFY(stored.value("usage")["total_tokens"].toInt() > 0);
        QCOMPARE(stored.value("first_piece_ms").isDouble(), firstPiece);
        // A null first_piece_ms reads as 0 here, which leaves only the demand that the duration is
        // not negative.
        QVERIFY(stored.value("duration_ms").toInteger() >=
                stored.value("first_piece_ms").toInteger());
        QCOMPARE(stored.value("carried"), QJsonValue(false));
        QCOMPARE(stored.value("best"), QJsonValue(false));
    }

    // An answer still under way when the server shuts down is kept with what
    // had arrived.
    void serverStoppingMidAnswer() {
        // A directory and a database of its own, because the test stops its server and the shared
        // one must go on. Both are declared before the server and so outlive it.
        QTemporaryDir dir;
        std::unique_ptr<PostgresDatabase> pg;
        QString database;
        if (postgres()) {
            pg = std::make_unique<PostgresDatabase>();
            database = pg->url();
        }
        auto config = testConfig(dir.path(), database);
        // The vendor time-out is far longer than the grace period, so the stalled answer cannot
        // end by the time-out first. It must still be open when the server goes.
        config.shutdownGraceMs = 100;
        config.vendorTimeoutMs = 30'000;
        config.vendors["deepseek"].baseUrl = m_vendor->url();
        config.vendors["deepseek"].apiKey = kKey;
        Script script;
        // Two pieces and then silence: the stored text has to hold both of them and not only the
        // first.
        script.steps = {{0, Script::delta("Half an ")}, {0, Script::delta("answer")}};
        script.end = Script::End::Stall;
        m_vendor->setScript(script);
        auto server = std::make_unique<TestServer>(config);
        QVERIFY(server->ok());
        const Account a = registerAndLogin(server->port(), "stopping@example.com");
        Client c(server->port());
        const Headers headers{{"x-auth-token", a.token}, {"Content-Type", "application/json"}};
        const qint64 id = c.request("POST", "/api/conversations",
                                    R"({"mode":"new","models":["deepseek-chat"]})", headers)
                              .object()
                              .value("id")
                              .toInteger();
        const qint64 turn =
            c.request("POST", "/api/conversations/" + QByteArray::number(id) + "/turns",
                      json({{"prompt", "p"}, {"messages", messagesOf("p")}}), headers)
                .object()
                .value("id")
                .toInteger();
        QVERIFY(turn > 0);
        Client streaming(server->port());
        streaming.sendOnly(chatRequest(a, "deepseek", "deepseek-chat", "p", turn, true));
        // Waits until both pieces have come through. Stopping earlier could leave less text than
        // the check below expects.
        QCOMPARE(streaming.readStream(2).events.size(), 2);
        // Destroying the server is the step under test. Nobody is left to ask over HTTP
        // afterwards, so the result is read straight from the database.
        server.reset();
        Storage storage(config.database, QStringLiteral("after-stop"));
        QString error;
        QVERIFY2(storage.open(&error), qPrintable(error));
        const auto detail = storage.conversation(a.id, id);
        QVERIFY(detail);
        QCOMPARE(detail->turns.size(), 1);
        QCOMPARE(detail->turns.at(0).answers.size(), 1);
        const auto& outcome = detail->turns.at(0).answers.at(0).outcome;
        // A server that stops counts as a failure with a reason. "Stopped" is kept for a client
        // that leaves, as in recording().
        QCOMPARE(outcome.state, quillora::server::AnswerState::Failed);
        QCOMPARE(outcome.text, QString("Half an answer"));
        QCOMPARE(outcome.reason.value_or(QString()),
                 QString("the server stopped before the answer ended"));
    }

    // Both forms are expected to store the same answer. The one difference is the time of the
    // first piece, which only a stream has.
    void offlineAnswersRecordedToo_data() {
        QTest::addColumn<bool>("stream");
        QTest::newRow("JSON") << false;
        QTest::newRow("event stream") << true;
    }
    void offlineAnswersRecordedToo() {
        QFETCH(bool, stream);
        const Account a = newAccount();
        const qint64 id = createConversation(a);
        const qint64 turn = addTurn(a, id, "offline please");
        Client c(port());
        c.sendOnly(chatRequest(a, "qwen", "qwen-max", "offline please", turn, stream));
        const StreamReply r = c.readStream();
        QCOMPARE(r.status, 200);
        // In a stream the whole text comes once more in the "done" event. value(0) gives an empty
        // object when that event is missing, so the next check fails instead of reading past the
        // end of the list.
        const QString response =
            stream ? r.data("done").value(0).value("response").toString()
                   : QJsonDocument::fromJson(r.body).object().value("response").toString();
        QVERIFY(!response.isEmpty());
        // No polling here: by the time the client has read the whole answer, the stored copy must
        // be there.
        const QJsonArray answers = answersOf(a, id, turn);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(QByteArray::number(answers.at(0)["id"].toInteger()),
                 r.header("x-quillora-answer"));
        QCOMPARE(answers.at(0)["state"].toString(), QString("complete"));
        QCOMPARE(answers.at(0)["text"].toString(), response);
        QCOMPARE(answers.at(0)["first_piece_ms"].isDouble(), stream);
    }

    // A database that cannot take the answer just now costs its stored
    // copy, not the answer (SQLite: the file made read-only).
    void answerGoesOutWhenItCannotBeStored() {
        // The protection works on the database file itself, which a PostgreSQL test does not have.
        if (postgres())
            QSKIP("a read-only database file is a SQLite matter");
        const Account a = newAccount();
        const qint64 id = createConversation(a);
        const qint64 turn = addTurn(a, id, "keep going");
        const QString file = m_server->config().sqlitePath();
        // Root writes whatever the mode bits say; an immutable file it cannot.
        const bool root = ::geteuid() == 0;
        // Switches the write protection on or off and tells whether that worked. As root it sets
        // the immutable flag with chattr; otherwise it takes away the write permission. A chattr
        // that cannot be started gives a code other than 0 and so counts as not worked.
        auto protect = [&](bool on) {
            if (root)
                return QProcess::execute(
                           QStringLiteral("chattr"),
                           {on ? QStringLiteral("+i") : QStringLiteral("-i"), file}) == 0;
            return QFile::setPermissions(file, on ? QFile::ReadOwner
                                                  : QFile::ReadOwner | QFile::WriteOwner);
        };
        if (!protect(true))
            QSKIP("the file system cannot make the database file read-only here");
        // A failed check leaves the function at once. Without the guard the shared database would
        // stay read-only for the tests that follow.
        auto unprotect = qScopeGuard([&] { protect(false); });
        const StreamReply r = send(chatRequest(a, "qwen", "qwen-max", "keep going", turn, false));
        QCOMPARE(r.status, 200);
        QCOMPARE(QJsonDocument::fromJson(r.body).object().value("success"), QJsonValue(true));
        // Dismissed, so that the protection is taken off once, by the next line, which also checks
        // that it worked.
        unprotect.dismiss();
        QVERIFY(protect(false));
        // The turn was stored before the protection and is still there, but the answer is lost to
        // the database. Nothing is stored later on.
        QCOMPARE(answersOf(a, id, turn), QJsonArray());
    }

    // Asking again for the same turn adds an answer and replaces none, whether the same model is
    // asked or another.
    void regeneratedAnswerKeptBesideTheFirst() {
        const Account a = newAccount();
        const qint64 id = createConversation(a);
        const qint64 turn = addTurn(a, id, "Say it twice");
        Script first;
        first.steps = {{0, Script::delta("first try")}, {0, Script::finish() + Script::done()}};
        Script second;
        second.steps = {{0, Script::delta("second try")}, {0, Script::finish() + Script::done()}};
        // One script for each request, in this order, so that the two answers of the same model
        // can be told apart by their text.
        m_vendor->setScripts({first, second});
        QList<QByteArray> ids;
        for (int i = 0; i < 2; ++i) {
            Client c(port());
            c.sendOnly(chatRequest(a, "deepseek", "deepseek-chat", "Say it twice", turn, true));
            ids << c.readStream().header("x-quillora-answer");
        }
        // The third answer comes from another model and in the JSON form, and it must join the
        // same list.
        Client c(port());
        ids << c.raw(chatRequest(a, "glm", "glm-4", "Say it twice", turn, false))
                   .header("x-quillora-answer");
        const QJsonArray answers = answersOf(a, id, turn);
        QCOMPARE(answers.size(), 3);
        QStringList got;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(QByteArray::number(answers.at(i)["id"].toInteger()), ids.at(i)); // newest last
            // Ten characters are just enough for "second try".
            got << answers.at(i)["model"].toString() + ": " +
                       answers.at(i)["text"].toString().left(10);
        }
        // Only the scripted texts are compared. The glm answer does not come from a script, so its
        // model alone is checked.
        QCOMPARE(got.mid(0, 2),
                 QStringList({"deepseek-chat: first try", "deepseek-chat: second try"}));
        QCOMPARE(answers.at(2)["model"].toString(), QString("glm-4"));
    }

    // The marks are sent one after the other, each naming an answer by its place in the turn. The
    // two lists hold the flags of the three answers after the last of them.
    void markingAnswers_data() {
        QTest::addColumn<Marks>("marks");
        QTest::addColumn<QList<bool>>("carried");
        QTest::addColumn<QList<bool>>("best");
        // Answer 0 is carried first, then answer 2. Setting the second must clear the first, since
        // a turn has at most one carried answer.
        QTest::newRow("carried moves")
            << Marks{{0, R"({"carried":true})"}, {2, R"({"carried":true})"}}
            << QList<bool>{false, false, true} << QList<bool>{false, false, false};
        // The second mark names "best" alone. It takes that mark from answer 1 to answer 0 and
        // leaves "carried" with answer 1: a field missing from the body is not touched.
        QTest::newRow("best moves, carried apart")
            << Marks{{1, R"({"best":true,"carried":true})"}, {0, R"({"best":true})"}}
            << QList<bool>{false, true, false} << QList<bool>{true, false, false};
        // Setting "best" to false takes the mark away without giving it to another answer, and
        // "carried" stays.
        QTest::newRow("cleared") << Marks{{1, R"({"best":true,"carried":true})"},
                                          {1, R"({"best":false})"}}
                                 << QList<bool>{false, true, false}
                                 << QList<bool>{false, false, false};
    }
    void markingAnswers() {
        QFETCH(Marks, marks);
        QFETCH(QList<bool>, carried);
        QFETCH(QList<bool>, best);
        const Account a = newAccount();
        const qint64 id = createConversation(a);
        const qint64 turn = addTurn(a, id, "three answers");
        const qint64 otherTurn = addTurn(a, id, "another turn");
        QList<QByteArray> answerIds;
        // glm-4 answers twice, so two of the three answers share a model and a mark has to go by
        // the answer's id.
        for (const char* model : {"glm-4", "glm-4-plus", "glm-4"}) {
            Client c(port());
            answerIds << c.raw(chatRequest(a, "glm", model, "x", turn, false))
                             .header("x-quillora-answer");
        }
        Client c(port());
        const QByteArray otherAnswer = c.raw(chatRequest(a, "glm", "glm-4", "x", otherTurn, false))
                                           .header("x-quillora-answer");
        // The answer of the other turn gets both marks before the row's marks are sent. If a mark
        // were unique in the whole conversation and not in its turn, the marks below would clear
        // it.
        const QByteArray base = "/api/conversations/" + QByteArray::number(id) + "/answers/";
        QCOMPARE(call(a, "PATCH", base + otherAnswer, R"({"carried":true,"best":true})").status,
                 200);
        for (const auto& [index, body] : marks) {
            const Reply r = call(a, "PATCH", base + answerIds.at(index), body);
            QCOMPARE(r.status, 200);
            QCOMPARE(QByteArray::number(r.object().value("id").toInteger()), answerIds.at(index));
            // The answer as the mark left it, in either form of the answer.
            QCOMPARE(answersOf(a, id, turn).at(index).toObject(), r.object());
        }
        const QJsonArray answers = answersOf(a, id, turn);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(answers.at(i)["carried"].toBool(), carried.at(i));
            QCOMPARE(answers.at(i)["best"].toBool(), best.at(i));
        }
        // The other turn's marks are its own.
        QCOMPARE(answersOf(a, id, otherTurn).at(0)["carried"].toBool(), true);
        QCOMPARE(answersOf(a, id, otherTurn).at(0)["best"].toBool(), true);
        // An empty object, a string or a number in place of a boolean, and an array in place of an
        // object are all refused.
        for (const QByteArray bad : {R"({})", R"({"carried":"yes"})", R"({"best":1})", "[true]"})
            QCOMPARE(call(a, "PATCH", base + answerIds.at(0), bad).status, 400);
        QCOMPARE(call(a, "PATCH", base + "999999999", R"({"best":true})").status, 404);
    }

    // The hits are labels of the texts that searching() sets up: the turn's prompt and two
    // answers. The keywords differ in length so that short ones are covered too.
    void searching_data() {
        QTest::addColumn<QByteArray>("keyword"); // percent-encoded
        QTest::addColumn<QStringList>("hits");   // "prompt" or which answer, newest first
        // The bytes are 矩 in UTF-8. It stands in the prompt and in the first answer, but not in
        // the second.
        QTest::newRow("1 character") << QByteArray("%E7%9F%A9") << QStringList{"first", "prompt"};
        // Finds "qX" in the prompt and "QX" in the second answer, neither of them written like the
        // keyword.
        QTest::newRow("2 characters, any case")
            << QByteArray("Qx") << QStringList{"second", "prompt"};
        // %25 is an encoded percent sign, so the keyword is zq% and matches "zQ%" in the second
        // answer.
        QTest::newRow("3 characters") << QByteArray("zq%25") << QStringList{"second"};
        QTest::newRow("5+ characters in both")
            << QByteArray("eigen") << QStringList{"second", "first", "prompt"};
        // Decoded this is _%_, which as a LIKE pattern would match nearly any text. The
        // bystander's prompt does contain it literally, so an empty result also shows that other
        // users' texts are left out.
        QTest::newRow("LIKE wildcards are literal") << QByteArray("_%25_") << QStringList{};
        QTest::newRow("nothing") << QByteArray("zebra") << QStringList{};
    }
    // Fills one turn with known texts, puts similar ones under another account and then compares
    // the hits with their order.
    void searching() {
        QFETCH(QByteArray, keyword);
        QFETCH(QStringList, hits);
        const Account a = newAccount();
        const Account bystander = newAccount();
        const qint64 id = createConversation(a, "Linear algebra");
        const qint64 turn = addTurn(a, id, "矩阵 and EIGENvalues, qX");
        // Answers by the fake vendor, so that their texts are known.
        const auto record = [&](const Account& who, qint64 t, const QString& text) {
            // Sets a new script for each answer and reads the stream to its end, so that the
            // answer is stored before the next one is asked for. The id comes from the reply's
            // header.
            Script s;
            s.steps = {{0, Script::delta(text)}, {0, Script::finish() + Script::done()}};
            m_vendor->setScript(s);
            Client c(port());
            c.sendOnly(chatRequest(who, "deepseek", "deepseek-chat", "x", t, true));
            return c.readStream().header("x-quillora-answer").toLongLong();
        };
        // Turns an answer's id back into the label the data rows use.
        QMap<qint64, QString> names;
        // Recorded in this order, so the second answer is the newer one and has to come first
        // among the hits.
        names[record(a, turn, "first: 矩 eigenvalue")] = "first";
        names[record(a, turn, "second: QX, zQ% and eigen")] = "second";
        // Another user's texts and an unrelated turn are never found.
        const qint64 theirs =
            addTurn(bystander, createConversation(bystander), "矩阵 Qx zq% eigen _%_");
        record(bystander, theirs, "矩阵 Qx zq% eigen");
        addTurn(a, createConversation(a), "nothing here");

        const Reply r = search(a, keyword);
        QCOMPARE(r.status, 200);
        const QJsonArray results = r.object().value("results").toArray();
        QStringList got;
        for (const QJsonValue& h : results) {
            QCOMPARE(h["conversation_id"].toInteger(), id);
            QCOMPARE(h["title"].toString(), QString("Linear algebra"));
            QCOMPARE(h["turn_id"].toInteger(), turn);
            QCOMPARE(h["prompt"].toString(), QString("矩阵 and EIGENvalues, qX"));
            // A hit in the prompt belongs to no answer, so the three fields about an answer are
            // null.
            if (h["answer_id"].isNull()) {
                QVERIFY(h["model"].isNull() && h["text"].isNull());
                got << "prompt";
            } else {
                QCOMPARE(h["model"].toString(), QString("deepseek-chat"));
                // An unknown id gives an empty label, and each text starts with that. The empty
                // entry then shows up in the comparison of the labels below.
                QVERIFY(h["text"].toString().startsWith(names.value(h["answer_id"].toInteger())));
                got << names.value(h["answer_id"].toInteger());
            }
        }
        QCOMPARE(got, hits);
        // Without hits the total is 0, but there is still one page.
        QCOMPARE(
            r.object().value("pagination").toObject(),
            QJsonObject({{"page", 1}, {"pageSize", 6}, {"total", hits.size()}, {"totalPages", 1}}));
    }

    // Nine hits at four a page come as 4, 4 and 1, which makes three pages.
    void searchPagesAndErrors() {
        const Account a = newAccount();
        const qint64 id = createConversation(a);
        // Kept newest first, like the results.
        QList<qint64> turns;
        for (int i = 0; i < 9; ++i)
            turns.prepend(addTurn(a, id, QStringLiteral("needle %1").arg(i)));
        QList<qint64> got;
        for (int page = 1; page <= 3; ++page)
            for (const QJsonValue& h :
                 search(a, "needle", page, 4).object().value("results").toArray())
                got << h["turn_id"].toInteger();
        // Compares the pages joined together, so a hit missing or given twice at a page break is
        // noticed.
        QCOMPARE(got, turns);
        QCOMPARE(search(a, "needle", 1, 4).object().value("pagination")["totalPages"].toInt(), 3);
        QCOMPARE(search(a, "needle", 0).status, 400);
        // A keyword of 201 characters is refused, and so is the next one, whose %00 decodes to a
        // NUL.
        QCOMPARE(search(a, QByteArray(201, 'k')).status, 400);
        QCOMPARE(search(a, "a%00b").status, 400);
        // The path is known but only for reading, hence 405 and not 404.
        QCOMPARE(call(a, "POST", "/api/conversations/search/needle", "{}").status, 405);
        // The notebook search is another matter.
        QCOMPARE(
            call(a, "GET", "/api/notebooks/users/" + QByteArray::number(a.id) + "/search/needle")
                .object()
                .value("pagination")["total"]
                .toInt(),
            0);
    }

    // The table of "Your models": per model over the caller's answers only, medians of the
    // complete answers' figures, best marks as they were set.
    void modelStatsOverTheCallersConversations() {
        const Account a = newAccount();
        const Account stranger = newAccount();
        const qint64 id = createConversation(a);
        const qint64 strangers = createConversation(stranger);
        QList<qint64> turns;
        for (int i = 0; i < 3; ++i)
            turns << addTurn(a, id, QStringLiteral("turn %1").arg(i));
        const qint64 strangerTurn = addTurn(stranger, strangers, "theirs");
        // 0 is what addTurn() gives on failure. Rows filled in under such an id would make the
        // figures below meaningless.
        QVERIFY(!turns.contains(0) && strangerTurn > 0);

        // Straight in the database, with figures of our choosing.
        Storage storage(m_server->config().database, QStringLiteral("stats-filler"));
        QString error;
        QVERIFY2(storage.open(&error), qPrintable(error));
        // One answer to be stored. firstMs is empty when no piece ever came, and usage is the raw
        // JSON, empty when the vendor gave none.
        struct Row {
            qint64 user;
            qint64 turn;
            const char* model;
            quillora::server::AnswerState state;
            std::optional<qint64> firstMs;
            qint64 durationMs;
            QByteArray usage;
        };
        using quillora::server::AnswerState;
        // A rate is the tokens over the time after the first piece: 20 tokens in 1100 - 100 ms
        // make 20 a second. completion_tokens counts before total_tokens, so the 99 is ignored,
        // while the third row has only a total: 10 in 500 ms, again 20. Sorted, the rates are 20,
        // 20, 30 and 40, and the median is the mean of the middle two, 25.
        const QList<Row> rows{
            // glm-4: three turns, a regenerated answer beside the first; first pieces 100, 300,
            // 200, 900 → median 250; rates 20/1 s, 40/1 s, 10/0.5 s, 60/2 s → median 25.
            {a.id, turns[0], "glm-4", AnswerState::Complete, 100, 1100,
             R"({"completion_tokens":20,"total_tokens":99})"},
            {a.id, turns[0], "glm-4", AnswerState::Complete, 300, 1300,
             R"({"completion_tokens":40})"},
            {a.id, turns[1], "glm-4", AnswerState::Complete, 200, 700, R"({"total_tokens":10})"},
            {a.id, turns[2], "glm-4", AnswerState::Complete, 900, 2900,
             R"({"completion_tokens":60})"},
            // deepseek-chat: one complete answer without usage, one stopped (no figures).
            {a.id, turns[0], "deepseek-chat", AnswerState::Complete, 500, 800, {}},
            {a.id, turns[1], "deepseek-chat", AnswerState::Stopped, 50, 60,
             R"({"completion_tokens":"many"})"},
            // qwen-max: failed only.
            {a.id, turns[2], "qwen-max", AnswerState::Failed, std::nullopt, 600, {}},
            // Another user's answer counts for them only.
            {stranger.id, strangerTurn, "glm-4", AnswerState::Complete, 5, 10,
             R"({"completion_tokens":1})"},
        };
        QList<quillora::server::StoredAnswer> answers;
        // Reserves a block of ids and returns the first. The rows take them one after another, so
        // first + n further down is the answer of row n.
        qint64 answerId = storage.reserveAnswerIds(rows.size());
        for (const Row& r : rows) {
            quillora::server::StoredAnswer stored;
            stored.id = answerId++;
            stored.userId = r.user;
            stored.turnId = r.turn;
            stored.model = QString::fromLatin1(r.model);
            stored.outcome.state = r.state;
            stored.outcome.text = QStringLiteral("text");
            stored.outcome.firstPieceMs = r.firstMs;
            stored.outcome.durationMs = r.durationMs;
            stored.outcome.usageJson = r.usage;
            stored.createdMs = 1;
            answers << stored;
        }
        // Stored in one call, before anything is marked: the marks below go over HTTP and need the
        // answers to be there.
        storage.storeAnswers(answers);
        const qint64 first = answers.first().id;
        // Marks as the caller does, over HTTP, so that moving a mark within its turn is the
        // server's own work.
        const auto mark = [&](qint64 answer, const QByteArray& body) {
            return call(a, "PATCH",
                        "/api/conversations/" + QByteArray::number(id) + "/answers/" +
                            QByteArray::number(answer),
                        body)
                .status;
        };
        // Best in turn 0 moves from glm-4 to deepseek-chat; glm-4 is best in turn 1; the
        // stopped answer of turn 1 is marked and unmarked again.
        QCOMPARE(mark(first, R"({"best":true})"), 200);
        // Row 4 is deepseek-chat's answer in turn 0. It takes the mark from row 0, so glm-4 keeps
        // none in that turn.
        QCOMPARE(mark(first + 4, R"({"best":true})"), 200);
        // Row 2 is glm-4 in turn 1. Row 5, the stopped answer of the same turn, takes the mark
        // over and gives it up again, which leaves the turn without one until row 2 is marked once
        // more.
        QCOMPARE(mark(first + 2, R"({"best":true})"), 200);
        QCOMPARE(mark(first + 5, R"({"best":true})"), 200);
        QCOMPARE(mark(first + 5, R"({"best":false})"), 200);
        QCOMPARE(mark(first + 2, R"({"best":true})"), 200);

        const Reply r = call(a, "GET", "/api/conversations/stats");
        QCOMPARE(r.status, 200);
        // glm-4 has four answers but three turns, as the two of turn 0 count once. The stopped
        // answer adds neither a turn nor a time, and without usage the rate is null. A model that
        // only failed is still listed, with zeros and nulls. The array is compared in order, the
        // model with the most turns first.
        const QJsonArray expected{
            QJsonObject{{"model", "glm-4"},
                        {"turns_answered", 3},
                        {"times_best", 1},
                        {"median_first_piece_ms", 250},
                        {"median_tokens_per_second", 25}},
            QJsonObject{{"model", "deepseek-chat"},
                        {"turns_answered", 1},
                        {"times_best", 1},
                        {"median_first_piece_ms", 500},
                        {"median_tokens_per_second", QJsonValue::Null}},
            QJsonObject{{"model", "qwen-max"},
                        {"turns_answered", 0},
                        {"times_best", 0},
                        {"median_first_piece_ms", QJsonValue::Null},
                        {"median_tokens_per_second", QJsonValue::Null}},
        };
        QCOMPARE(r.object().value("results").toArray(), expected);
        // The stranger sees their one answer; a new user an empty table; no token, 401.
        const QJsonArray theirs =
            call(stranger, "GET", "/api/conversations/stats").object().value("results").toArray();
        QCOMPARE(theirs.size(), 1);
        QCOMPARE(theirs.at(0)["median_first_piece_ms"].toInt(), 5);
        // One token in the 5 ms between the first piece and the end makes 200 a second.
        QCOMPARE(theirs.at(0)["median_tokens_per_second"].toDouble(), 200.0);
        // A user without answers gets an empty list with the usual form around it, not an error.
        QCOMPARE(call(newAccount(), "GET", "/api/conversations/stats").object(),
                 QJsonObject({{"results", QJsonArray()}}));
        Client anonymous(port());
        QCOMPARE(anonymous.request("GET", "/api/conversations/stats").status, 401);
    }

    void tooManyTurns() {
        // Straight in the database: a thousand turns over HTTP take long.
        const Account a = newAccount();
        const qint64 id = createConversation(a);
        Storage storage(m_server->config().database, QStringLiteral("turns-filler"));
        QString error;
        QVERIFY2(storage.open(&error), qPrintable(error));
        // Leaves room for exactly one more turn below the limit of 1000.
        for (int i = 0; i < 999; ++i)
            QCOMPARE(storage.addTurn(a.id, id, "p", "[]", "t", 1, 1000).result,
                     TurnOutcome::Result::Added);
        // The thousandth turn still goes in, over HTTP. The next one is refused, and the error has
        // to name the limit.
        QVERIFY(addTurn(a, id, "the last one") > 0);
        const Reply full =
            call(a, "POST", "/api/conversations/" + QByteArray::number(id) + "/turns",
                 json({{"prompt", "one more"}, {"messages", messagesOf("x")}}));
        QCOMPARE(full.status, 400);
        QVERIFY(full.object().value("error").toString().contains("1000"));
    }

    // Runs on a database of its own, since a server that deletes old conversations would get in
    // the way of the other tests.
    void retentionDeletesWhatNobodyTouched() {
        QTemporaryDir dir;
        std::unique_ptr<PostgresDatabase> pg;
        QString database;
        if (postgres()) {
            pg = std::make_unique<PostgresDatabase>();
            database = pg->url();
        }
        auto config = testConfig(dir.path(), database);
        {
            // Conversations written long ago and just now, before the server starts.
            Storage storage(config.database, QStringLiteral("retention"));
            QString error;
            // The server has not started on this database yet, so the tables must be made here
            // before anything can be written.
            QVERIFY2(storage.open(&error) && storage.migrate(&error), qPrintable(error));
            const qint64 user =
                *storage.createUser("old@example.com", "old@example.com", "old", "x", 1);
            // 24 x 60 x 60 x 1000 milliseconds.
            const qint64 day = 86'400'000;
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            const qint64 old =
                storage.createConversation(user, "old", "new", {}, now - 3 * day)->id;
            const qint64 touched =
                storage.createConversation(user, "touched", "new", {}, now - 3 * day)->id;
            // Created three days ago like "old", but with a turn from half a day ago. The age
            // counts from the last change, so this one has to stay.
            storage.addTurn(user, touched, "p", "[]", "", now - day / 2, 1000);
            const qint64 fresh = storage.createConversation(user, "fresh", "new", {}, now)->id;
            // With a limit of two days, "old" at three days goes, while "touched" at half a day
            // and "fresh" stay. The short interval lets the test see more than one run.
            config.conversationRetentionDays = 2;
            config.conversationPruneIntervalMs = 50;
            TestServer server(config);
            QVERIFY(server.ok());
            // Polls until a run has deleted it. The two checks after it need no waiting, as the
            // same limit applies to them.
            QTRY_VERIFY(!storage.conversation(user, old));
            QVERIFY(storage.conversation(user, touched));
            QVERIFY(storage.conversation(user, fresh));
            // A later run deletes what has aged since.
            storage.addTurn(user,
                            storage.createConversation(user, "", "new", {}, now - 5 * day)->id, "p",
                            "[]", "", now - 4 * day, 1000);
            // Both the creation, five days ago, and the turn, four days ago, are past the limit.
            // The total has to come back to two, "touched" and "fresh", whether a run comes before
            // the turn is added or after it.
            QTRY_COMPARE(storage.conversationsPage(user, 1, 10).total, 2);
        }
    }

    void upgradeFromThePreviousRelease() {
        // A database as the previous release left it: every version before
        // the conversations, with an account, a notebook and entries.
        QTemporaryDir dir;
        std::unique_ptr<PostgresDatabase> pg;
        QString database;
        if (postgres()) {
            pg = std::make_unique<PostgresDatabase>();
            database = pg->url();
        }
        auto config = testConfig(dir.path(), database);
        // Declared outside the block, because the id is needed again after the old database has
        // been closed.
        qint64 notebook = 0;
        {
            // The block ends this connection before the server opens the same database to upgrade
            // it.
            Storage old(config.database, QStringLiteral("previous-release"));
            QString error;
            QVERIFY2(old.open(&error), qPrintable(error));
            // The second argument is the version to stop at, here the last one before the
            // conversations.
            QVERIFY2(old.migrate(&error, quillora::server::migrations::kConversationsVersion - 1),
                     qPrintable(error));
            QCOMPARE(old.schemaVersion(), quillora::server::migrations::kConversationsVersion - 1);
            // Made here rather than over HTTP: a server of this release would
            // upgrade the database first. The hash is the server's own kind.
            const QByteArray hash = quillora::server::hashPassword(
                "pw-1", quillora::server::PasswordCost{config.passwordOpsLimit,
                                                       size_t(config.passwordMemKiB) * 1024});
            const qint64 user = *old.createUser("before@example.com", "before@example.com",
                                                "before@example.com", hash, 1);
            notebook = old.createNotebook(user, "kept", 1)->id;
            QVERIFY(
                old.addEntry(user, notebook, "glm-4", "matrix prompt", "an answer 矩阵", {}, 1));
            // Adding the data must not have moved the version, or the server below would have
            // nothing left to upgrade.
            QCOMPARE(old.schemaVersion(), quillora::server::migrations::kConversationsVersion - 1);
        }
        // Starting the server brings the database up to date; no other step of the test asks for
        // it.
        TestServer server(config);
        QVERIFY2(server.ok(), qPrintable(server.error()));
        Client c(server.port());
        // Logs in with the password whose hash was written before the upgrade, so the account must
        // have come through unchanged.
        const Reply login =
            c.post("/api/auth/login", {{"email", "before@example.com"}, {"password", "pw-1"}});
        QCOMPARE(login.status, 200);
        const QByteArray token = login.object().value("token").toString().toLatin1();
        // The id comes from the token, as the one from the old database went out of scope with its
        // block.
        const qint64 user = tokenUserId(token);
        // What was there is there, and found as before.
        QCOMPARE(c.get("/api/notebooks/entries/" + QByteArray::number(notebook), token)
                     .object()
                     .value("pagination")["total"]
                     .toInt(),
                 1);
        // Looks for 矩, which stands in the entry's answer "an answer 矩阵" from before the upgrade.
        QCOMPARE(
            c.get("/api/notebooks/users/" + QByteArray::number(user) + "/search/%E7%9F%A9", token)
                .object()
                .value("pagination")["total"]
                .toInt(),
            1);
        // Conversations work on the upgraded database.
        const Reply created =
            c.request("POST", "/api/conversations", R"({"mode":"new","models":["glm-4"]})",
                      {{"x-auth-token", token}, {"Content-Type", "application/json"}});
        QCOMPARE(created.status, 201);
        const QByteArray path =
            "/api/conversations/" + QByteArray::number(created.object().value("id").toInteger());
        QCOMPARE(
            c.request("POST", path + "/turns",
                      json({{"prompt", "矩阵 after the upgrade"}, {"messages", messagesOf("x")}}),
                      {{"x-auth-token", token}, {"Content-Type", "application/json"}})
                .status,
            201);
        // Finds the new prompt and nothing else: the notebook entry holds the same character but
        // does not belong to the conversations.
        QCOMPARE(c.get("/api/conversations/search/%E7%9F%A9", token)
                     .object()
                     .value("pagination")["total"]
                     .toInt(),
                 1);
        // Opened without calling migrate(), so the version read here is the one the server left
        // behind.
        Storage upgraded(config.database, QStringLiteral("upgraded"));
        QString error;
        QVERIFY(upgraded.open(&error));
        // All the migrations must have run, including those after the one that brought the
        // conversations.
        QCOMPARE(upgraded.schemaVersion(), quillora::server::migrations::kCount);
    }
};

// Runs without a display, on QCoreApplication, whose event loop the polling QTRY macros and
// qWait() rely on.
QTEST_GUILESS_MAIN(ServerConversationsTest)
#include "tst_server_conversations.moc"
