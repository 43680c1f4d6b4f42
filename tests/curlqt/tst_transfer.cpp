// The transfer engine itself against the scripted loopback server: which direction's
// inactivity ends a transfer, the size caps while the answer is still arriving, what an
// outcome keeps after a failure, and handlers that abort or delete their transfer.
#include "curlqt/transfer.h"
#include "scripted_server.h"

#include <QPointer>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;
using curlqt::Failure;
using curlqt::Outcome;
using curlqt::Transfer;

// Lets the test tables carry an optional failure kind as a column, since addColumn and QFETCH need
// a registered metatype. An empty optional in such a column means that the transfer is expected to
// succeed.
Q_DECLARE_METATYPE(std::optional<Failure::Kind>)

namespace {

// One transfer with the pieces it was handed and the outcome it ended with.
struct Run {
    std::unique_ptr<Transfer> transfer;
    // Holds only what came through the piece handler; an answer that is collected instead ends up
    // in outcome->body.
    QByteArray pieces;
    // Stays empty until the done handler has run, so it also serves as the end marker that wait()
    // polls.
    std::optional<Outcome> outcome;

    // Both handlers capture this, so a Run has to stay where it was constructed: a moved one would
    // still be written to at its old address. The piece handler is set before start() so that no
    // early piece can be missed.
    explicit Run(curlqt::Request request) {
        transfer = std::make_unique<Transfer>(std::move(request));
        transfer->setPieceHandler([this](const QByteArray& piece) { pieces += piece; });
        transfer->start([this](Outcome o) { outcome = std::move(o); });
    }
    // Runs the event loop while it waits, which the transfer and the scripted server both need to
    // make progress. It gives false after 10 seconds without an outcome.
    bool wait() {
        return QTest::qWaitFor([this] { return outcome.has_value(); }, 10000);
    }
    // Reads the outcome without checking that there is one, so call it only after wait() has
    // returned true. The result is empty for a transfer that succeeded.
    std::optional<Failure::Kind> failure() const {
        return outcome->failure ? std::optional(outcome->failure->kind) : std::nullopt;
    }
};

} // namespace

// Each test function, and each row of a table, gets a new server from init(), so routes and
// request counts never carry over from one case to the next.
class TransferTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    curlqt::Request request(const char* path) const {
        curlqt::Request r;
        r.url = server->baseUrl() + QString::fromUtf8(path);
        return r;
    }

