// The libcurl driver on the Qt event loop: parallel transfers, a request written inside
// add(), completions from the event loop, curl's own timers, aborts (also from inside a curl
// callback), one driver per thread, curl's refusals, and nested event loops inside curl's
// callbacks.
#include "curlqt/multi_driver.h"
#include "scripted_server.h"

#include <QEventLoop>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <memory>

using namespace std::chrono_literals;
using curlqt::MultiDriver;

namespace {

// One easy handle with the body it received and the result it ended with.
struct Transfer {
    CURL* easy = curl_easy_init();
    QByteArray body;
    std::optional<CURLcode> result;
    std::function<void(Transfer&)> onData; // runs inside curl's write callback

    explicit Transfer(const QString& url) {
        curl_easy_setopt(easy, CURLOPT_URL, url.toUtf8().constData());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::write);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    }
    ~Transfer() {
        if (MultiDriver* driver = MultiDriver::existingForCurrentThread())
            driver->abort(easy);
        curl_easy_cleanup(easy);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    static size_t write(char* data, size_t, size_t size, void* self) {
        auto* t = static_cast<Transfer*>(self);
        t->body.append(data, static_cast<qsizetype>(size));
        if (t->onData)
            t->onData(*t);
        // An aborted transfer takes no more data, also in this same call into curl.
        MultiDriver* driver = MultiDriver::existingForCurrentThread();
        return driver && driver->isRunning(t->easy) ? size : 0;
    }
    bool start() {
        return MultiDriver::forCurrentThread().add(easy, [this](CURLcode r) { result = r; });
    }
};

bool allDone(const std::vector<std::unique_ptr<Transfer>>& transfers) {
    return std::all_of(transfers.begin(), transfers.end(),
                       [](const auto& t) { return t->result.has_value(); });
}

} // namespace

class MultiDriverTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    QString url(const char* path) const { return server->baseUrl() + QString::fromUtf8(path); }

