// quillora-export against the real server (in this process, SQLite in a temporary folder).
#include "poppler.h"
#include "server_test_support.h"

#include <QDir>
#include <QFile>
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

    Run run(const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        p.start(QStringLiteral(QUILLORA_EXPORT_BIN), args);
        if (!p.waitForStarted())
            return {};
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(120000))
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
        server = std::make_unique<qtest::TestServer>(qtest::testConfig(data.path()));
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
