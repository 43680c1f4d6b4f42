// An export from fetch to file against a scripted backend: every page fetched in order with
// progress, the file put in place only at the end, and no file after a cancel or a failure.
#include "export/export_job.h"
#include "scripted_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

constexpr int kEntries = 250;

QByteArray page(int number, int pageSize, int total, bool withTotal = true) {
    QJsonArray results;
    const int first = (number - 1) * pageSize;
    for (int i = first; i < std::min(total, first + pageSize); ++i)
        results.append(
            QJsonObject{{"id", total - i},
                        {"notebook_id", 7},
                        {"api_name", "deepseek-chat"},
                        {"prompt", QStringLiteral("Prompt number %1").arg(i)},
                        {"answer", QStringLiteral("Answer **%1** with \\(x^%1\\).").arg(i)},
                        {"created_at", "2025-04-21T03:06:00.000Z"}});
    QJsonObject pagination{{"page", number},
                           {"pageSize", pageSize},
                           {"totalPages", (total + pageSize - 1) / pageSize}};
    if (withTotal)
        pagination.insert("total", total);
    return QJsonDocument(QJsonObject{{"results", results}, {"pagination", pagination}})
        .toJson(QJsonDocument::Compact);
}

int pageOf(const RecordedRequest& request) {
    return QUrlQuery(QString::fromUtf8(request.query)).queryItemValue("page").toInt();
}

} // namespace

class TestExportJob : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<HttpClient> http;
    TokenCredentials login{QStringLiteral("tok")};
    std::unique_ptr<BackendApi> api;
    std::unique_ptr<QTemporaryDir> dir;

    std::unique_ptr<ExportJob> job(ExportFormat format, const QString& name = "out") {
        ExportJob::Options options;
        options.format = format;
        options.path = dir->filePath(name);
        options.title = QStringLiteral("Physics");
        options.sliceBudget = std::chrono::milliseconds(1);
        return std::make_unique<ExportJob>(api.get(), options);
    }

    // Serves the notebook's pages, the one numbered `special` with this answer instead.
    void serve(int total, int special = 0, std::function<ScriptedAnswer()> answer = {}) {
        server->on("GET", "/api/notebooks/entries/7").respond([=](const RecordedRequest& r) {
            if (pageOf(r) == special && answer)
                return answer();
            ScriptedAnswer a;
            a.body = page(pageOf(r), 100, total);
            return a;
        });
    }

    QStringList files() const { return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden); }

