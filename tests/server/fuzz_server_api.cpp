// libFuzzer harness over the REST endpoints: the server of this process on a
// temporary SQLite database with the offline vendors, reached over loopback so
// that every request passes the check of its head and then its handler.
// Input: [endpoint][flags] then three lines: a path part, a query, a body.
//  - endpoint: a row of the route table (its captures filled with the path
//    part, or with ids of the account's own or another account's objects), or
//    any method and path;
//  - flags: which token is sent (the account's, the other account's, a broken
//    one, none), whether an event stream is asked for, which ids fill captures,
//    and which turn a chat request names to be recorded (none, the account's,
//    the other account's, a malformed one).
// It asserts that no answer is a 500 or missing, that every JSON answer is
// valid JSON and every answer from 400 up holds a string "error", that an
// entry added comes back unchanged from its notebook's page of entries, that
// another account's notebook or conversation is never read, and that a chat
// is recorded exactly when it names a turn of its own account. One database
// for the whole process; what an input creates is deleted again after it.
#include "server_test_support.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using qtest::Headers;
using qtest::StreamReply;

struct Endpoint {
    QByteArray method;
    QByteArray path; // "{}" is the capture, filled by the input
};

const QList<Endpoint> kEndpoints = {
    {"GET", "/healthz"},
    {"POST", "/api/auth/register"},
    {"POST", "/api/auth/login"},
    {"POST", "/api/ai/{}/chat"},
    {"POST", "/api/ai/chat"},
    {"GET", "/api/models"},
    {"GET", "/api/vendors/status"},
    {"POST", "/api/notebooks/create"},
    {"POST", "/api/notebooks/entry/add"},
    {"DELETE", "/api/notebooks/entry/{}"},
    {"PUT", "/api/notebooks/entry/{}"},
    {"GET", "/api/notebooks/entries/{}"},
    {"GET", "/api/notebooks/users/{}/search/keyword"},
    {"GET", "/api/notebooks/{}"},
    {"DELETE", "/api/notebooks/{}"},
    {"GET", "/api/conversations"},
    {"POST", "/api/conversations"},
    {"GET", "/api/conversations/search/{}"},
    {"GET", "/api/conversations/{}"},
    {"PATCH", "/api/conversations/{}"},
    {"DELETE", "/api/conversations/{}"},
    {"POST", "/api/conversations/{}/turns"},
    // "{a}": an answer of that conversation.
    {"PATCH", "/api/conversations/{}/answers/{a}"},
};

// Turns and answers recorded into the accounts' conversations before they
// are made again, so that the database stays small.
constexpr int kMaxRecorded = 200;

struct World {
    QTemporaryDir dir;
    std::unique_ptr<qtest::TestServer> server;
    std::unique_ptr<qtest::Client> client;
    qtest::Account me;
    qtest::Account other;
    qint64 myNotebook = 0;
    qint64 otherNotebook = 0;
    qint64 myEntry = 0;
    // A conversation of each account with one turn and one recorded answer.
    qint64 myConversation = 0;
    qint64 otherConversation = 0;
    qint64 myTurn = 0;
    qint64 otherTurn = 0;
    qint64 myAnswer = 0;
    qint64 otherAnswer = 0;
    int recorded = 0;
};

void fail(const char* what, const QByteArray& request, const StreamReply& reply) {
    std::fprintf(stderr, "%s\n-- request --\n%s\n-- answer %d --\n%s\n", what, request.constData(),
                 reply.status, reply.body.left(4000).constData());
    std::abort();
}

qtest::Client& client(World& w) {
    if (!w.client || !w.client->isConnected())
        w.client = std::make_unique<qtest::Client>(w.server->port());
    return *w.client;
}

StreamReply send(World& w, const QByteArray& method, const QByteArray& target,
                 const QByteArray& body, const Headers& headers) {
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    client(w).sendOnly(out + "\r\n" + body);
    StreamReply reply = client(w).readStream();
    if (reply.header("connection").toLower() == "close")
        w.client.reset();
    return reply;
}

