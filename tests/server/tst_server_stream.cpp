// Chat answers as Server-Sent Events: from the offline model and from a fake
// OpenAI-style vendor that streams, breaks, stalls or answers plain JSON;
// the client going away stops the vendor request; the JSON form is unchanged.
#include "server_test_support.h"

#include "models.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QTest>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qtest;
using quillora::server::ChatMessage;
using Script = VendorScript;

namespace {

const QString kKey = QStringLiteral("sk-stream-7c1e-secret");
constexpr int kVendorTimeoutMs = 600;
constexpr int kKeepAliveMs = 60;

QJsonArray conversation() {
    return {QJsonObject{{"role", "system"}, {"content", "You are a helpful assistant."}},
            QJsonObject{{"role", "user"}, {"content", "Tell me about streams"}}};
}

QByteArray chatRequest(const QByteArray& vendor, const QString& model, const QByteArray& token,
                       bool stream, const QByteArray& version = "HTTP/1.1") {
    const QByteArray body = QJsonDocument(QJsonObject{{"messages", conversation()},
                                                      {"model", model},
                                                      {"save_to_notebook", false}})
                                .toJson(QJsonDocument::Compact);
    return "POST /api/ai/" + vendor + "/chat " + version +
           "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nx-auth-token: " + token +
           (stream ? "\r\nAccept: text/event-stream" : "") +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QStringList texts(const StreamReply& r) {
    QStringList out;
    for (const QJsonObject& o : r.data("delta"))
        out << o.value("text").toString();
    return out;
}

// Sends a request on a socket with a small receive buffer and takes the
// answer a few bytes at a time until the server closes or time runs out.
struct SlowRead {
    qint64 bytes = 0;
    bool cut = false; // the server closed before the answer was complete
};
SlowRead readSlowly(quint16 port, const QByteArray& request, int bytesPerStep, int pauseMs,
                    int maxMs) {
    SlowRead out;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int receiveBuffer = 16 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        ::close(fd);
        return out;
    }
    QByteArray buffer(bytesPerStep, Qt::Uninitialized);
    QDeadlineTimer deadline(maxMs);
    while (!deadline.hasExpired()) {
        const ssize_t n = ::recv(fd, buffer.data(), size_t(bytesPerStep), 0);
        if (n <= 0) {
            out.cut = true;
            break;
        }
        out.bytes += n;
        QThread::msleep(pauseMs);
    }
    ::close(fd);
    return out;
}

QJsonObject usageJson(qint64 prompt, qint64 completion) {
    return {{"prompt_tokens", prompt},
            {"completion_tokens", completion},
            {"total_tokens", prompt + completion}};
}

} // namespace

class ServerStreamTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<FakeVendor> m_vendor;
    std::unique_ptr<TestServer> m_server;
    Account m_account;

    StreamReply ask(const QByteArray& vendor, const QString& model, int stopAfterEvents = -1) {
        Client c(m_server->port());
        c.sendOnly(chatRequest(vendor, model, m_account.token, true));
        return c.readStream(stopAfterEvents);
    }