private slots:
    void init() {
        server = std::make_unique<ScriptedServer>();
        http = std::make_unique<HttpClient>();
        api = std::make_unique<BackendApi>(http.get(), server->baseUrl(), &login);
        dir = std::make_unique<QTemporaryDir>();
    }

    void fetchesEveryPageWithProgress() {
        serve(kEntries);
        auto j = job(ExportFormat::Markdown, "physics.md");
        QSignalSpy progress(j.get(), &ExportJob::progress);
        QSignalSpy done(j.get(), &ExportJob::finished);
        j->exportNotebook(7);
        QVERIFY(done.wait(10000));
        QCOMPARE(done.at(0).at(0).value<ExportJob::Outcome>(), ExportJob::Outcome::Written);

        QList<qint64> fetched;
        for (const auto& args : progress)
            if (args.at(0).value<ExportJob::Phase>() == ExportJob::Phase::Fetching) {
                fetched << args.at(1).toLongLong();
                QCOMPARE(args.at(2).toLongLong(), qint64(kEntries));
            }
        QCOMPARE(fetched, (QList<qint64>{100, 200, 250}));
        const QList<RecordedRequest> requests = server->requests();
        QCOMPARE(requests.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(requests[i].query, QStringLiteral("page=%1&pageSize=100").arg(i + 1).toUtf8());
            QCOMPARE(requests[i].header("x-auth-token"), QByteArray("tok"));
        }
        QFile f(dir->filePath("physics.md"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        qsizetype at = 0;
        for (int i = 0; i < kEntries; ++i) {
            const qsizetype next = text.indexOf(QStringLiteral("> Prompt number %1\n").arg(i), at);
            QVERIFY2(next > at, qPrintable(QString::number(i)));
            at = next;
        }
        QCOMPARE(files(), QStringList{"physics.md"});
    }

    // Without a total from the backend the count comes from the pages.
    void progressWithoutTotal() {
        server->on("GET", "/api/notebooks/entries/7").respond([](const RecordedRequest& r) {
            ScriptedAnswer a;
            a.body = page(pageOf(r), 100, 150, false);
            return a;
        });
        auto j = job(ExportFormat::Markdown);
        QSignalSpy progress(j.get(), &ExportJob::progress);
        QSignalSpy done(j.get(), &ExportJob::finished);
        j->exportNotebook(7);
        QVERIFY(done.wait(10000));
        QCOMPARE(progress.at(0).at(2).toLongLong(), qint64(200));
        QCOMPARE(progress.at(1).at(1).toLongLong(), qint64(150));
        QCOMPARE(progress.at(1).at(2).toLongLong(), qint64(150));
    }

    // An entry added while the export runs pushes the last entry of page 1 onto page 2: it is
    // written once.
    void entryMovedToTheNextPageIsKeptOnce() {
        server->on("GET", "/api/notebooks/entries/7").respond([](const RecordedRequest& r) {
            const int n = pageOf(r);
            ScriptedAnswer a;
            if (n == 1) {
                a.body = page(1, 100, 150);
            } else {
                QJsonObject body = QJsonDocument::fromJson(page(2, 100, 150)).object();
                QJsonArray results = body.value("results").toArray();
                results.prepend(QJsonDocument::fromJson(page(1, 100, 150))
                                    .object()
                                    .value("results")
                                    .toArray()
                                    .last());
                body.insert("results", results);
                a.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
            }
            return a;
        });
        auto j = job(ExportFormat::Markdown, "out.md");
        QSignalSpy done(j.get(), &ExportJob::finished);
        j->exportNotebook(7);
        QVERIFY(done.wait(10000));
        QFile f(dir->filePath("out.md"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QCOMPARE(text.count("> Prompt number 99\n"), 1);
        QCOMPARE(text.count("> Prompt number "), 150);
    }

    // A failure on a later page (an expired login among them) writes nothing and leaves an
    // existing file as it was.
    void failureMidwayWritesNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("drop");
        QTest::newRow("expired login") << 401 << QByteArray(R"({"error":"expired"})") << false;
        QTest::newRow("server error") << 500 << QByteArray(R"({"error":"boom"})") << false;
        QTest::newRow("malformed page") << 200 << QByteArray(R"({"results":{}})") << false;
        QTest::newRow("connection lost") << 0 << QByteArray() << true;
    }
    void failureMidwayWritesNothing() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        for (ExportFormat format : {ExportFormat::Markdown, ExportFormat::Pdf}) {
            server->reset();
            serve(kEntries, 2, [=] {
                ScriptedAnswer a;
                a.status = status;
                a.body = body;
                if (drop)
                    a.action = ScriptedAnswer::Action::Drop;
                return a;
            });
            {
                QFile old(dir->filePath("keep.md"));
                QVERIFY(old.open(QIODevice::WriteOnly));
                old.write("old export");
            }
            auto j = job(format, "keep.md");
            QSignalSpy done(j.get(), &ExportJob::finished);
            j->exportNotebook(7);
            QVERIFY(done.wait(10000));
            QCOMPARE(done.at(0).at(0).value<ExportJob::Outcome>(), ExportJob::Outcome::FetchFailed);
            QCOMPARE(j->fetchError().isStatus(401), status == 401);
            QCOMPARE(server->requests().size(), 2);
            QCOMPARE(files(), QStringList{"keep.md"});
            QFile old(dir->filePath("keep.md"));
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.readAll(), QByteArray("old export"));
            QVERIFY(QFile::remove(dir->filePath("keep.md")));
        }
    }

    // Cancel while a page is on its way: nothing is written, and the late answer changes nothing.
    void cancelWhileFetching() {
        serve(kEntries, 2, [] {
            ScriptedAnswer a;
            a.action = ScriptedAnswer::Action::Hold;
            a.body = page(2, 100, kEntries);
            return a;
        });
        auto j = job(ExportFormat::Markdown);
        QSignalSpy done(j.get(), &ExportJob::finished);
        j->exportNotebook(7);
        QTRY_COMPARE(server->heldCount(), 1);
        j->cancel();
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.at(0).at(0).value<ExportJob::Outcome>(), ExportJob::Outcome::Cancelled);
        server->releaseHeld();
        QTest::qWait(50);
        QCOMPARE(done.size(), 1);
        QCOMPARE(server->requests().size(), 2);
        QVERIFY(files().isEmpty());
    }

    // Cancel while the PDF is being written slice by slice.
    void cancelWhileWritingPdf() {
        serve(120);
        auto j = job(ExportFormat::Pdf, "out.pdf");
        QSignalSpy done(j.get(), &ExportJob::finished);
        connect(j.get(), &ExportJob::progress, j.get(),
                [&](ExportJob::Phase phase, qint64 written, qint64) {
                    if (phase == ExportJob::Phase::Writing && written > 0)
                        j->cancel();
                });
        j->exportNotebook(7);
        QVERIFY(done.wait(20000));
        QCOMPARE(done.at(0).at(0).value<ExportJob::Outcome>(), ExportJob::Outcome::Cancelled);
        QVERIFY(files().isEmpty());
    }

    void pdfIsWrittenInSlices() {
        serve(30);
        auto j = job(ExportFormat::Pdf, "out.pdf");
        QSignalSpy progress(j.get(), &ExportJob::progress);
        QSignalSpy done(j.get(), &ExportJob::finished);
        j->exportNotebook(7);
        QVERIFY(done.wait(20000));
        QCOMPARE(done.at(0).at(0).value<ExportJob::Outcome>(), ExportJob::Outcome::Written);
        int slices = 0;
        for (const auto& args : progress)
            slices += args.at(0).value<ExportJob::Phase>() == ExportJob::Phase::Writing;
        QVERIFY(slices > 2);
        QVERIFY(j->pageCount() >= 2);
        QCOMPARE(files(), QStringList{"out.pdf"});
        QFile f(dir->filePath("out.pdf"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.read(5) == "%PDF-");
    }

    void unwritableDestinationFails() {
        serve(5);
        ExportJob::Options options;
        options.path = dir->filePath("missing-folder/out.md");
        ExportJob j(api.get(), options);
        QSignalSpy done(&j, &ExportJob::finished);
        j.exportNotebook(7);
        QVERIFY(done.wait(10000));
        QCOMPARE(done.at(0).at(0).value<ExportJob::Outcome>(), ExportJob::Outcome::WriteFailed);
        QVERIFY(!j.writeError().isEmpty());
        QVERIFY(files().isEmpty());
    }
};

QTEST_MAIN(TestExportJob)
#include "tst_export_job.moc"