qint64 createNotebook(World& w, const qtest::Account& a, const QByteArray& name) {
    const QByteArray body = QJsonDocument(QJsonObject{{"user_id", a.id}, {"name", QString(name)}})
                                .toJson(QJsonDocument::Compact);
    const StreamReply r = send(w, "POST", "/api/notebooks/create", body,
                               {{"Content-Type", "application/json"}, {"x-auth-token", a.token}});
    return QJsonDocument::fromJson(r.body).object().value("id").toInteger();
}

// The notebooks and the entry the captures name; made again when an input deleted them.
void makeObjects(World& w) {
    w.myNotebook = createNotebook(w, w.me, "mine");
    w.otherNotebook = createNotebook(w, w.other, "theirs");
    const QByteArray entry = QJsonDocument(QJsonObject{{"notebook_id", w.myNotebook},
                                                       {"api_name", "openai"},
                                                       {"prompt", "kept"},
                                                       {"answer", "kept"}})
                                 .toJson(QJsonDocument::Compact);
    const StreamReply r =
        send(w, "POST", "/api/notebooks/entry/add", entry,
             {{"Content-Type", "application/json"}, {"x-auth-token", w.me.token}});
    w.myEntry = QJsonDocument::fromJson(r.body).object().value("id").toInteger();
    if (!w.me.id || !w.other.id || !w.myNotebook || !w.otherNotebook || !w.myEntry) {
        std::fprintf(stderr, "could not set up the accounts' notebooks\n");
        std::abort();
    }
}

qint64 idOf(const StreamReply& r) {
    return QJsonDocument::fromJson(r.body).object().value("id").toInteger();
}

// The conversation of one account, its turn and its answer, recorded by the server as the
// offline model's answer to a chat that names the turn.
void makeConversation(World& w, const qtest::Account& a, qint64* conversation, qint64* turn,
                      qint64* answer) {
    const Headers headers{{"Content-Type", "application/json"}, {"x-auth-token", a.token}};
    if (*conversation)
        send(w, "DELETE", "/api/conversations/" + QByteArray::number(*conversation), {}, headers);
    *conversation = idOf(
        send(w, "POST", "/api/conversations", R"({"mode":"new","models":["qwen-max"]})", headers));
    *turn =
        idOf(send(w, "POST", "/api/conversations/" + QByteArray::number(*conversation) + "/turns",
                  R"({"prompt":"kept","messages":[{"role":"user","content":"kept"}]})", headers));
    Headers recording = headers;
    recording.append({"x-quillora-turn", QByteArray::number(*turn)});
    *answer =
        send(w, "POST", "/api/ai/chat",
             R"({"model":"qwen-max","messages":[{"role":"user","content":"kept"}]})", recording)
            .header("x-quillora-answer")
            .toLongLong();
    if (!*conversation || !*turn || !*answer) {
        std::fprintf(stderr, "could not set up the accounts' conversations\n");
        std::abort();
    }
}

void makeConversations(World& w) {
    makeConversation(w, w.me, &w.myConversation, &w.myTurn, &w.myAnswer);
    makeConversation(w, w.other, &w.otherConversation, &w.otherTurn, &w.otherAnswer);
    w.recorded = 0;
}

World& world() {
    static World* w = [] {
        static int argc = 1;
        static char name[] = "fuzz-server-api";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv); // lives for the process
        auto* out = new World;
        quillora::server::Config config = qtest::testConfig(out->dir.path());
        config.offlineStreamDelayMs = 0;
        config.logRequests = false;
        // Failed logins stay refused (429) past their limit, but are never slowed down: a
        // delay per attempt would stop the run for seconds each time.
        config.loginMaxFailuresPerEmail = 0;
        out->server = std::make_unique<qtest::TestServer>(config);
        if (!out->server->ok()) {
            std::fprintf(stderr, "server did not start: %s\n", qPrintable(out->server->error()));
            std::abort();
        }
        out->me = qtest::registerAndLogin(out->server->port(), "me@example.org");
        out->other = qtest::registerAndLogin(out->server->port(), "other@example.org");
        makeObjects(*out);
        makeConversations(*out);
        return out;
    }();
    return *w;
}