private slots:
    void init() { server = std::make_unique<ScriptedServer>(); }
    void cleanup() { server.reset(); }

    void eachDirectionHasItsOwnInactivity_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<std::optional<Failure::Kind>>("ends");
        // The request is out at once; the answer keeps it waiting: the send time-out,
        // however short, has stopped watching.
        QTest::newRow("answer late, send time-out short")
            << "held" << std::optional(Failure::Kind::ReceiveTimeout);
        // Pieces come more often than the receive time-out, the whole takes longer.
        QTest::newRow("answer trickles in") << "trickle" << std::optional<Failure::Kind>();
        // The server stops reading the body: nothing more leaves, nothing arrives.
        QTest::newRow("upload stalls, receive time-out short")
            << "upload" << std::optional(Failure::Kind::SendTimeout);
    }
    // The time-out that must not fire is always the shorter one, so a watch on the wrong direction
    // shows up as the wrong failure kind. In the "held" row the send limit is 50 ms and the
    // receive limit 300 ms; in the "upload" row they are 300 ms and 50 ms.
    void eachDirectionHasItsOwnInactivity() {
        QFETCH(QString, route);
        QFETCH(std::optional<Failure::Kind>, ends);
        server->on("POST", "/held").hold();
        // Four gaps of 80 ms make the answer last about 320 ms. That is longer than the 250 ms
        // receive time-out as a whole, but each gap is well below it, so the row passes only if
        // every piece restarts the watch.
        server->on("POST", "/trickle")
            .header("Content-Type", "text/plain")
            .stream({{0ms, "a"}, {80ms, "b"}, {80ms, "c"}, {80ms, "d"}, {80ms, "e"}});
        server->on("POST", "/upload").stopReadingBody();
        curlqt::Request r = request(('/' + route.toLatin1()).constData());
        r.method = "POST";
        if (route == QLatin1String("upload")) {
            r.body = QByteArray(48 * 1024 * 1024, 'a'); // more than the socket buffers hold
            r.sendTimeout = 300ms;
            r.receiveTimeout = 50ms;
        } else {
            r.body = "{}";
            r.sendTimeout = 50ms;
            r.receiveTimeout = route == QLatin1String("held") ? 300ms : 250ms;
        }
        Run run(std::move(r));
        QVERIFY(run.wait());
        QCOMPARE(run.failure(), ends);
        if (!ends)
            QCOMPARE(run.outcome->body, QByteArray("abcde"));
        // A time-out must not make the engine send the request a second time.
        QCOMPARE(server->requestCount(), 1);
    }

    void sizeCapsHoldWhileTheAnswerArrives_data() {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<int>("headerBytes"); // filler fields in the head
        QTest::addColumn<bool>("streamedBodyCounts");
        QTest::addColumn<std::optional<Failure::Kind>>("ends");
        const auto none = std::optional<Failure::Kind>();
        const auto tooLarge = std::optional(Failure::Kind::TooLarge);
        // The cap is 16 KiB (1 MiB with the large head). An answer over it stays open after its
        // body, so only the cap itself can end the transfer.
        QTest::newRow("collected, within") << QByteArray("text/plain") << 8000 << 0 << true << none;
        QTest::newRow("collected, over")
            << QByteArray("text/plain") << 40000 << 0 << true << tooLarge;
        QTest::newRow("streamed, over")
            << QByteArray("text/event-stream") << 40000 << 0 << true << tooLarge;
        QTest::newRow("head over 64 KiB") << QByteArray("text/plain") << 10 << 70000 << true
                                          << std::optional(Failure::Kind::HeadTooLarge);
        QTest::newRow("head over the cap")
            << QByteArray("text/plain") << 10 << 20000 << true << tooLarge;
        // A receiver that bounds what it keeps of a stream may take more.
        QTest::newRow("streamed, not counted")
            << QByteArray("text/event-stream") << 40000 << 0 << false << none;
    }
    // Rows that expect a failure check the kind, the amount delivered and the closed connection;
    // the others check that the whole body arrived.
    void sizeCapsHoldWhileTheAnswerArrives() {
        QFETCH(QByteArray, type);
        QFETCH(int, bodyBytes);
        QFETCH(int, headerBytes);
        QFETCH(bool, streamedBodyCounts);
        QFETCH(std::optional<Failure::Kind>, ends);
        ScriptedRoute& route = server->on("GET", "/big").header("Content-Type", type);
        // Each field has a value of 990 bytes and a name of at least 10, so it adds at least 1000
        // bytes. 20000 gives 20 fields, which pass the 16 KiB cap but stay below 64 KiB; 70000
        // gives 70 fields, which pass 64 KiB.
        for (int i = 0; i * 1000 < headerBytes; ++i)
            route.header("X-Filler-" + QByteArray::number(i), QByteArray(990, 'f'));
        const QByteArray body(bodyBytes, 'x');
        QList<ScriptedAnswer::Piece> pieces;
        // Cuts the body into pieces of at most 4000 bytes: 40000 bytes become ten pieces, so the
        // 16384-byte cap is crossed in the fifth, with more still to come.
        for (qsizetype at = 0; at < body.size(); at += 4000)
            pieces.append({0ms, body.mid(at, 4000)});
        route.stream(pieces,
                     ends ? ScriptedAnswer::StreamEnd::Hold : ScriptedAnswer::StreamEnd::Finish);
        curlqt::Request r = request("/big");
        // The row with 70000 header bytes gets the 1 MiB cap so that the separate limit on the
        // head ends it, and not the cap on the whole answer.
        const qint64 cap = headerBytes > 64 * 1024 ? 1024 * 1024 : 16 * 1024;
        r.maxResponseBytes = cap;
        r.streamContentType = "text/event-stream";
        r.streamedBodyCounts = streamedBodyCounts;
        Run run(std::move(r));
        if (!ends) {
            QVERIFY(run.wait());
            QCOMPARE(run.failure(), ends);
            // The sum covers collected and streamed answers alike, and shows that no byte is lost
            // or delivered twice.
            QCOMPARE(run.outcome->body.size() + run.pieces.size(), qsizetype(bodyBytes));
            return;
        }
        QVERIFY(run.wait());
        QCOMPARE(run.failure(), ends);
        // Even a transfer that fails for its size must not have handed over more than the cap.
        QVERIFY(run.pieces.size() + run.outcome->body.size() <= cap);
        // The connection is closed, not left hanging.
        QVERIFY(QTest::qWaitFor([&] { return server->openConnectionCount() == 0; }));
    }

    void aFailureAfterTheHeadKeepsHeadAndBody() {
        server->on("GET", "/cut").respond([](const RecordedRequest&) {
            ScriptedAnswer answer;
            answer.status = 429;
            answer.body = R"({"error":{"message":"slow down"}})";
            // The head announces 1000 bytes but the body has only 33, so the answer ends before it
            // is complete.
            answer.headers = {{"Retry-After", "7"}, {"Content-Length", "1000"}};
            return answer;
        });
        Run run(request("/cut"));
        QVERIFY(run.wait());
        QCOMPARE(run.failure(), std::optional(Failure::Kind::CutShort));
        QVERIFY(run.outcome->head);
        QCOMPARE(run.outcome->head->status, 429);
        QCOMPARE(run.outcome->head->reason, QStringLiteral("Too Many Requests"));
        QCOMPARE(run.outcome->head->retryAfterSeconds, qint64(7));
        // The lookup ignores case: the server sent the field as "Retry-After".
        QCOMPARE(run.outcome->head->header("retry-after"), QByteArray("7"));
        QCOMPARE(run.outcome->body, QByteArray(R"({"error":{"message":"slow down"}})"));
    }

    void handlersMayEndTheirTransfer_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("a piece handler aborts") << "abort";
        QTest::newRow("a piece handler deletes") << "delete";
        QTest::newRow("the done handler deletes") << "done";
    }
    void handlersMayEndTheirTransfer() {
        QFETCH(QString, how);
        server->on("GET", "/stream")
            .header("Content-Type", "text/event-stream")
            .stream({{0ms, "one"}, {30ms, "two"}, {30ms, "three"}},
                    how == QLatin1String("done") ? ScriptedAnswer::StreamEnd::Finish
                                                 : ScriptedAnswer::StreamEnd::Hold);
        curlqt::Request r = request("/stream");
        r.streamContentType = "text/event-stream";
        // A raw pointer, because in two of the rows a handler deletes the transfer while it is
        // being called; the QPointer tells whether the object still exists.
        auto* transfer = new Transfer(std::move(r));
        QPointer<Transfer> alive(transfer);
        QByteArrayList pieces;
        bool done = false;
        transfer->setPieceHandler([&](const QByteArray& piece) {
            pieces.append(piece);
            if (how == QLatin1String("abort"))
                transfer->abort();
            else if (how == QLatin1String("delete"))
                delete transfer;
        });
        // Must run only in the "done" row; an abort or a delete from the piece handler drops this
        // completion.
        transfer->start([&](Outcome outcome) {
            done = true;
            QVERIFY(outcome.ok());
            QVERIFY(outcome.streamed);
            delete transfer;
        });
        if (how == QLatin1String("done")) {
            QVERIFY(QTest::qWaitFor([&] { return done; }));
            QCOMPARE(pieces.join(), QByteArray("onetwothree"));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return !pieces.isEmpty(); }));
            // The remaining pieces would be due after about 60 ms, so a handler that was still
            // connected would be called within this wait.
            QTest::qWait(100);
            QCOMPARE(pieces, QByteArrayList{"one"}); // nothing runs after the end
            QVERIFY(!done);
            if (how == QLatin1String("abort"))
                delete transfer;
        }
        // In the "abort" row the object outlives its transfer and the test deletes it; in the
        // other two the handler already has.
        QVERIFY(alive.isNull());
        QVERIFY(QTest::qWaitFor([&] { return server->openConnectionCount() == 0; }));
    }

    // After detach() the transfer owns itself: it finishes the request, does not call the done
    // handler and then deletes itself, which the QPointer observes. The test therefore never
    // deletes it.
    void aDetachedTransferRunsToItsEnd() {
        server->on("POST", "/create").reply(201, "{}").hold();
        curlqt::Request r = request("/create");
        r.method = "POST";
        r.body = "{}";
        auto* transfer = new Transfer(std::move(r));
        QPointer<Transfer> alive(transfer);
        bool called = false;
        transfer->start([&called](Outcome) { called = true; });
        // The request has to reach the server before the detach, so that there is one in flight to
        // be kept.
        QVERIFY(server->waitForRequests(1));
        transfer->detach(); // its owner goes; the request is not cut off
        QTest::qWait(50);
        QVERIFY(alive);
        QCOMPARE(server->heldCount(), 1);
        server->releaseHeld();
        QVERIFY(QTest::qWaitFor([&] { return alive.isNull(); }));
        QVERIFY(!called);
        QCOMPARE(server->requestCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TransferTest)
#include "tst_transfer.moc"