private slots:
    void initTestCase() {
        m_vendor = std::make_unique<FakeVendor>();
        auto config = testConfig(m_dir.path());
        config.vendorTimeoutMs = kVendorTimeoutMs;
        config.streamKeepAliveMs = kKeepAliveMs;
        config.offlineStreamDelayMs = 1;
        config.vendors["deepseek"].baseUrl = m_vendor->url();
        config.vendors["deepseek"].apiKey = kKey;
        m_server = std::make_unique<TestServer>(config);
        QVERIFY2(m_server->ok(), qPrintable(m_server->error()));
        m_account = registerAndLogin(m_server->port(), "stream@example.com");
        QVERIFY(!m_account.token.isEmpty());
    }
    void cleanupTestCase() {
        m_server.reset();
        m_vendor.reset();
    }

    void offlineModelStreams() {
        Client c(m_server->port());
        // Without the header: the JSON reply, whole, as ever.
        const Reply json = c.raw(chatRequest("qwen", "qwen-max", m_account.token, false));
        QCOMPARE(json.status, 200);
        QVERIFY(json.header("content-type").startsWith("application/json"));
        QVERIFY(!json.header("content-length").isEmpty());
        QCOMPARE(json.object().value("success"), QJsonValue(true));

        // With it, on the same connection: the same answer in pieces of a few words.
        c.sendOnly(chatRequest("qwen", "qwen-max", m_account.token, true));
        const StreamReply stream = c.readStream();
        QCOMPARE(stream.status, 200);
        QVERIFY(stream.complete);
        QCOMPARE(stream.header("content-type"), QByteArray("text/event-stream; charset=utf-8"));
        QCOMPARE(stream.header("cache-control"), QByteArray("no-cache"));
        const QStringList pieces = texts(stream);
        QVERIFY(pieces.size() > 20);
        for (const QString& p : pieces)
            QVERIFY2(p.split(' ', Qt::SkipEmptyParts).size() <= 3, qPrintable(p));
        QCOMPARE(stream.events.last().type, QByteArray("done"));
        QCOMPARE(stream.data("done").size(), 1);
        // "done" holds the very object the JSON form answers.
        QCOMPARE(stream.data("done").first(), json.object());
        QCOMPARE(pieces.join(QString()), json.object().value("response").toString());

        // The connection serves the next request after the stream.
        QCOMPARE(c.raw(chatRequest("qwen", "qwen-max", m_account.token, false)).object(),
                 json.object());
    }

    void streamOverHttp10EndsWithTheConnection() {
        Client c(m_server->port());
        c.sendOnly(chatRequest("glm", "glm-4", m_account.token, true, "HTTP/1.0"));
        const StreamReply r = c.readStream();
        QCOMPARE(r.status, 200);
        QVERIFY(r.header("transfer-encoding").isEmpty());
        QCOMPARE(r.header("connection"), QByteArray("close"));
        QVERIFY(r.complete);
        QCOMPARE(r.data("done").size(), 1);
        QCOMPARE(texts(r).join(QString()), r.data("done").first().value("response").toString());
    }

    void vendorStreams() {
        Script script;
        const QByteArray reasoning =
            R"(data: {"choices":[{"delta":{"reasoning_content":"Let me think","content":null}}]})"
            "\n\n";
        script.steps = {{0, reasoning},
                        {20, Script::delta("Hel")},
                        {20, Script::delta("lo, ") + Script::delta("∫ world")},
                        {20, Script::finish() + Script::usage(5, 3)},
                        {0, Script::done()}};
        m_vendor->setScript(script);
        const StreamReply r = ask("deepseek", "deepseek-chat");
        QCOMPARE(r.status, 200);
        QVERIFY(r.complete);
        QCOMPARE(texts(r).join(QString()), QString("Hello, ∫ world"));
        QVERIFY(texts(r).size() >= 2); // pieces pass on as they come
        QCOMPARE(r.data("done"), QList<QJsonObject>({QJsonObject{{"success", true},
                                                                 {"response", "Hello, ∫ world"},
                                                                 {"usage", usageJson(5, 3)}}}));
        QVERIFY(r.data("error").isEmpty());

        const QJsonObject upstream = QJsonDocument::fromJson(m_vendor->lastBody()).object();
        QCOMPARE(upstream.value("stream"), QJsonValue(true));
        QCOMPARE(upstream.value("stream_options").toObject(),
                 QJsonObject({{"include_usage", true}}));
        QCOMPARE(upstream.value("model").toString(), QString("deepseek-chat"));
        // The application's headers and the transport's own; none of curl's defaults.
        QByteArrayList names;
        for (const auto& [name, value] : m_vendor->lastHeaders())
            names << name;
        std::sort(names.begin(), names.end());
        QCOMPARE(names, QByteArrayList(
                            {"accept", "authorization", "content-length", "content-type", "host"}));
        for (const auto& [name, value] : m_vendor->lastHeaders())
            if (name == "accept")
                QCOMPARE(value, QByteArray("text/event-stream"));
    }

    void usageCountedWhenTheVendorSendsNone() {
        Script script;
        script.steps = {{0, Script::delta("two words")}, {0, Script::finish() + Script::done()}};
        m_vendor->setScript(script);
        const StreamReply r = ask("deepseek", "deepseek-chat");
        QList<ChatMessage> messages;
        for (const QJsonValue& m : conversation())
            messages.append({m["role"].toString(), m["content"].toString()});
        const auto counted = quillora::server::countedUsage(messages, "two words");
        QCOMPARE(r.data("done").value(0).value("usage").toObject(), counted.toJson());
    }

    void vendorAnsweringJsonToAStreamRequest() {
        m_vendor->setMode(FakeVendor::Mode::Answer);
        const StreamReply r = ask("deepseek", "deepseek-coder");
        QCOMPARE(r.status, 200);
        QCOMPARE(texts(r), QStringList({QString::fromUtf8(FakeVendor::kAnswer)}));
        QCOMPARE(r.data("done").value(0),
                 QJsonObject({{"success", true},
                              {"response", QString::fromUtf8(FakeVendor::kAnswer)},
                              {"usage", usageJson(11, 7)}}));
    }

    void failures_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("status");      // the answer's status
        QTest::addColumn<QString>("partial"); // text streamed before the error event
        QTest::addColumn<QString>("mentions");
        const int scripted = int(FakeVendor::Mode::Scripted);
        const int complete = int(Script::End::Complete);
        const int close = int(Script::End::Close);
        const int stall = int(Script::End::Stall);
        const QByteArray a = Script::delta("First ");
        // Once the stream has begun, failures arrive as an "error" event.
        QTest::newRow("malformed chunk")
            << scripted << QList<QByteArray>{a, "data: {\"choices\": [oops\n\n", Script::done()}
            << complete << 200 << "First "
            << "malformed chunk";
        QTest::newRow("vendor error in the stream")
            << scripted
            << QList<QByteArray>{a, "data: {\"error\":{\"message\":\"overloaded, key " +
                                        kKey.toLatin1() + "\"}}\n\n"}
            << complete << 200 << "First "
            << "overloaded";
        QTest::newRow("vendor closes mid-stream")
            << scripted << QList<QByteArray>{a} << close << 200 << "First "
            << "broke off";
        QTest::newRow("stall past the inactivity time-out")
            << scripted << QList<QByteArray>{a} << stall << 200 << "First "
            << "did not answer";
        // Before it, today's statuses and JSON bodies.
        QTest::newRow("malformed first chunk")
            << scripted << QList<QByteArray>{"data: nonsense\n\n"} << complete << 502 << ""
            << "malformed chunk";
        QTest::newRow("stall before the first chunk")
            << scripted << QList<QByteArray>{} << stall << 504 << ""
            << "did not answer";
        QTest::newRow("closed before the first chunk")
            << scripted << QList<QByteArray>{} << close << 502 << ""
            << "broke off";
        QTest::newRow("vendor answers 500")
            << int(FakeVendor::Mode::Status500) << QList<QByteArray>{} << 0 << 502 << ""
            << "HTTP 500";
        QTest::newRow("vendor drops the connection")
            << int(FakeVendor::Mode::Drop) << QList<QByteArray>{} << 0 << 502 << ""
            << "";
    }
    void failures() {
        QFETCH(int, mode);
        QFETCH(QList<QByteArray>, steps);
        QFETCH(int, end);
        QFETCH(int, status);
        QFETCH(QString, partial);
        QFETCH(QString, mentions);
        m_vendor->echoKey = kKey;
        if (FakeVendor::Mode(mode) == FakeVendor::Mode::Scripted) {
            Script script;
            for (const QByteArray& s : steps)
                script.steps.append({5, s});
            script.end = Script::End(end);
            m_vendor->setScript(script);
        } else {
            m_vendor->setMode(FakeVendor::Mode(mode));
        }
        const int requestsBefore = m_vendor->requestCount();
        Client c(m_server->port());
        c.sendOnly(chatRequest("deepseek", "deepseek-chat", m_account.token, true));
        const StreamReply r = c.readStream();
        QCOMPARE(r.status, status);
        QVERIFY(r.complete);
        QVERIFY2(!r.body.contains(kKey.toLatin1()), r.body.constData());
        QString error;
        if (status == 200) {
            QCOMPARE(texts(r).join(QString()), partial);
            QVERIFY(r.data("done").isEmpty());
            QCOMPARE(r.data("error").size(), 1);
            QCOMPARE(r.events.last().type, QByteArray("error"));
            QCOMPARE(r.data("error").first().value("success"), QJsonValue(false));
            error = r.data("error").first().value("error").toString();
        } else {
            QVERIFY(r.header("content-type").startsWith("application/json"));
            const QJsonObject o = QJsonDocument::fromJson(r.body).object();
            QCOMPARE(o.value("success"), QJsonValue(false));
            error = o.value("error").toString();
        }
        QVERIFY2(error.contains(mentions), qPrintable(error));
        // Whatever happened, the request went to the vendor once.
        QCOMPARE(m_vendor->requestCount(), requestsBefore + 1);
        // The connection serves the next request.
        QCOMPARE(c.raw(chatRequest("qwen", "qwen-max", m_account.token, false)).status, 200);
    }

    // An escaped NUL or lone surrogate in a vendor's answer reaches the
    // client as U+FFFD, in the live and the whole form alike, so that the
    // answer can be saved as it was shown.
    void unstorableVendorTextReplaced_data() {
        QTest::addColumn<bool>("stream");
        QTest::newRow("live answer") << true;
        QTest::newRow("whole answer") << false;
    }
    void unstorableVendorTextReplaced() {
        QFETCH(bool, stream);
        const QByteArray text = R"(nul\u0000 high\ud800 low\udc00 pair\ud83d\ude00 end)";
        const QString expected = QStringLiteral("nul\uFFFD high\uFFFD low\uFFFD pair") +
                                 QString::fromUcs4(U"\U0001F600") + QStringLiteral(" end");
        m_vendor->setScript(
            stream ? Script{200,
                            "text/event-stream",
                            {},
                            {{0, R"(data: {"choices":[{"delta":{"content":")" + text +
                                     R"("},"finish_reason":"stop"}]})" + "\n\n"},
                             {0, Script::done()}},
                            Script::End::Complete}
                   : Script::json(200, R"({"choices":[{"message":{"role":"assistant","content":")" +
                                           text + R"("}}]})"));
        Client c(m_server->port());
        QString answer;
        if (stream) {
            c.sendOnly(chatRequest("deepseek", "deepseek-chat", m_account.token, true));
            const StreamReply r = c.readStream();
            QCOMPARE(texts(r).join(QString()), expected);
            answer = r.data("done").value(0).value("response").toString();
        } else {
            const Reply r = c.raw(chatRequest("deepseek", "deepseek-chat", m_account.token, false));
            QCOMPARE(r.status, 200);
            answer = r.object().value("response").toString();
        }
        QCOMPARE(answer, expected);
        const qint64 notebook =
            c.post("/api/notebooks/create", {{"user_id", m_account.id}, {"name", "kept"}},
                   m_account.token)
                .object()
                .value("id")
                .toInteger();
        QCOMPARE(c.post("/api/notebooks/entry/add",
                        {{"notebook_id", notebook},
                         {"api_name", "deepseek-chat"},
                         {"prompt", "p"},
                         {"answer", answer}},
                        m_account.token)
                     .status,
                 201);
    }

    void keepAliveWhileTheVendorIsQuiet() {
        Script script;
        script.steps = {{0, Script::delta("a")},
                        {kKeepAliveMs * 4, Script::delta("b")},
                        {0, Script::finish() + Script::done()}};
        m_vendor->setScript(script);
        const StreamReply r = ask("deepseek", "deepseek-chat");
        QCOMPARE(texts(r).join(QString()), QString("ab"));
        QVERIFY(r.comments >= 1);
        QVERIFY(r.body.contains("\n: keep-alive\n\n"));
    }

    void clientLeavingAbortsTheVendorRequest_data() {
        QTest::addColumn<bool>("stream");
        QTest::newRow("streaming") << true;
        QTest::newRow("waiting for JSON") << false;
    }
    void clientLeavingAbortsTheVendorRequest() {
        QFETCH(bool, stream);
        Script script;
        script.steps = {{0, Script::delta("tokens that cost money")}};
        script.end = Script::End::Stall;
        if (stream)
            m_vendor->setScript(script);
        else
            m_vendor->setMode(FakeVendor::Mode::Silent);
        const int abandonedBefore = m_vendor->abandonedCount();
        const int requestsBefore = m_vendor->requestCount();
        Client c(m_server->port());
        c.sendOnly(chatRequest("deepseek", "deepseek-chat", m_account.token, stream));
        if (stream)
            QCOMPARE(c.readStream(1).events.size(), 1);
        else
            QTRY_COMPARE_WITH_TIMEOUT(m_vendor->requestCount(), requestsBefore + 1, 5000);
        c.close();
        // Well before the vendor time-out would have ended it.
        QTRY_COMPARE_WITH_TIMEOUT(m_vendor->abandonedCount(), abandonedBefore + 1,
                                  kVendorTimeoutMs / 2);
    }

    void clientNotReadingLosesTheStream() {
        // A server that holds at most 64 KiB of an answer its client leaves untaken.
        QTemporaryDir dir;
        auto config = testConfig(dir.path());
        config.streamBacklogBytes = 64 * 1024;
        config.vendorTimeoutMs = 10'000;
        config.vendors["deepseek"].baseUrl = m_vendor->url();
        config.vendors["deepseek"].apiKey = kKey;
        TestServer server(config);
        QVERIFY(server.ok());
        const Account a = registerAndLogin(server.port(), "slow@example.com");
        Script script;
        const QString piece(16 * 1024, QChar('x'));
        for (int i = 0; i < 450; ++i)
            script.steps.append({2, Script::delta(piece)});
        script.steps.append({0, Script::finish() + Script::done()});
        m_vendor->setScript(script);
        const int abandonedBefore = m_vendor->abandonedCount();
        Client c(server.port(), 64 * 1024);
        c.sendOnly(chatRequest("deepseek", "deepseek-chat", a.token, true));
        // The client reads nothing (this thread runs no event loop meanwhile, so
        // not even Qt reads for it); the server ends the stream and the vendor request.
        QDeadlineTimer deadline(10'000);
        while (m_vendor->abandonedCount() == abandonedBefore && !deadline.hasExpired())
            QThread::msleep(10);
        QCOMPARE(m_vendor->abandonedCount(), abandonedBefore + 1);
        const StreamReply r = c.readStream();
        QCOMPARE(r.status, 200);
        QVERIFY(!r.complete);
        QVERIFY(r.data("done").isEmpty());
    }

    // One account's live answers at once are capped: the one beyond gets
    // 429 as JSON, other accounts are not affected, and a slot is free again
    // when a stream ends.
    void streamsPerAccountCapped() {
        QTemporaryDir dir;
        auto config = testConfig(dir.path());
        config.maxStreamsPerUser = 2;
        config.vendors["deepseek"].baseUrl = m_vendor->url();
        config.vendors["deepseek"].apiKey = kKey;
        TestServer server(config);
        QVERIFY(server.ok());
        const Account a = registerAndLogin(server.port(), "cap@example.com");
        const Account b = registerAndLogin(server.port(), "other@example.com");
        Script script;
        script.steps = {{0, Script::delta("held")}};
        script.end = Script::End::Stall;
        m_vendor->setScript(script);
        Client first(server.port());
        Client second(server.port());
        first.sendOnly(chatRequest("deepseek", "deepseek-chat", a.token, true));
        second.sendOnly(chatRequest("glm", "glm-4", a.token, true)); // offline streams count too
        QCOMPARE(first.readStream(1).events.size(), 1);
        QCOMPARE(second.readStream(1).events.size(), 1);
        Client third(server.port());
        const Reply refused = third.raw(chatRequest("glm", "glm-4", a.token, true));
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.header("retry-after"), QByteArray("1"));
        QCOMPARE(refused.object().value("success"), QJsonValue(false));
        QVERIFY(refused.object().value("error").toString().contains("live answers"));
        // Answers as JSON are not streams.
        QCOMPARE(third.raw(chatRequest("glm", "glm-4", a.token, false)).status, 200);
        Client other(server.port());
        other.sendOnly(chatRequest("glm", "glm-4", b.token, true));
        QCOMPARE(other.readStream().data("done").size(), 1);
        first.close();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                Client again(server.port());
                again.sendOnly(chatRequest("glm", "glm-4", a.token, true));
                return again.readStream().data("done").size() == 1;
            }(),
            5000);
    }

    // A client that takes its answer, live or whole, far slower than the
    // minimum read rate is cut off, and the vendor request with it.
    void slowReaderCut_data() {
        QTest::addColumn<bool>("stream");
        QTest::newRow("live answer") << true;
        QTest::newRow("whole page") << false;
    }
    void slowReaderCut() {
        QFETCH(bool, stream);
        QTemporaryDir dir;
        auto config = testConfig(dir.path());
        config.minReadBytesPerSecond = 1024 * 1024;
        config.minReadWindowMs = 300;
        config.streamBacklogBytes = qint64(64) << 20; // the read rate decides, not the backlog
        config.vendorTimeoutMs = 10'000;
        config.vendors["deepseek"].baseUrl = m_vendor->url();
        config.vendors["deepseek"].apiKey = kKey;
        TestServer server(config);
        QVERIFY(server.ok());
        const Account a = registerAndLogin(server.port(), "trickle@example.com");
        QByteArray request;
        const int abandonedBefore = m_vendor->abandonedCount();
        if (stream) {
            Script script;
            const QString piece(16 * 1024, QChar('s'));
            for (int i = 0; i < 600; ++i)
                script.steps.append({1, Script::delta(piece)});
            script.steps.append({0, Script::finish() + Script::done()});
            m_vendor->setScript(script);
            request = chatRequest("deepseek", "deepseek-chat", a.token, true);
        } else {
            Client setup(server.port());
            const qint64 nb =
                setup.post("/api/notebooks/create", {{"user_id", a.id}, {"name", "big"}}, a.token)
                    .object()
                    .value("id")
                    .toInteger();
            for (int i = 0; i < 40; ++i)
                QCOMPARE(setup
                             .post("/api/notebooks/entry/add",
                                   {{"notebook_id", nb},
                                    {"api_name", "a"},
                                    {"prompt", "p"},
                                    {"answer", QString(200'000, QChar('w'))}},
                                   a.token)
                             .status,
                         201);
            request = "GET /api/notebooks/entries/" + QByteArray::number(nb) +
                      "?page=1&pageSize=40 HTTP/1.1\r\nx-auth-token: " + a.token + "\r\n\r\n";
        }
        // 512 bytes every 20 ms: about 25 KiB/s, a fortieth of the minimum.
        const SlowRead read = readSlowly(server.port(), request, 512, 20, 15'000);
        QVERIFY2(read.cut, qPrintable(QString::number(read.bytes)));
        QVERIFY(read.bytes < (stream ? 600 * 16 * 1024 : 40 * 200'000));
        if (stream)
            QTRY_COMPARE_WITH_TIMEOUT(m_vendor->abandonedCount(), abandonedBefore + 1, 5000);
        // A reader that keeps up is served in full by the same server.
        if (!stream) {
            Client fast(server.port());
            QCOMPARE(fast.raw(request).object().value("results").toArray().size(), 40);
        }
    }

    // A reader far slower than the offline model: the stream waits while
    // the reader has not taken what was written (nothing piles up on the
    // server), and the reader still gets the whole answer, in the same
    // pieces and with the same end as a reader that keeps up. The answer is
    // long enough to be kept compressed meanwhile.
    void slowReaderGetsTheWholeOfflineAnswer() {
        QTemporaryDir dir;
        auto config = testConfig(dir.path());
        config.offlineStreamDelayMs = 0;
        TestServer server(config);
        QVERIFY(server.ok());
        const Account a = registerAndLogin(server.port(), "patient@example.com");
        const QString prompt = QString::fromUtf8("integral 能量 \U0001F600 x\n").repeated(3000);
        const auto request = [&](bool stream) {
            const QByteArray body =
                QJsonDocument(QJsonObject{{"messages", QJsonArray{QJsonObject{
                                                           {"role", "user"}, {"content", prompt}}}},
                                          {"model", "qwen-max"}})
                    .toJson(QJsonDocument::Compact);
            return "POST /api/ai/qwen/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nx-auth-token: " +
                   a.token + (stream ? "\r\nAccept: text/event-stream" : "") +
                   "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        Client fast(server.port());
        const QString whole = fast.raw(request(false)).object().value("response").toString();
        QVERIFY(whole.size() > 48'000);
        Client slow(server.port(), 4096);
        slow.sendOnly(request(true));
        // Meanwhile the server writes what the kernel takes and then waits.
        QThread::msleep(1'000);
        const StreamReply r = slow.readStream();
        QCOMPARE(r.status, 200);
        QVERIFY(r.complete);
        QCOMPARE(texts(r), quillora::server::textPieces(whole));
        QCOMPARE(r.data("done").value(0).value("response").toString(), whole);
    }

    // A client that takes nothing of a live offline answer is let go after
    // the idle time, also with no minimum read rate: the answer waits for it
    // in the kernel's buffer, where only what the client acknowledges tells
    // that it is still there.
    void offlineStreamNotTakenEndsAfterIdleTime() {
        QTemporaryDir dir;
        auto config = testConfig(dir.path());
        config.offlineStreamDelayMs = 0;
        config.minReadBytesPerSecond = 0;
        config.idleTimeoutMs = 500;
        TestServer server(config);
        QVERIFY(server.ok());
        const Account a = registerAndLogin(server.port(), "absent@example.com");
        const QByteArray body =
            QJsonDocument(
                QJsonObject{{"messages", QJsonArray{QJsonObject{
                                             {"role", "user"},
                                             {"content", QString("word ").repeated(20'000)}}}},
                            {"model", "qwen-max"}})
                .toJson(QJsonDocument::Compact);
        Client c(server.port(), 4096);
        c.sendOnly(
            "POST /api/ai/qwen/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nx-auth-token: " + a.token +
            "\r\nAccept: text/event-stream\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n\r\n" + body);
        // This thread reads nothing meanwhile (it runs no event loop).
        QThread::msleep(3'000);
        const StreamReply r = c.readStream();
        QCOMPARE(r.status, 200);
        QVERIFY(!r.complete);
        QVERIFY(r.data("done").isEmpty());
    }

    // A vendor that drips its answer holds its slot no longer than the
    // total limit: the answer ends with an error event, the vendor request
    // is closed and the request waiting for the slot goes ahead.
    void drippingVendorFreesItsSlot() {
        QTemporaryDir dir;
        auto config = testConfig(dir.path());
        config.vendorTimeoutMs = 5'000; // each drop comes well within it
        config.vendorMaxAnswerMs = 500;
        config.vendors["deepseek"].baseUrl = m_vendor->url();
        config.vendors["deepseek"].apiKey = kKey;
        config.vendors["deepseek"].maxConcurrent = 1;
        TestServer server(config);
        QVERIFY(server.ok());
        const Account a = registerAndLogin(server.port(), "drip@example.com");
        Script drip;
        for (int i = 0; i < 200; ++i)
            drip.steps.append({50, Script::delta("d")});
        drip.steps.append({0, Script::finish() + Script::done()});
        Script quick;
        quick.steps = {{0, Script::delta("quick")}, {0, Script::finish() + Script::done()}};
        m_vendor->setScripts({drip, quick});
        const int abandonedBefore = m_vendor->abandonedCount();
        Client dripping(server.port());
        dripping.sendOnly(chatRequest("deepseek", "deepseek-chat", a.token, true));
        QTRY_COMPARE_WITH_TIMEOUT(m_vendor->inFlight(), 1, 2000);
        Client waiting(server.port());
        waiting.sendOnly(chatRequest("deepseek", "deepseek-chat", a.token, true));
        const StreamReply cut = dripping.readStream();
        QCOMPARE(cut.data("done").size(), 0);
        QVERIFY(texts(cut).size() < 100);
        QVERIFY2(cut.data("error").value(0).value("error").toString().contains(
                     "did not finish its answer within 0.5 s"),
                 cut.body.constData());
        QTRY_COMPARE_WITH_TIMEOUT(m_vendor->abandonedCount(), abandonedBefore + 1, 2000);
        const StreamReply next = waiting.readStream();
        QCOMPARE(texts(next).join(QString()), QString("quick"));
        QCOMPARE(next.data("done").size(), 1);
    }

    void clientLeavingTheOfflineStream() {
        Client c(m_server->port());
        c.sendOnly(chatRequest("glm", "glm-4-plus", m_account.token, true));
        QCOMPARE(c.readStream(2).events.size(), 2);
        c.close();
        QTest::qWait(20);
        QCOMPARE(ask("glm", "glm-4-plus").data("done").size(), 1);
    }
};

QTEST_GUILESS_MAIN(ServerStreamTest)
#include "tst_server_stream.moc"