// The id a capture gets when the input gives no text for it.
QByteArray defaultCapture(const World& w, const Endpoint& e, int choice) {
    if (e.path.startsWith("/api/ai/"))
        return QList<QByteArray>{"openai", "anthropic", "deepseek", "nosuch"}.value(choice);
    if (e.path.startsWith("/api/conversations/search/"))
        return QList<QByteArray>{"kept", "%25", "_", QUrl::toPercentEncoding("能量")}.value(choice);
    if (e.path.startsWith("/api/conversations/"))
        return QList<QByteArray>{QByteArray::number(w.myConversation),
                                 QByteArray::number(w.otherConversation), "0", "99999999999"}
            .value(choice);
    const bool user =
        e.path.contains("/users/") || (e.method == "GET" && e.path == "/api/notebooks/{}");
    const bool entry = e.path.contains("/entry/");
    const qint64 mine = user ? w.me.id : entry ? w.myEntry : w.myNotebook;
    const qint64 theirs = user ? w.other.id : w.otherNotebook;
    return QList<QByteArray>{QByteArray::number(mine), QByteArray::number(theirs), "0",
                             "99999999999"}
        .value(choice);
}

// Checks the entry an add answered with against its notebook's page.
void checkEntryReadsBack(World& w, const QByteArray& request, const StreamReply& added,
                         const QJsonObject& sent) {
    const QJsonObject entry = QJsonDocument::fromJson(added.body).object();
    const qint64 id = entry.value("id").toInteger();
    const qint64 notebook = entry.value("notebook_id").toInteger();
    for (const char* member : {"prompt", "answer", "api_name"})
        if (entry.value(member) != sent.value(member))
            fail("the added entry is not the text sent", request, added);
    const StreamReply page =
        send(w, "GET", "/api/notebooks/entries/" + QByteArray::number(notebook) + "?pageSize=100",
             {}, {{"x-auth-token", w.me.token}});
    if (page.status != 200)
        fail("the page of the added entry's notebook does not read", request, page);
    bool found = false;
    for (const QJsonValue& v :
         QJsonDocument::fromJson(page.body).object().value("results").toArray()) {
        const QJsonObject row = v.toObject();
        if (row.value("id").toInteger() != id)
            continue;
        found = true;
        for (const char* member : {"prompt", "answer", "api_name"})
            if (row.value(member) != sent.value(member))
                fail("the entry page gives another text than was added", request, page);
    }
    if (!found)
        fail("the added entry is not on its notebook's page", request, page);
    send(w, "DELETE", "/api/notebooks/entry/" + QByteArray::number(id), {},
         {{"x-auth-token", w.me.token}});
}

