// The server's pieces on their own: the request parser, the route table,
// the short-keyword index tokens, login tokens, the failed-login limiter,
// the password pool, the model catalogue and the offline model, reading
// vendors' answer streams, the settings.
#include "answer_pieces.h"
#include "api_handlers.h"
#include "api_routes.h"
#include "auth.h"
#include "chat_stream.h"
#include "client_limits.h"
#include "config.h"
#include "http_message.h"
#include "http_parser.h"
#include "models.h"
#include "password_pool.h"
#include "search_cache.h"
#include "search_grams.h"
#include "vendor_reply.h"

#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <sodium.h>

using namespace quillora::server;

class ServerUnitsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(initCrypto()); }

    void parserSplitsAnywhere() {
        // The same two requests fed in every split give the same result.
        const QByteArray stream =
            "POST /a%2Fb/c?x=1&y=%E4%B8%AD+z HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n"
            "X-Auth-Token: t\r\n\r\nhelloGET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
        for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
            RequestParser parser;
            QByteArray buffer = stream.left(cut);
            QList<HttpRequest> done;
            auto pump = [&] {
                for (;;) {
                    const auto r = parser.parse(buffer);
                    if (r == RequestParser::Result::Complete)
                        done.append(parser.takeRequest());
                    else if (r != RequestParser::Result::HeadComplete)
                        return r;
                }
            };
            QVERIFY(pump() != RequestParser::Result::Error);
            buffer += stream.mid(cut);
            QVERIFY(pump() == RequestParser::Result::NeedMore);
            QCOMPARE(done.size(), 2);
            QCOMPARE(done[0].method, QByteArray("POST"));
            QCOMPARE(done[0].body, QByteArray("hello"));
            QCOMPARE(done[0].header("x-auth-token"), QByteArray("t"));
            QCOMPARE(done[0].pathSegments(), QList<QByteArray>({"a/b", "c"}));
            QCOMPARE(done[0].queryValue("y"), QByteArray("中 z"));
            QVERIFY(done[0].queryValue("missing").isNull());
            QVERIFY(done[0].keepAlive);
            QCOMPARE(done[1].versionMinor, 0);
            QVERIFY(done[1].keepAlive);
        }
    }

    void parserRefuses_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::newRow("no target") << QByteArray("GET HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("blank in target") << QByteArray("GET /a b HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("raw UTF-8 in target")
            << QByteArray("GET /\xe4\xb8\xad HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("lower-case version") << QByteArray("GET / http/1.1\r\n\r\n") << 400;
        QTest::newRow("HTTP/0.9") << QByteArray("GET / HTTP/0.9\r\n\r\n") << 505;
        QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\n continued\r\n\r\n") << 400;
        QTest::newRow("control byte in value")
            << QByteArray("GET / HTTP/1.1\r\nA: b\x01\r\n\r\n") << 400;
        QTest::newRow("length with sign")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n") << 400;
        QTest::newRow("length overflow")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n") << 400;
        QTest::newRow("length over limit")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n") << 413;
        QTest::newRow("unknown expectation")
            << QByteArray("POST / HTTP/1.1\r\nExpect: magic\r\n\r\n") << 417;
        QTest::newRow("transfer coding")
            << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n") << 501;
        QTest::newRow("head without end, too long")
            << QByteArray("GET / HTTP/1.1\r\nA: " + QByteArray(3000, 'a')) << 431;
    }
    void parserRefuses() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        HttpLimits limits;
        limits.maxHeadBytes = 2048;
        limits.maxBodyBytes = 1024;
        RequestParser parser(limits);
        QCOMPARE(parser.parse(bytes), RequestParser::Result::Error);
        QCOMPARE(parser.errorStatus(), status);
        QVERIFY(!parser.errorMessage().isEmpty());
    }

    void responseSerialisation() {
        HttpResponse r = HttpResponse::json(201, "{}");
        r.headers.append(qMakePair(QByteArray("Allow"), QByteArray("POST")));
        const QByteArray out = serializeResponse(r, false);
        QVERIFY(out.startsWith("HTTP/1.1 201 Created\r\n"));
        QVERIFY(out.contains("\r\nContent-Length: 2\r\n"));
        QVERIFY(out.contains("\r\nAllow: POST\r\n"));
        QVERIFY(out.contains("\r\nConnection: close\r\n"));
        QVERIFY(out.endsWith("\r\n\r\n{}"));
        QCOMPARE(percentDecode("%41%4a%zz%", false), QByteArray("AJ%zz%"));
        QCOMPARE(percentDecode("a+b", true), QByteArray("a b"));
    }

    void routeTable_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("handler"); // "404", or "405 " and the Allow header
        QTest::addColumn<QByteArray>("capture");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("literal path") << QByteArray("GET") << QByteArray("/healthz") << "healthz"
                                      << QByteArray() << QByteArray();
        QTest::newRow("literal before a capture")
            << QByteArray("GET") << QByteArray("/api/notebooks/create") << "405 POST"
            << QByteArray() << QByteArray();
        QTest::newRow("one path, GET")
            << QByteArray("GET") << QByteArray("/api/notebooks/7") << "listNotebooks"
            << QByteArray("user_id") << QByteArray("7");
        QTest::newRow("one path, DELETE names its own capture")
            << QByteArray("DELETE") << QByteArray("/api/notebooks/7") << "deleteNotebook"
            << QByteArray("notebook_id") << QByteArray("7");
        QTest::newRow("other method") << QByteArray("PUT") << QByteArray("/api/notebooks/7")
                                      << "405 GET, DELETE" << QByteArray() << QByteArray();
        QTest::newRow("other method, entry")
            << QByteArray("PATCH") << QByteArray("/api/notebooks/entry/3") << "405 DELETE, PUT"
            << QByteArray() << QByteArray();
        QTest::newRow("empty segment captured")
            << QByteArray("GET") << QByteArray("/api/notebooks/") << "listNotebooks"
            << QByteArray("user_id") << QByteArray("");
        QTest::newRow("encoded slash stays in its segment")
            << QByteArray("GET") << QByteArray("/api/notebooks/users/5/search/a%2Fb%20c")
            << "search" << QByteArray("keyword") << QByteArray("a/b c");
        QTest::newRow("raw slash splits")
            << QByteArray("GET") << QByteArray("/api/notebooks/users/5/search/a/b") << "404"
            << QByteArray() << QByteArray();
        QTest::newRow("too short") << QByteArray("GET") << QByteArray("/api/notebooks") << "404"
                                   << QByteArray() << QByteArray();
        QTest::newRow("literals are case-sensitive")
            << QByteArray("GET") << QByteArray("/Healthz") << "404" << QByteArray() << QByteArray();
        QTest::newRow("capture inside") << QByteArray("POST") << QByteArray("/api/ai/glm/chat")
                                        << "chat" << QByteArray("vendor") << QByteArray("glm");
    }
    void routeTable() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QString, handler);
        QFETCH(QByteArray, capture);
        QFETCH(QByteArray, value);
        const QMap<QString, Handler> handlers{
            {"healthz", handlers::healthz},
            {"listNotebooks", handlers::listNotebooks},
            {"deleteNotebook", handlers::deleteNotebook},
            {"search", handlers::search},
            {"chat", handlers::chat},
        };
        const std::optional<RouteMatch> match = matchRoute(path);
        if (handler == QLatin1String("404")) {
            QVERIFY(!match);
            return;
        }
        QVERIFY(match);
        const Route* route = match->row(method);
        if (handler.startsWith(QLatin1String("405 "))) {
            QVERIFY(!route);
            QCOMPARE(QString::fromLatin1(match->allowedMethods()), handler.mid(4));
            return;
        }
        QVERIFY(route);
        QVERIFY(route->handler == handlers.value(handler));
        if (!capture.isNull())
            QCOMPARE(match->captures(*route).value(capture), value);
    }

    void gramTokens_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("found");
        QTest::newRow("letter, folded") << "Abc"
                                        << ""
                                        << "a" << true;
        QTest::newRow("pair, folded") << ""
                                      << "xAB"
                                      << "ab" << true;
        QTest::newRow("Chinese character") << "矩阵"
                                           << ""
                                           << "阵" << true;
        QTest::newRow("Chinese pair") << ""
                                      << "矩阵运算"
                                      << "阵运" << true;
        QTest::newRow("pair across the two texts") << "ab"
                                                   << "cd"
                                                   << "bc" << false;
        QTest::newRow("emoji") << "x😀y"
                               << ""
                               << "😀y" << true;
        QTest::newRow("absent") << "abc"
                                << "def"
                                << "z" << false;
    }
    void gramTokens() {
        QFETCH(QString, prompt);
        QFETCH(QString, answer);
        QFETCH(QString, keyword);
        QFETCH(bool, found);
        const QList<QByteArray> tokens = quillora::server::gramTokens(prompt, answer).split(' ');
        const QByteArray token = gramToken(keyword);
        QVERIFY(!token.isEmpty());
        QCOMPARE(tokens.contains(token), found);
        QCOMPARE(QSet<QByteArray>(tokens.begin(), tokens.end()).size(), tokens.size()); // distinct
        QVERIFY(gramToken("abcd").isEmpty());
        QCOMPARE(trigramPhrase(R"(say "hi")"), QString(R"("say ""hi""")"));
    }

    void searchCache() {
        using quillora::server::SearchCache;
        const QList<qint64> ids{9, 7, 3};
        auto version = [](const std::optional<SearchCache::Hit>& h) { return h ? h->version : -1; };
        // Room for exactly two lists of three ids under these keywords.
        SearchCache cache(2 * SearchCache::cost("k1", 3));
        QVERIFY(!cache.find(1, "k1"));
        cache.insert(1, "k1", 5, ids);
        QCOMPARE(version(cache.find(1, "k1")), 5);
        QCOMPARE(cache.find(1, "k1")->ids, ids);
        QVERIFY(!cache.find(2, "k1")); // another user
        QVERIFY(!cache.find(1, "K1")); // keywords are kept as given
        // A list read at an older version never replaces a newer one.
        cache.insert(1, "k1", 4, {1});
        QCOMPARE(version(cache.find(1, "k1")), 5);
        QCOMPARE(cache.find(1, "k1")->ids, ids);
        cache.insert(1, "k1", 6, {2});
        QCOMPARE(version(cache.find(1, "k1")), 6);
        QCOMPARE(cache.count(), 1);
        QCOMPARE(cache.bytes(), SearchCache::cost("k1", 1));
        // Least recently used goes first when the budget is reached.
        cache.insert(1, "k1", 7, ids);
        cache.insert(1, "k2", 7, ids);
        QVERIFY(cache.find(1, "k1"));
        cache.insert(1, "k3", 7, ids);
        QCOMPARE(cache.count(), 2);
        QVERIFY(cache.find(1, "k1"));
        QVERIFY(!cache.find(1, "k2"));
        QVERIFY(cache.find(1, "k3"));
        QVERIFY(cache.bytes() <= cache.maxBytes());
        // A list larger than the whole budget is not kept, and evicts nothing.
        cache.insert(1, "big", 7, QList<qint64>(100, 1));
        QVERIFY(!cache.find(1, "big"));
        QCOMPARE(cache.count(), 2);
        // An empty result is remembered too.
        SearchCache roomy(1 << 20);
        roomy.insert(3, "none", 1, {});
        QCOMPARE(version(roomy.find(3, "none")), 1);
        SearchCache off(0);
        off.insert(1, "k", 1, ids);
        QVERIFY(!off.find(1, "k"));
    }

    void loginTokens() {
        const TokenSigner signer(QByteArray(32, 's'), "d1");
        const QByteArray token = signer.sign(42, 1000, 2000);
        QCOMPARE(signer.verify(token, 1999), std::optional<qint64>(42));
        QCOMPARE(signer.verify(token, 2000), std::nullopt); // expired
        QCOMPARE(TokenSigner(QByteArray(32, 't'), "d1").verify(token, 1500), std::nullopt);
        // The same secret on another database.
        QCOMPARE(TokenSigner(QByteArray(32, 's'), "d2").verify(token, 1500), std::nullopt);
        QByteArray flipped = token;
        flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == 'A' ? 'B' : 'A';
        QCOMPARE(signer.verify(flipped, 1500), std::nullopt);
        QCOMPARE(signer.verify(token + ".x", 1500), std::nullopt);
        QCOMPARE(signer.verify("", 1500), std::nullopt);
    }

    void passwordHashes() {
        const PasswordCost cheap{1, 64 * 1024};
        const QByteArray hash = hashPassword("pässwörd", cheap);
        QVERIFY(hash.startsWith("$argon2id$"));
        QVERIFY(verifyPassword(hash, "pässwörd"));
        QVERIFY(!verifyPassword(hash, "password"));
        QVERIFY(!verifyPassword({}, "x"));
        QVERIFY(hashPassword("pässwörd", cheap) != hash); // salted
        // Hashes libsodium made before are checked as ever, and libsodium
        // reads ours.
        char sodiumHash[crypto_pwhash_STRBYTES];
        QCOMPARE(crypto_pwhash_str_alg(sodiumHash, "pässwörd", qstrlen("pässwörd"), 1, 64 * 1024,
                                       crypto_pwhash_ALG_ARGON2ID13),
                 0);
        QVERIFY(verifyPassword(sodiumHash, "pässwörd"));
        QVERIFY(!verifyPassword(sodiumHash, "pässwörd!"));
        QCOMPARE(crypto_pwhash_str_verify(hash.constData(), "pässwörd", qstrlen("pässwörd")), 0);
        QVERIFY(hash.startsWith("$argon2id$v=19$m=64,t=1,p=1$")); // 64 KiB
        // A stored hash that names a cost no server would use is refused, not computed.
        QVERIFY(!verifyPassword("$argon2id$v=19$m=99999999,t=1,p=1$" + hash.split('$').value(4) +
                                    '$' + hash.split('$').value(5),
                                "pässwörd"));
    }

    void failedLoginLimiter() {
        using V = LoginLimiter::Verdict;
        qint64 now = 0;
        LoginLimiter limiter({2, 3, 4}, 1000, [&] { return now; });
        limiter.recordFailure("a", "1.1.1.1");
        QCOMPARE(limiter.check("a", "1.1.1.1"), V::Allow);
        limiter.recordFailure("a", "1.1.1.1");
        QCOMPARE(limiter.check("a", "1.1.1.1"), V::Refuse); // per pair
        QCOMPARE(limiter.check("a", "9.9.9.9"), V::Allow);  // the owner elsewhere
        QCOMPARE(limiter.check("b", "9.9.9.9"), V::Allow);
        limiter.recordFailure("b", "1.1.1.1");
        QCOMPARE(limiter.check("c", "1.1.1.1"), V::Refuse); // per address: three failures
        limiter.recordFailure("a", "2.2.2.2");
        limiter.recordFailure("a", "3.3.3.3");
        QCOMPARE(limiter.check("a", "9.9.9.9"), V::Slow); // per e-mail: four, only slowed
        now = 1000;                                       // the window has passed
        QCOMPARE(limiter.check("a", "1.1.1.1"), V::Allow);
        QCOMPARE(limiter.check("a", "9.9.9.9"), V::Allow);

        // Logins that work count per address too: each costs a hash.
        LoginLimiter successes({0, 0, 0, 2}, 1000, [&] { return now; });
        successes.recordSuccess("1.1.1.1");
        QCOMPARE(successes.check("a", "1.1.1.1"), V::Allow);
        successes.recordSuccess("1.1.1.1");
        QCOMPARE(successes.check("b", "1.1.1.1"), V::RefuseSuccesses);
        QCOMPARE(successes.check("a", "2.2.2.2"), V::Allow);
        now = 2000;
        QCOMPARE(successes.check("a", "1.1.1.1"), V::Allow);
    }

    void passwordPoolRefusesBeyondItsQueue() {
        PasswordPool pool(1, 1);
        QSemaphore gate;
        QObject context;
        int done = 0;
        auto blocked = [&] { gate.acquire(); };
        QVERIFY(pool.submit(&context, blocked, [&] { ++done; }));  // running
        QVERIFY(pool.submit(&context, blocked, [&] { ++done; }));  // waiting
        QVERIFY(!pool.submit(&context, blocked, [&] { ++done; })); // full
        gate.release(2);
        QTRY_COMPARE(done, 2); // delivered in this thread
        QVERIFY(pool.submit(
            &context, [] {}, [&] { ++done; }));
        QTRY_COMPARE(done, 3);
        // A context that is gone gets nothing.
        auto gone = std::make_unique<QObject>();
        QVERIFY(pool.submit(gone.get(), blocked, [&] { ++done; }));
        gone.reset();
        gate.release();
        QTest::qWait(20);
        QCOMPARE(done, 3);
    }

    void catalogueAndRoles() {
        QCOMPARE(modelCatalogue().size(), 13);
        QCOMPARE(vendorOfModel("deepseek-coder"), QString("deepseek"));
        QCOMPARE(vendorOfModel("ep-20250421114123-pjl6t"), QString("doubao"));
        QCOMPARE(vendorOfModel("glm-4-plus"), QString("glm"));
        QCOMPARE(vendorOfModel("gpt-4"), QString());
        const QList<ChatMessage> up = upstreamMessages(
            {{"system", "s"}, {"user", "u"}, {"system", "answer"}, {"user", "u2"}});
        QStringList roles;
        for (const ChatMessage& m : up)
            roles << m.role;
        QCOMPARE(roles, QStringList({"system", "user", "assistant", "user"}));
        // A conversation cut to its last messages may start with an answer:
        // the first message keeps its role.
        QCOMPARE(upstreamMessages({{"system", "answer"}, {"user", "u"}}).first().role,
                 QString("system"));
        QCOMPARE(countTokens("Hello, world 你好"), qint64(5));
        const OfflineReply a = offlineReply("glm", "glm-4", {{"user", "x"}});
        const OfflineReply b = offlineReply("glm", "glm-4", {{"user", "x"}});
        QCOMPARE(a.text, b.text);
        QCOMPARE(a.usage.totalTokens, a.usage.promptTokens + a.usage.completionTokens);
        QCOMPARE(a.usage.promptTokens, qint64(1));
    }

    void offlinePieces() {
        const OfflineReply reply = offlineReply("qwen", "qwen-max", {{"user", "a  b\n\nc"}});
        const QStringList pieces = textPieces(reply.text);
        QVERIFY(pieces.size() > 20);
        QCOMPARE(pieces.join(QString()), reply.text);
        for (const QString& p : pieces)
            QVERIFY2(p.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts).size() <= 3,
                     qPrintable(p));
        QCOMPARE(textPieces("one two three four"), QStringList({"one two three ", "four"}));
        QCOMPARE(textPieces("  lead"), QStringList({"  lead"}));
        QVERIFY(textPieces(QString()).isEmpty());
        QCOMPARE(countedUsage({{"user", "x y"}}, "a, b").totalTokens, qint64(5));
    }

    // The offline model names the images of the prompt (the last user message) it was sent.
    void offlineReplyNamesTheImages_data() {
        QTest::addColumn<QStringList>("images");
        QTest::addColumn<QString>("line");
        const auto url = [](const char* type, qsizetype bytes) {
            return QStringLiteral("data:image/%1;base64,").arg(QLatin1String(type)) +
                   QString::fromLatin1(QByteArray(bytes, 'x').toBase64());
        };
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("one") << QStringList{url("png", 12 * 1024)}
                             << "(1 image received: image/png, 12 KB)";
        QTest::newRow("two, padded, tiny")
            << QStringList{url("jpeg", 3000), url("webp", 10)}
            << "(2 images received: image/jpeg, 3 KB; image/webp, 1 KB)";
    }
    void offlineReplyNamesTheImages() {
        QFETCH(QStringList, images);
        QFETCH(QString, line);
        QCOMPARE(imagesReceived(images), line);
        const OfflineReply reply =
            offlineReply("qwen", "qwen-vl",
                         {{"user", "earlier", {"data:image/png;base64,AAAA"}},
                          {"system", "answer"},
                          {"user", "look", images}});
        QCOMPARE(reply.text.contains("received:"), !images.isEmpty());
        if (!images.isEmpty())
            QVERIFY2(reply.text.contains("> look\n\n" + line + "\n\n"), qPrintable(reply.text));
    }

    // A streamed offline answer is cut from its UTF-8 form a stretch at a
    // time: the pieces, and the whole text at the end, must be those of the
    // text itself, whatever falls on a stretch's edge.
    void answerPiecesFromUtf8_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks only") << QString("  \n\t ");
        QTest::newRow("latin") << QString("one two three four five six seven");
        QTest::newRow("CJK, ideographic and no-break spaces")
            << QString::fromUtf8("能量\u3000函数 矩阵\u00a0定理 梯度\u3000\u3000积分 ")
                   .repeated(40);
        QTest::newRow("pairs across stretches")
            << QString::fromUtf8("x \U0001F600\U0001F600 y\U0001F9EE ").repeated(60);
        QTest::newRow("pairs across compressed blocks")
            << QString::fromUtf8("x \U0001F600\U0001F600 y\U0001F9EE 能量 ").repeated(1000);
        // A stretch of 1,365 code units ends between the two halves of a pair here.
        QTest::newRow("pairs cut at stretches' ends")
            << QString("ab ") + QString::fromUtf8("\U0001F600 \U0001F9EE\U0001F600 ").repeated(800);
        QTest::newRow("one long word") << QString("w").repeated(3000) + " end";
        QTest::newRow("NUL kept") << QString("a") + QChar(0) + QString("b c d e f");
        QTest::newRow("lone surrogate: kept as it is")
            << QString("ab ") + QChar(0xD800) + QString(" cd ef gh ij");
        QTest::newRow("offline answer")
            << offlineReply("qwen", "qwen-max",
                            {{"user", QString::fromUtf8("integral 能量 函数\n\nx ").repeated(500)}})
                   .text;
    }

    void answerPiecesFromUtf8() {
        QFETCH(QString, text);
        AnswerPieces pieces(text);
        QStringList out;
        while (!pieces.atEnd())
            out << pieces.next();
        QCOMPARE(out, textPieces(text));
        QCOMPARE(pieces.next(), QString());
        QCOMPARE(pieces.text(), text);
    }

    void eventStreamAccept_data() {
        QTest::addColumn<QByteArray>("accept");
        QTest::addColumn<bool>("stream");
        QTest::newRow("absent") << QByteArray() << false;
        QTest::newRow("json") << QByteArray("application/json") << false;
        QTest::newRow("event stream") << QByteArray("text/event-stream") << true;
        QTest::newRow("among others, any case")
            << QByteArray("application/json;q=0.5, Text/Event-Stream;q=1") << true;
        QTest::newRow("anything") << QByteArray("*/*") << false;
        QTest::newRow("quality 0: not acceptable") << QByteArray("text/event-stream;q=0") << false;
        QTest::newRow("quality 0 with blanks, beside json")
            << QByteArray("application/json, text/event-stream ; Q = 0.000") << false;
        QTest::newRow("low quality is still acceptable")
            << QByteArray("text/event-stream;charset=utf-8;q=0.1") << true;
    }
    void eventStreamAccept() {
        QFETCH(QByteArray, accept);
        QFETCH(bool, stream);
        HttpRequest r;
        if (!accept.isNull())
            r.headers.append({"accept", accept});
        QCOMPARE(acceptsEventStream(r), stream);
    }

    void streamHead() {
        HttpResponse head;
        head.contentType = "text/event-stream";
        head.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache")));
        const QByteArray chunked = serializeStreamHead(head, true, true);
        QVERIFY(chunked.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(chunked.contains("\r\nTransfer-Encoding: chunked\r\n"));
        QVERIFY(chunked.contains("\r\nCache-Control: no-cache\r\n"));
        QVERIFY(chunked.endsWith("Connection: keep-alive\r\n\r\n"));
        QVERIFY(!chunked.contains("Content-Length"));
        // Without chunks the end of the body is the end of the connection.
        const QByteArray plain = serializeStreamHead(head, true, false);
        QVERIFY(!plain.contains("Transfer-Encoding"));
        QVERIFY(plain.endsWith("Connection: close\r\n\r\n"));
    }

    void vendorStream_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ended"); // the body ended after these bytes
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("totalTokens"); // -1: none
        QTest::addColumn<QString>("problem");
        using S = CompletionStreamReader::State;
        const QByteArray role =
            R"(data: {"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})"
            "\n\n";
        const QByteArray a = R"(data: {"choices":[{"delta":{"content":"Hel"}}]})"
                             "\n\n";
        const QByteArray b =
            R"(data: {"choices":[{"delta":{"content":"lo ∫"},"finish_reason":null}]})"
            "\n\n";
        const QByteArray stop = R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})"
                                "\n\n";
        const QByteArray usage =
            R"(data: {"choices":[],"usage":{"prompt_tokens":4,"completion_tokens":3,"total_tokens":7}})"
            "\n\n";
        const QByteArray done = "data: [DONE]\n\n";
        QTest::newRow("pieces, usage, done") << role + a + b + stop + usage + done << true
                                             << int(S::Finished) << "Hello ∫" << 7ll << "";
        QTest::newRow("done before the body ends")
            << a + done << false << int(S::Finished) << "Hel" << -1ll << "";
        QTest::newRow("reasoning stays out")
            << QByteArray(
                   R"(data: {"choices":[{"delta":{"reasoning_content":"think","content":null}}]})"
                   "\n\n") +
                   a + done
            << true << int(S::Finished) << "Hel" << -1ll << "";
        QTest::newRow("finish reason, then the end without [DONE]")
            << a + stop << true << int(S::Finished) << "Hel" << -1ll << "";
        QTest::newRow("cut off") << a + b << true << int(S::Failed) << "Hello ∫" << -1ll
                                 << "broke off";
        QTest::newRow("cut inside an event")
            << a + stop + "data: {\"choi" << true << int(S::Failed) << "Hel" << -1ll << "broke off";
        QTest::newRow("still reading") << a << false << int(S::Reading) << "Hel" << -1ll << "";
        QTest::newRow("malformed JSON") << a + "data: {nope\n\n" + b << true << int(S::Failed)
                                        << "Hel" << -1ll << "malformed chunk";
        QTest::newRow("choices not an array") << QByteArray("data: {\"choices\":3}\n\n") << true
                                              << int(S::Failed) << "" << -1ll << "malformed chunk";
        QTest::newRow("content not a string")
            << QByteArray(R"(data: {"choices":[{"delta":{"content":5}}]})"
                          "\n\n")
            << true << int(S::Failed) << "" << -1ll << "malformed chunk";
        QTest::newRow("error in a chunk")
            << a + R"(data: {"error":{"message":"quota exceeded"}})" + "\n\n"
            << true << int(S::Failed) << "Hel" << -1ll << "quota exceeded";
        QTest::newRow("error event") << a + "event: error\ndata: {\"error\":\"overloaded\"}\n\n"
                                     << true << int(S::Failed) << "Hel" << -1ll << "overloaded";
        QTest::newRow("comments and other events are skipped")
            << ": OPENROUTER PROCESSING\n\nevent: ping\ndata: {}\n\n" + a + done << true
            << int(S::Finished) << "Hel" << -1ll << "";
    }
    void vendorStream() {
        QFETCH(QByteArray, body);
        QFETCH(bool, ended);
        QFETCH(int, state);
        QFETCH(QString, text);
        QFETCH(qint64, totalTokens);
        QFETCH(QString, problem);
        // Every cut of the body gives the same outcome, and the pieces handed
        // out add up to the text.
        for (qsizetype cut = 0; cut <= body.size(); ++cut) {
            CompletionStreamReader reader;
            QString pieces = reader.feed(QByteArrayView(body).first(cut));
            pieces += reader.feed(QByteArrayView(body).sliced(cut));
            if (ended)
                reader.finish();
            QCOMPARE(int(reader.state()), state);
            QCOMPARE(reader.text(), text);
            QCOMPARE(pieces, text);
            QCOMPARE(reader.usage() ? reader.usage()->totalTokens : -1, totalTokens);
            QVERIFY2(reader.problem().contains(problem), qPrintable(reader.problem()));
        }
    }

    // An escaped NUL or lone surrogate in a vendor's text becomes U+FFFD,
    // whichever kind of provider sent it, streamed or whole.
    void vendorTextStorable_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QByteArray>("body");
        const QByteArray text = "\"nul\\u0000 high\\ud800 pair\\ud83d\\ude00 end\"";
        QTest::newRow("OpenAI-style stream")
            << int(ProviderKind::OpenAi) << true
            << "data: {\"choices\":[{\"delta\":{\"content\":" + text +
                   "},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
        QTest::newRow("OpenAI-style reply")
            << int(ProviderKind::OpenAi) << false
            << "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":" + text + "}}]}";
        QTest::newRow("Anthropic stream")
            << int(ProviderKind::Anthropic) << true
            << "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":"
               "{\"type\":\"text_delta\",\"text\":" +
                   text + "}}\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
        QTest::newRow("Anthropic reply")
            << int(ProviderKind::Anthropic) << false
            << "{\"content\":[{\"type\":\"text\",\"text\":" + text +
                   "}],\"usage\":{\"input_tokens\":1,\"output_tokens\":2}}";
    }
    void vendorTextStorable() {
        QFETCH(int, kind);
        QFETCH(bool, stream);
        QFETCH(QByteArray, body);
        const QString expected = QStringLiteral("nul\uFFFD high\uFFFD pair") +
                                 QString::fromUcs4(U"\U0001F600") + QStringLiteral(" end");
        if (!stream) {
            const VendorResult r = parseVendorReply("vendor", body, ProviderKind(kind));
            QCOMPARE(r.status, 200);
            QCOMPARE(r.response, expected);
            return;
        }
        CompletionStreamReader reader{ProviderKind(kind)};
        const QString pieces = reader.feed(body);
        reader.finish();
        QCOMPARE(int(reader.state()), int(CompletionStreamReader::State::Finished));
        QCOMPARE(pieces, expected);
        QCOMPARE(reader.text(), expected);
    }

    void vendorSettings() {
        Config c;
        QString message;
        // The example configuration (the packaged server.ini) loads as it is, every option
        // commented; with its lines uncommented it names all thirteen catalogue ids.
        const QString example =
            QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../dist/server/server.ini");
        QCOMPARE(loadConfig({"s", "--config", example}, {}, &c, &message), ConfigOutcome::Run);
        QVERIFY(std::all_of(c.models.begin(), c.models.end(),
                            [](const ModelSettings& m) { return m.upstream == m.id; }));
        QFile exampleFile(example);
        QVERIFY(exampleFile.open(QIODevice::ReadOnly));
        QString uncommented = QString::fromUtf8(exampleFile.readAll());
        uncommented.replace(QRegularExpression(QStringLiteral("(?m)^;(?=[a-z0-9-]+=.)")),
                            QString());
        QTemporaryDir exampleDir;
        const QString active = exampleDir.filePath("server.ini");
        QFile activeFile(active);
        QVERIFY(activeFile.open(QIODevice::WriteOnly));
        activeFile.write(uncommented.toUtf8());
        activeFile.close();
        QCOMPARE(loadConfig({"s", "--config", active}, {}, &c, &message), ConfigOutcome::Run);
        QCOMPARE(c.models.size(), 13);
        QCOMPARE(c.upstreamModel("qwen-max"), QString("qwen-max"));
        QVERIFY(c.upstreamModel("ep-20250421110600-d9fwl").startsWith("ep-REPLACE"));
        QCOMPARE(c.vendors["qwen"].maxConcurrent, 8);

        // For one id: the command line over the environment over the file.
        QTemporaryDir dir;
        const QString ini = dir.filePath("server.conf");
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("glm-max-per-minute = 30\n[models]\nqwen-max = from-file\n"
                "glm-4 = glm-4-file\nqwen-plus = plus-file\n");
        f.close();
        QProcessEnvironment env;
        env.insert("QUILLORA_MODEL_MAP", "glm-4=glm-4-env, qwen-plus=plus-env");
        QCOMPARE(loadConfig({"s", "--config", ini, "--model-map", "qwen-plus=plus-cli",
                             "--qwen-max-concurrent", "2"},
                            env, &c, &message),
                 ConfigOutcome::Run);
        QCOMPARE(c.upstreamModel("qwen-max"), QString("from-file"));
        QCOMPARE(c.upstreamModel("glm-4"), QString("glm-4-env"));
        QCOMPARE(c.upstreamModel("qwen-plus"), QString("plus-cli"));
        QCOMPARE(c.upstreamModel("qwen-turbo"), QString("qwen-turbo"));
        QCOMPARE(c.vendors["glm"].maxPerMinute, 30);
        QCOMPARE(c.vendors["qwen"].maxConcurrent, 2);
        QCOMPARE(c.vendors["deepseek"].maxPerMinute, 0);

        QCOMPARE(loadConfig({"s", "check-vendors", "--port", "1"}, {}, &c, &message),
                 ConfigOutcome::CheckVendors);
        for (const QStringList& bad :
             {QStringList{"s", "--model-map", "gpt-4=gpt-4o"},
              QStringList{"s", "--model-map", "qwen-max"},
              QStringList{"s", "--model-map", "qwen-max="},
              QStringList{"s", "--qwen-max-concurrent", "0"}, QStringList{"s", "check", "vendors"}})
            QVERIFY2(loadConfig(bad, {}, &c, &message) == ConfigOutcome::ExitError,
                     qPrintable(bad.join(' ')));
    }

    void catalogueSections_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("error"); // empty: loads
        QTest::newRow("a provider and a model")
            << QByteArray("[provider.local]\nurl=http://127.0.0.1:8080/v1/chat/completions\n"
                          "[model.llama]\nprovider=local\n")
            << "";
        QTest::newRow("a built-in vendor's section")
            << QByteArray("[provider.qwen]\nmax-concurrent=3\n") << "";
        QTest::newRow("unknown top-level key") << QByteArray("prot=8080\n") << "\"prot\"";
        QTest::newRow("unknown section") << QByteArray("[vendors]\nx=1\n") << "[vendors]";
        QTest::newRow("unknown provider key") << QByteArray("[provider.qwen]\napi-key=sk\n")
                                              << "\"api-key\" in section [provider.qwen]";
        QTest::newRow("unknown model key")
            << QByteArray("[model.glm-4]\nlabell=x\n") << "\"labell\" in section [model.glm-4]";
        QTest::newRow("model of no provider")
            << QByteArray("[model.x]\nupstream=y\n") << "provider is missing";
        QTest::newRow("model of an unknown provider")
            << QByteArray("[model.x]\nprovider=nope\n") << "unknown provider \"nope\"";
        QTest::newRow("provider without url")
            << QByteArray("[provider.local]\nkind=openai\n") << "url is missing";
        QTest::newRow("unknown kind")
            << QByteArray("[provider.local]\nkind=gemini\nurl=http://h/\n")
            << "kind must be openai or anthropic";
        QTest::newRow("bad boolean")
            << QByteArray("[model.glm-4]\nimages=maybe\n") << "images must be true or false";
    }
    void catalogueSections() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QFile f(dir.filePath("server.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
        f.close();
        Config c;
        QString message;
        const ConfigOutcome outcome = loadConfig({"s", "--config", f.fileName()}, {}, &c, &message);
        if (error.isEmpty()) {
            QCOMPARE(outcome, ConfigOutcome::Run);
            return;
        }
        QCOMPARE(outcome, ConfigOutcome::ExitError);
        QVERIFY2(message.contains(error), qPrintable(message));
    }

    void providerSectionsAndFlags() {
        // The flags of a built-in vendor win over its section; key-env names where the key is.
        QTemporaryDir dir;
        QFile f(dir.filePath("server.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[provider.qwen]\nurl=https://proxy.example/v1/chat/completions\n"
                "max-concurrent=3\nkey-env=TEAM_QWEN_KEY\n"
                "[provider.claude]\nkind=anthropic\nkey-env=TEAM_CLAUDE_KEY\n"
                "[model.claude-x]\nprovider=claude\n[model.qwen-max]\nprovider=claude\n");
        f.close();
        QProcessEnvironment env;
        env.insert("TEAM_QWEN_KEY", "sk-q");
        env.insert("TEAM_CLAUDE_KEY", "sk-c");
        Config c;
        QString message;
        QCOMPARE(loadConfig({"s", "--config", f.fileName(), "--qwen-max-concurrent", "5",
                             "--model-map", "claude-x=claude-opus"},
                            env, &c, &message),
                 ConfigOutcome::Run);
        QCOMPARE(c.vendors["qwen"].baseUrl, QString("https://proxy.example/v1/chat/completions"));
        QCOMPARE(c.vendors["qwen"].maxConcurrent, 5);
        QCOMPARE(c.vendors["qwen"].apiKey, QString("sk-q"));
        QCOMPARE(c.vendors["claude"].baseUrl, QString("https://api.anthropic.com/v1/messages"));
        QCOMPARE(c.vendors["claude"].apiKey, QString("sk-c"));
        QCOMPARE(c.providerOrder.last(), QString("claude"));
        QCOMPARE(c.upstreamModel("claude-x"), QString("claude-opus"));
        // A contract model served elsewhere keeps its path.
        QCOMPARE(c.findModel("qwen-max")->provider, QString("claude"));
        QCOMPARE(c.findModel("qwen-max")->endpoint(), QString("/api/ai/qwen/chat"));
        QCOMPARE(c.findModel("claude-x")->endpoint(), QString("/api/ai/chat"));
    }

    void settings() {
        Config c;
        QString message;
        QProcessEnvironment env;
        env.insert("QUILLORA_PORT", "9000");
        env.insert("QUILLORA_QWEN_API_KEY", " sk-env ");
        env.insert("XDG_DATA_HOME", "/tmp/xdg-test");
        QCOMPARE(loadConfig({"s", "--port", "9100"}, env, &c, &message), ConfigOutcome::Run);
        QCOMPARE(c.port, quint16(9100)); // the command line wins
        QCOMPARE(c.vendors["qwen"].apiKey, QString("sk-env"));
        QCOMPARE(c.vendors["glm"].baseUrl,
                 QString("https://open.bigmodel.cn/api/paas/v4/chat/completions"));
        QCOMPARE(c.dataDir, QString("/tmp/xdg-test/quillora"));
        QCOMPARE(c.database, QString("sqlite:/tmp/xdg-test/quillora/quillora.sqlite3"));
        QCOMPARE(c.tokenDays, 7);
        QCOMPARE(c.host, QString("127.0.0.1"));
        QCOMPARE(c.searchCacheMiB, 64);
        QCOMPARE(c.offlineStreamDelayMs, 20);
        QCOMPARE(c.streamKeepAliveMs, 15'000);
        QCOMPARE(loadConfig({"s"}, env, &c, &message), ConfigOutcome::Run);
        QCOMPARE(c.port, quint16(9000));
        for (const QStringList& bad :
             {QStringList{"s", "--port", "70000"}, QStringList{"s", "--database", "mysql://x"},
              QStringList{"s", "--token-days", "0"}, QStringList{"s", "--nope"},
              QStringList{"s", "--search-cache-mib", "-1"},
              QStringList{"s", "--deepseek-base-url", "ftp://x"}})
            QVERIFY2(loadConfig(bad, env, &c, &message) == ConfigOutcome::ExitError,
                     qPrintable(bad.join(' ')));
    }
};

QTEST_GUILESS_MAIN(ServerUnitsTest)
#include "tst_server_units.moc"