private slots:
    void init() { server = std::make_unique<ScriptedServer>(); }
    void cleanup() { server.reset(); }

    void parallelTransfersEndFromTheEventLoop() {
        constexpr int count = 13;
        server->on("GET", "/slow").reply(200, R"({"ok":true})").hold();
        std::vector<std::unique_ptr<Transfer>> transfers;
        for (int i = 0; i < count; ++i) {
            transfers.push_back(std::make_unique<Transfer>(url("/slow")));
            QVERIFY(transfers.back()->start());
        }
        QCOMPARE(MultiDriver::forCurrentThread().runningCount(), count);
        // All are on the wire at once, and none ends before the server answers.
        QVERIFY(server->waitForRequests(count));
        QCOMPARE(server->heldCount(), count);
        QVERIFY(!std::any_of(transfers.begin(), transfers.end(),
                             [](const auto& t) { return t->result.has_value(); }));
        server->releaseHeld();
        QVERIFY(QTest::qWaitFor([&] { return allDone(transfers); }));
        for (const auto& t : transfers) {
            QCOMPARE(*t->result, CURLE_OK);
            QCOMPARE(t->body, QByteArray(R"({"ok":true})"));
        }
        QCOMPARE(MultiDriver::forCurrentThread().runningCount(), 0);
    }

    void completionMayReuseTheHandleAndAddOthers() {
        server->on("GET", "/a").reply(200, "first");
        server->on("GET", "/b").reply(200, "second");
        Transfer t(url("/a"));
        MultiDriver& driver = MultiDriver::forCurrentThread();
        bool calledInsideAdd = true;
        int completions = 0;
        QVERIFY(driver.add(t.easy, [&](CURLcode r) {
            QCOMPARE(r, CURLE_OK);
            QVERIFY(!driver.isRunning(t.easy)); // it has left the multi handle
            if (++completions == 1) {
                curl_easy_setopt(t.easy, CURLOPT_URL, url("/b").toUtf8().constData());
                QVERIFY(driver.add(t.easy, [&](CURLcode again) {
                    QCOMPARE(again, CURLE_OK);
                    ++completions;
                }));
            }
        }));
        calledInsideAdd = completions > 0;
        QVERIFY(!calledInsideAdd);
        QVERIFY(!driver.add(t.easy, {})); // already running
        QVERIFY(QTest::qWaitFor([&] { return completions == 2; }));
        QCOMPARE(t.body, QByteArray("firstsecond"));
    }

    // On loopback the connection is up when connect() returns: the request is written before
    // add() returns, without a turn of the event loop.
    void aRequestLeavesInsideAdd() {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        Transfer t(QStringLiteral("http://127.0.0.1:%1/inside-add").arg(listener.serverPort()));
        QVERIFY(t.start());
        // Neither wait below runs the event loop, so curl's socket notifiers stay silent.
        QVERIFY(listener.waitForNewConnection(5000));
        std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
        QVERIFY(accepted);
        QVERIFY(accepted->bytesAvailable() > 0 || accepted->waitForReadyRead(0));
        QVERIFY(accepted->readAll().startsWith("GET /inside-add HTTP/1.1\r\n"));
    }

    void curlTimersRunWithoutSocketActivity() {
        server->on("GET", "/never").hold();
        Transfer t(url("/never"));
        curl_easy_setopt(t.easy, CURLOPT_TIMEOUT_MS, 100L);
        QVERIFY(t.start());
        QVERIFY(QTest::qWaitFor([&] { return t.result.has_value(); }, 10000));
        QCOMPARE(*t.result, CURLE_OPERATION_TIMEDOUT);
        QCOMPARE(server->requestCount(), 1);
    }

    void abortClosesTheConnectionAndDropsTheCompletion() {
        server->on("GET", "/held").hold();
        Transfer kept(url("/held"));
        Transfer aborted(url("/held"));
        QVERIFY(kept.start());
        QVERIFY(aborted.start());
        QVERIFY(server->waitForRequests(2));
        QCOMPARE(server->heldCount(), 2);
        MultiDriver::forCurrentThread().abort(aborted.easy);
        MultiDriver::forCurrentThread().abort(aborted.easy); // twice is harmless
        // The server sees that connection close; the other one stays.
        QVERIFY(QTest::qWaitFor([&] { return server->heldCount() == 1; }));
        QTest::qWait(20);
        QVERIFY(!aborted.result.has_value());
        QVERIFY(!kept.result.has_value());
        server->releaseHeld();
        QVERIFY(QTest::qWaitFor([&] { return kept.result.has_value(); }));
        QVERIFY(!aborted.result.has_value());
    }

    void abortFromInsideACurlCallback() {
        // A long answer in small chunks: the first piece aborts its own transfer.
        server->on("GET", "/long").reply(200, QByteArray(200000, 'x')).chunked();
        server->on("GET", "/after").reply(200, "fine");
        Transfer t(url("/long"));
        int pieces = 0;
        t.onData = [&pieces](Transfer& self) {
            ++pieces;
            MultiDriver::forCurrentThread().abort(self.easy);
        };
        QVERIFY(t.start());
        QVERIFY(QTest::qWaitFor([&] { return pieces > 0; }));
        QTest::qWait(50);
        QVERIFY(!t.result.has_value());
        QVERIFY(!MultiDriver::forCurrentThread().isRunning(t.easy));
        QCOMPARE(pieces, 1);
        QVERIFY(t.body.size() < 200000);
        // The driver goes on working.
        Transfer after(url("/after"));
        QVERIFY(after.start());
        QVERIFY(QTest::qWaitFor([&] { return after.result.has_value(); }));
        QCOMPARE(after.body, QByteArray("fine"));
    }

    void refusedHandlesLeaveTheDriverWorking_data() {
        QTest::addColumn<bool>("fromACallback");
        QTest::newRow("handle of another multi handle") << false;
        QTest::newRow("added from inside a curl callback") << true;
    }
    void refusedHandlesLeaveTheDriverWorking() {
        QFETCH(bool, fromACallback);
        server->on("GET", "/a").reply(200, "first");
        server->on("GET", "/b").reply(200, "second");
        MultiDriver& driver = MultiDriver::forCurrentThread();
        Transfer refused(url("/b"));
        std::optional<bool> added;
        bool completionRan = false;
        const auto addRefused = [&] {
            added = driver.add(refused.easy, [&](CURLcode) { completionRan = true; });
        };
        // curl's refusal is reported in its own words.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("curl_multi_add_handle failed: .+"));
        Transfer first(url("/a"));
        if (fromACallback) {
            first.onData = [&](Transfer&) {
                if (!added)
                    addRefused();
            };
        } else {
            CURLM* other = curl_multi_init();
            QCOMPARE(curl_multi_add_handle(other, refused.easy), CURLM_OK);
            addRefused();
            QCOMPARE(curl_multi_remove_handle(other, refused.easy), CURLM_OK);
            QCOMPARE(curl_multi_cleanup(other), CURLM_OK);
        }
        QVERIFY(first.start());
        QVERIFY(QTest::qWaitFor([&] { return first.result.has_value(); }));
        QCOMPARE(added, std::optional<bool>(false));
        QCOMPARE(*first.result, CURLE_OK);
        QCOMPARE(first.body, QByteArray("first"));
        QVERIFY(!driver.isRunning(refused.easy));
        // The refused handle runs once it is added from the event loop, on its own.
        QVERIFY(refused.start());
        QVERIFY(QTest::qWaitFor([&] { return refused.result.has_value(); }));
        QCOMPARE(*refused.result, CURLE_OK);
        QCOMPARE(refused.body, QByteArray("second"));
        QVERIFY(!completionRan);
        QCOMPARE(server->requests("GET", "/b").size(), 1);
    }

    void nestedEventLoopInsideACallback() {
        // A write callback that waits in an event loop of its own (a modal dialog would):
        // curl cannot be entered meanwhile, yet the other transfers' answers and time-outs
        // that come during the wait are not lost and fail nothing.
        server->on("GET", "/waits").reply(200, "waited");
        server->on("GET", "/never").hold();
        server->on("GET", "/quick").reply(200, "quick").delay(150ms);
        Transfer timesOut(url("/never"));
        Transfer quick(url("/quick"));
        Transfer waits(url("/waits"));
        curl_easy_setopt(timesOut.easy, CURLOPT_TIMEOUT_MS, 100L);
        bool nested = false;
        waits.onData = [&nested](Transfer&) {
            if (!std::exchange(nested, true))
                QTest::qWait(400);
        };
        QVERIFY(timesOut.start());
        QVERIFY(quick.start());
        QVERIFY(server->waitForRequests(2));
        QVERIFY(waits.start());
        QVERIFY(QTest::qWaitFor([&] { return waits.result && timesOut.result && quick.result; },
                                10000));
        QVERIFY(nested);
        QCOMPARE(*waits.result, CURLE_OK);
        QCOMPARE(waits.body, QByteArray("waited"));
        QCOMPARE(*timesOut.result, CURLE_OPERATION_TIMEDOUT);
        QCOMPARE(*quick.result, CURLE_OK);
        QCOMPARE(quick.body, QByteArray("quick"));
    }

    void eachThreadHasItsOwnDriver() {
        server->on("GET", "/x").reply(200, "from a worker");
        const QString target = url("/x");
        QByteArray received;
        std::optional<CURLcode> result;
        QPointer<MultiDriver> workerDriver;
        QThread* worker = QThread::create([&] {
            Transfer t(target);
            workerDriver = &MultiDriver::forCurrentThread();
            QEventLoop loop;
            QVERIFY(workerDriver->add(t.easy, [&](CURLcode r) {
                result = r;
                loop.quit();
            }));
            loop.exec();
            received = t.body;
        });
        worker->start();
        // The main thread serves the scripted server meanwhile.
        QVERIFY(QTest::qWaitFor([&] { return worker->isFinished(); }, 10000));
        delete worker;
        QCOMPARE(result, std::optional<CURLcode>(CURLE_OK));
        QCOMPARE(received, QByteArray("from a worker"));
        QVERIFY(workerDriver.isNull()); // went with its thread's event loop
    }
};

QTEST_GUILESS_MAIN(MultiDriverTest)
#include "tst_multi_driver.moc"