void checkAnswer(const QByteArray& request, const StreamReply& reply) {
    if (reply.status == 0 || !reply.complete)
        fail("no complete answer", request, reply);
    if (reply.status >= 500)
        fail("a server error", request, reply);
    if (reply.header("content-type").startsWith("text/event-stream")) {
        for (const auto& event : reply.events)
            if (event.type != "" && QJsonDocument::fromJson(event.data).isNull())
                fail("an event whose data is not JSON", request, reply);
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
    if (error.error != QJsonParseError::NoError)
        fail("an answer that is not JSON", request, reply);
    if (reply.status >= 400 && !doc.object().value("error").isString())
        fail("a refusal without a string \"error\"", request, reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    World& w = world();
    const uint8_t pick = data[0];
    const uint8_t flags = data[1];
    const QList<QByteArray> lines =
        QByteArray(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2)).split('\n');
    const QByteArray part = lines.value(0);
    const QByteArray query = lines.value(1);
    const QByteArray body = lines.mid(2).join('\n');

    QByteArray method;
    QByteArray path;
    if (pick % (kEndpoints.size() + 1) == kEndpoints.size()) {
        // Any method and path: "METHOD /path".
        const qsizetype blank = part.indexOf(' ');
        method = blank > 0 ? part.left(blank) : QByteArray("GET");
        path = QUrl::toPercentEncoding(QString::fromUtf8(part.mid(blank + 1)), "/%");
        if (!path.startsWith('/'))
            path.prepend('/');
    } else {
        const Endpoint& e = kEndpoints[pick % (kEndpoints.size() + 1)];
        method = e.method;
        const QByteArray capture = part.isEmpty()
                                       ? defaultCapture(w, e, (flags >> 4) & 3)
                                       : QUrl::toPercentEncoding(QString::fromUtf8(part), "%");
        path = QByteArray(e.path).replace("{}", capture);
        const qint64 answer = ((flags >> 4) & 3) == 1 ? w.otherAnswer : w.myAnswer;
        path.replace("{a}", QByteArray::number(answer));
    }
    QByteArray target = path;
    if (!query.isEmpty())
        target += '?' + QUrl::toPercentEncoding(QString::fromUtf8(query), "=&%+");

    Headers headers{{"Content-Type", "application/json"}};
    switch (flags & 3) {
    case 0:
        headers.append({"x-auth-token", w.me.token});
        break;
    case 1:
        headers.append({"x-auth-token", w.other.token});
        break;
    case 2:
        headers.append({"x-auth-token", w.me.token.left(w.me.token.size() - 1) + "x"});
        break;
    default:
        break;
    }
    if (flags & 4)
        headers.append({QByteArray("Accept"), QByteArray("text/event-stream")});
    const int recording = flags >> 6;
    const bool chat = path.startsWith("/api/ai/");
    if (chat && recording > 0)
        headers.append({"x-quillora-turn", recording == 1   ? QByteArray::number(w.myTurn)
                                           : recording == 2 ? QByteArray::number(w.otherTurn)
                                                            : part.left(20)});

    const QByteArray request = method + ' ' + target + '\n' + body;
    const StreamReply reply = send(w, method, target, body, headers);
    checkAnswer(request, reply);

    const bool asMe = (flags & 3) == 0;
    if (reply.status == 201 && asMe && path == "/api/notebooks/entry/add")
        checkEntryReadsBack(w, request, reply, QJsonDocument::fromJson(body).object());
    if (reply.status == 200 && asMe && method == "GET" &&
        path == "/api/notebooks/entries/" + QByteArray::number(w.otherNotebook))
        fail("another account's notebook was read", request, reply);
    const QByteArray theirs = "/api/conversations/" + QByteArray::number(w.otherConversation);
    if (reply.status == 200 && asMe && (path == theirs || path.startsWith(theirs + '/')))
        fail("another account's conversation was read or changed", request, reply);
    const bool stored = !reply.header("x-quillora-answer").isEmpty();
    if (chat && stored && !(recording == 1 && asMe))
        fail("an answer was recorded into a turn the request does not own", request, reply);
    if (chat && reply.status == 200 && recording == 1 && asMe && !stored)
        fail("an answer to one of the account's turns was not recorded", request, reply);
    if (stored || (reply.status == 201 && path.endsWith("/turns")))
        ++w.recorded;
    // What the input made is removed again, so the database stays small.
    if (reply.status == 201 && path == "/api/notebooks/create") {
        const qint64 id = QJsonDocument::fromJson(reply.body).object().value("id").toInteger();
        if (id != w.myNotebook && id != w.otherNotebook)
            send(w, "DELETE", "/api/notebooks/" + QByteArray::number(id), {},
                 {{"x-auth-token", (flags & 3) == 1 ? w.other.token : w.me.token}});
    }
    if (reply.status == 201 && path == "/api/conversations") {
        const qint64 id = idOf(reply);
        send(w, "DELETE", "/api/conversations/" + QByteArray::number(id), {},
             {{"x-auth-token", (flags & 3) == 1 ? w.other.token : w.me.token}});
    }
    if (reply.status == 200 && method == "DELETE") {
        if (path.startsWith("/api/conversations/")) {
            // The deleted one is gone: nothing to delete before making it again.
            (w.myConversation == path.mid(19).toLongLong() ? w.myConversation
                                                           : w.otherConversation) = 0;
            makeConversations(w);
        } else {
            makeObjects(w);
        }
    } else if (w.recorded > kMaxRecorded) {
        makeConversations(w);
    }
    return 0;
}
