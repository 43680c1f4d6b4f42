// quillora-export against the real server (in this process, SQLite in a temporary folder), and
// against a scripted server that speaks only the original API.
#include "poppler.h"
#include "scripted_server.h"
#include "server_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kEntries = 120;

struct Run {
    int exitCode = -1;
    QString err;
};

} // namespace

class TestExportCli : public QObject {
    Q_OBJECT

    QTemporaryDir data;
    QTemporaryDir out;
    std::unique_ptr<qtest::TestServer> server;
    qint64 notebookId = 0;
    QString passwordFile;
    QString localNotebook = QStringLiteral("Local");

    QString markdownOf(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    Run run(const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        p.start(QStringLiteral(QUILLORA_EXPORT_BIN), args);
        if (!p.waitForStarted())
            return {};
        p.write(input);
        p.closeWriteChannel();
        // The event loop runs meanwhile, so that a scripted server of this thread answers.
        if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 120000))
            p.kill();
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardError())};
    }

    QStringList common(const QString& notebook, const QString& format) const {
        return {"--server",   QStringLiteral("http://127.0.0.1:%1").arg(server->port()),
                "--email",    "cli@example.com",
                "--notebook", notebook,
                "--format",   format};
    }

private slots:
    void initTestCase() {
        quillora::server::Config config = qtest::testConfig(data.path());
        quillora::server::ModelSettings added;
        added.id = "llama3.1:8b";
        added.provider = "qwen"; // no key: the offline model answers
        added.upstream = "llama3.1:8b";
        added.label = "Llama 3.1 8B (local)";
        config.models.append(added);
        server = std::make_unique<qtest::TestServer>(config);
        QVERIFY2(server->ok(), qPrintable(server->error()));
        const qtest::Account account =
            qtest::registerAndLogin(server->port(), "cli@example.com", "pw-cli");
        qtest::Client client(server->port());
        const qtest::Reply created =
            client.post("/api/notebooks/create",
                        {{"user_id", account.id}, {"name", "Physics 物理"}}, account.token);
        QCOMPARE(created.status, 201);
        notebookId = created.object().value("id").toInteger();
        QVERIFY(notebookId > 0);
        for (int i = 0; i < kEntries; ++i) {
            const qtest::Reply added =
                qtest::Client(server->port())
                    .post("/api/notebooks/entry/add",
                          {{"notebook_id", notebookId},
                           {"api_name", "deepseek-chat"},
                           {"prompt", QStringLiteral("Question %1 about energy").arg(i)},
                           {"answer",
                            QStringLiteral("Answer %1: \\(E = mc^2\\) and **more**.").arg(i)},
                           {"timestampmillisasid", qint64(1745204760000) + i}},
                          account.token);
            QCOMPARE(added.status, 201);
        }
        // A notebook of a model the server added and of a built-in model known by its endpoint.
        const qint64 local =
            qtest::Client(server->port())
                .post("/api/notebooks/create", {{"user_id", account.id}, {"name", localNotebook}},
                      account.token)
                .object()
                .value("id")
                .toInteger();
        QVERIFY(local > 0);
        int stamp = 0;
        for (const char* model : {"llama3.1:8b", "ep-20250421114646-l2p49"})
            QCOMPARE(qtest::Client(server->port())
                         .post("/api/notebooks/entry/add",
                               {{"notebook_id", local},
                                {"api_name", QString::fromLatin1(model)},
                                {"prompt", "Which model?"},
                                {"answer", "This one."},
                                {"timestampmillisasid", qint64(1745204770000) + ++stamp}},
                               account.token)
                         .status,
                     201);
        passwordFile = out.filePath("password");
        QFile f(passwordFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("pw-cli\n");
    }

    void markdownByName() {
        const QString path = out.filePath("physics.md");
        const Run r =
            run(common("Physics 物理", "md") << "--password-file" << passwordFile << path);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY(text.startsWith("# Physics 物理\n"));
        // Newest first, every entry once.
        qsizetype at = 0;
        for (int i = kEntries - 1; i >= 0; --i) {
            const qsizetype next =
                text.indexOf(QStringLiteral("> Question %1 about energy\n").arg(i), at);
            QVERIFY2(next >= at, qPrintable(QString::number(i)));
            at = next;
        }
        QCOMPARE(text.count("## deepseek-chat"), kEntries);
    }

    void pdfByIdOnLetterWithPasswordOnStdin() {
        const QString path = out.filePath("physics.pdf");
        const Run r = run(common(QString::number(notebookId), "pdf") << "--paper"
                                                                     << "letter" << path,
                          "pw-cli\n");
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(poppler::pageCount(path) >= 2);
        const QString text = poppler::text(path);
        QVERIFY(text.contains("Question 0 about energy"));
        QVERIFY(text.contains(QStringLiteral("Question %1 about energy").arg(kEntries - 1)));
        QProcess info;
        info.start("pdfinfo", {path});
        QVERIFY(info.waitForFinished());
        QVERIFY(QString::fromUtf8(info.readAllStandardOutput()).contains("612 x 792 pts"));
    }

    // The models are named as the server's catalogue names them.
    void modelsNamedByTheServersCatalogue() {
        const QString path = out.filePath("local.md");
        const Run r = run(common(localNotebook, "md") << "--password-file" << passwordFile << path);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QString text = markdownOf(path);
        QVERIFY2(text.contains("## Llama 3.1 8B (local) · "), qPrintable(text));
        QVERIFY2(text.contains("## 豆包-lite-32k 字节跳动 · "), qPrintable(text));
        QVERIFY2(!text.contains("llama3.1:8b"), qPrintable(text));
    }

    // A server without /api/models: the built-in labels, an unknown model by its api_name.
    void serverWithoutCatalogueGetsTheBuiltInLabels() {
        ScriptedServer scripted;
        // {"id":42}
        const QString token = "eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl";
        scripted.on("POST", "/api/auth/login").replyJson(200, QJsonObject{{"token", token}});
        scripted.on("GET", "/api/notebooks/42")
            .replyJson(200, QJsonArray{QJsonObject{{"id", 7}, {"name", "Local"}}});
        QJsonArray results;
        int id = 0;
        for (const char* model : {"llama3.1:8b", "ep-20250421114646-l2p49"})
            results.append(QJsonObject{{"id", ++id},
                                       {"notebook_id", 7},
                                       {"api_name", model},
                                       {"prompt", "Which model?"},
                                       {"answer", "This one."},
                                       {"created_at", "2025-04-21T03:06:00.000Z"}});
        scripted.on("GET", "/api/notebooks/entries/7")
            .replyJson(200,
                       QJsonObject{{"results", results},
                                   {"pagination",
                                    QJsonObject{{"page", 1}, {"totalPages", 1}, {"total", 2}}}});
        const QString path = out.filePath("contract.md");
        const Run r =
            run({"--server", scripted.baseUrl(), "--email", "cli@example.com", "--notebook",
                 "Local", "--format", "md", "--password-file", passwordFile, path});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(scripted.requests("GET", "/api/models").size(), 1);
        const QString text = markdownOf(path);
        QVERIFY2(text.contains("## llama3.1:8b · "), qPrintable(text));
        QVERIFY2(text.contains("## 豆包-lite-32k 字节跳动 · "), qPrintable(text));
    }

    void failuresPrintOneLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString port = QString::number(server->port());
        QTest::newRow("wrong password")
            << (QStringList{"--server", "http://127.0.0.1:" + port, "--email", "cli@example.com",
                            "--notebook", "Physics 物理", "--format", "md"})
            << QByteArray("wrong\n") << 1 << "login failed";
        QTest::newRow("unknown notebook")
            << (QStringList{"--server", "http://127.0.0.1:" + port, "--email", "cli@example.com",
                            "--notebook", "Chemistry", "--format", "md"})
            << QByteArray("pw-cli\n") << 1 << "no notebook";
        QTest::newRow("bad format")
            << (QStringList{"--server", "http://127.0.0.1:" + port, "--email", "cli@example.com",
                            "--notebook", "Physics 物理", "--format", "docx"})
            << QByteArray("pw-cli\n") << 2 << "usage";
        QTest::newRow("plain http elsewhere")
            << (QStringList{"--server", "http://example.org", "--email", "cli@example.com",
                            "--notebook", "Physics 物理", "--format", "md"})
            << QByteArray("pw-cli\n") << 2 << "https";
        QTest::newRow("no server")
            << (QStringList{"--server", "http://127.0.0.1:9", "--email", "cli@example.com",
                            "--notebook", "Physics 物理", "--format", "md"})
            << QByteArray("pw-cli\n") << 1 << "Connection error";
    }
    void failuresPrintOneLine() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QString, message);
        const QString path = out.filePath("failed.md");
        const Run r = run(args << path, input);
        QCOMPARE(r.exitCode, status);
        QVERIFY2(r.err.startsWith("quillora-export: ") && r.err.count('\n') == 1,
                 qPrintable(r.err));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_MAIN(TestExportCli)
#include "tst_export_cli.moc"
