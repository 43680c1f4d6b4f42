// The export dialog on the real notebooks and record screens against a scripted backend, with
// the save dialog it hands over to, and a notebook's PDF read back as the record screen shows
// its entries.
#include "app_fixture.h"
#include "poppler.h"
#include "screens/chat_record.h"
#include "scripted_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {
// A token whose payload is {"id":42}.
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");
const QByteArray kNotebooks =
    R"([{"id":7,"name":"Physics","created_at":"2025-04-21T03:06:00.000Z"}])";
constexpr int kTotal = 250;

QByteArray page(int number) {
    QJsonArray results;
    for (int i = (number - 1) * 100; i < std::min(kTotal, number * 100); ++i)
        results.append(QJsonObject{{"id", kTotal - i},
                                   {"api_name", "deepseek-chat"},
                                   {"prompt", QStringLiteral("Prompt %1").arg(i)},
                                   {"answer", QStringLiteral("Answer \\(x^%1\\)").arg(i)},
                                   {"created_at", "2025-04-21T03:06:00.000Z"}});
    return QJsonDocument(
               QJsonObject{{"results", results},
                           {"pagination",
                            QJsonObject{{"page", number}, {"totalPages", 3}, {"total", kTotal}}}})
        .toJson(QJsonDocument::Compact);
}
} // namespace

class ExportDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<AppFixture> fixture;
    std::unique_ptr<QTemporaryDir> dir;

    // Page 2 is answered with `second` (held: kept until released).
    void serve(std::function<ScriptedAnswer()> second) {
        server->on("GET", "/api/notebooks/42").reply(200, kNotebooks);
        server->on("GET", "/api/notebooks/entries/7").respond([second](const RecordedRequest& r) {
            const int n = QUrlQuery(QString::fromUtf8(r.query)).queryItemValue("page").toInt();
            if (n == 2 && second)
                return second();
            ScriptedAnswer a;
            a.body = page(n);
            return a;
        });
    }

    static ScriptedAnswer held() {
        ScriptedAnswer a;
        a.action = ScriptedAnswer::Action::Hold;
        a.body = page(2);
        return a;
    }

    QObject* openDialogOnNotebooks() {
        fixture = std::make_unique<AppFixture>(server->baseUrl());
        if (!fixture->start())
            return nullptr;
        fixture->app().snackBars().setDurationScale(0.001);
        if (!fixture->saveSession(kToken, "me@example.com"))
            return nullptr;
        fixture->app().navigator().pushNamed("/notebooks");
        if (!QTest::qWaitFor([&] { return fixture->find("exportNotebook0") != nullptr; }))
            return nullptr;
        fixture->click("exportNotebook0");
        if (!QTest::qWaitFor([&] { return fixture->find("exportChooseFile") != nullptr; }))
            return nullptr;
        return fixture->window()->findChild<QObject*>("exportDialog");
    }

    static void exportTo(QObject* dialog, const QString& path) {
        QMetaObject::invokeMethod(dialog, "exportTo", Q_ARG(QVariant, QUrl::fromLocalFile(path)));
    }

    QString text(const QString& name) const {
        QQuickItem* item = fixture->find(name);
        return item ? item->property("text").toString() : QString();
    }

    QStringList files() const { return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden); }

private slots:
    void initTestCase() { QuilloraApplication::prepareProcess(); }
    void init() {
        server = std::make_unique<ScriptedServer>();
        dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup() {
        fixture.reset();
        server.reset();
    }

    void notebookExportShowsProgressThenWrites() {
        serve(held);
        QObject* dialog = openDialogOnNotebooks();
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(), QString("Export notebook (导出笔记本)"));
        exportTo(dialog, dir->filePath("Physics.md"));
        QTRY_COMPARE(text("exportProgressText"), QString("Exporting 100 of 250 (正在导出)"));
        QVERIFY(fixture->find("exportProgress"));
        QVERIFY(!files().contains("Physics.md"));
        QTRY_COMPARE(server->heldCount(), 1);
        server->releaseHeld();
        QTRY_COMPARE(fixture->app().snackBars().history().value(0),
                     QString("Exported to Physics.md (导出成功)"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QFile f(dir->filePath("Physics.md"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("> Prompt 249"));
    }

    void cancelLeavesNoFile() {
        serve(held);
        QObject* dialog = openDialogOnNotebooks();
        QVERIFY(dialog);
        exportTo(dialog, dir->filePath("Physics.md"));
        QTRY_COMPARE(server->heldCount(), 1);
        QVERIFY(fixture->click("exportCancel"));
        QTRY_COMPARE(fixture->app().snackBars().history().value(0),
                     QString("Export cancelled (导出已取消)"));
        server->releaseHeld();
        QTest::qWait(50);
        QVERIFY(files().isEmpty());
    }

    void expiredLoginMidwayLeadsToLoginAndWritesNothing() {
        serve([] {
            ScriptedAnswer a;
            a.status = 401;
            a.body = R"({"error":"expired"})";
            return a;
        });
        QObject* dialog = openDialogOnNotebooks();
        QVERIFY(dialog);
        exportTo(dialog, dir->filePath("Physics.pdf"));
        QTRY_COMPARE(fixture->routes().last(), QString("/login"));
        QCOMPARE(fixture->app().snackBars().history(), QStringList{"登录过期，请重新登录"});
        QVERIFY(files().isEmpty());
    }

    void failureMidwayShowsTheError() {
        serve([] {
            ScriptedAnswer a;
            a.status = 500;
            a.body = R"({"error":"down"})";
            return a;
        });
        QObject* dialog = openDialogOnNotebooks();
        QVERIFY(dialog);
        exportTo(dialog, dir->filePath("Physics.md"));
        QTRY_VERIFY(fixture->app().snackBars().history().value(0).startsWith(
            "Export failed (导出失败): Bad response"));
        QVERIFY(files().isEmpty());
    }

    // "Export (导出)" hands over to the save dialog, which offers "Save (保存)" for the suggested
    // file and stands alone on the window; choosing the file brings the export dialog back with
    // the export running, cancelling brings it back with nothing written.
    void saveDialogTakesTheExportDialogsPlace() {
        // The suggested file lies in the home folder (without a Documents folder): the test's.
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(dir->path()));
        const auto restore = qScopeGuard([home] { qputenv("HOME", home); });
        serve({});
        QObject* dialog = openDialogOnNotebooks();
        QVERIFY(dialog);
        QObject* fileDialog = fixture->window()->findChild<QObject*>("exportFileDialog");
        QVERIFY(fileDialog);
        QCOMPARE(fileDialog->property("acceptLabel").toString(), QString("Save (保存)"));

        QVERIFY(fixture->click("exportChooseFile"));
        QTRY_VERIFY(fileDialog->property("visible").toBool());
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(fileDialog->property("selectedFile").toUrl().toLocalFile(),
                 dir->filePath("Physics.md"));
        QMetaObject::invokeMethod(fileDialog, "reject");
        QTRY_VERIFY(dialog->property("visible").toBool());
        QVERIFY(files().isEmpty());

        QVERIFY(fixture->click("exportChooseFile"));
        QTRY_VERIFY(fileDialog->property("visible").toBool());
        QMetaObject::invokeMethod(fileDialog, "accept");
        QTRY_COMPARE(fixture->app().snackBars().history().value(0),
                     QString("Exported to Physics.md (导出成功)"));
        QVERIFY(files().contains("Physics.md"));
    }

    // A notebook's entries print as the record screen shows them: a pipe table as a table
    // (its cells words of their own), a fenced block as code on its own line, \[ \] as a
    // displayed formula.
    void notebookPdfPrintsEntriesAsTheRecordScreenShowsThem() {
        server->on("GET", "/api/notebooks/42").reply(200, kNotebooks);
        const QJsonObject entry{{"id", 1},
                                {"api_name", "deepseek-chat"},
                                {"prompt", "Cubes"},
                                {"answer",
                                 "| Base | Cube |\n|------|------|\n| alpha | beta |\n\n"
                                 "```python\nprint(1**3/3)\n```\n\nThen\n\\[ x^{3} \\]\nends."},
                                {"created_at", "2025-04-21T03:06:00.000Z"}};
        server->on("GET", "/api/notebooks/entries/7")
            .reply(200, QJsonDocument(QJsonObject{{"results", QJsonArray{entry}},
                                                  {"pagination", QJsonObject{{"page", 1},
                                                                             {"totalPages", 1},
                                                                             {"total", 1}}}})
                            .toJson(QJsonDocument::Compact));
        QObject* dialog = openDialogOnNotebooks();
        QVERIFY(dialog);
        QVERIFY(fixture->click("exportFormatPdf"));
        QTRY_COMPARE(dialog->property("format").toString(), QString("pdf"));
        exportTo(dialog, dir->filePath("Physics.pdf"));
        QTRY_COMPARE(fixture->app().snackBars().history().value(0),
                     QString("Exported to Physics.pdf (导出成功)"));
        const QString text = poppler::text(dir->filePath("Physics.pdf"));
        const QStringList words = text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        for (const char* cell : {"Base", "Cube", "alpha", "beta"})
            QVERIFY2(words.contains(cell), qPrintable(text));
        QVERIFY2(!text.contains("|"), qPrintable(text));
        QVERIFY2(!text.contains("```"), qPrintable(text));
        QVERIFY2(!text.contains("python print"), qPrintable(text));
        const QStringList lines = text.split('\n');
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [](const QString& l) { return l.trimmed() == "print(1**3/3)"; }),
                 qPrintable(text));
        QVERIFY2(!text.contains("\\["), qPrintable(text));
    }

    void recordExportAsPdf() {
        fixture = std::make_unique<AppFixture>(server->baseUrl());
        QVERIFY(fixture->start());
        fixture->app().snackBars().setDurationScale(0.001);
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        const SharedRecord record =
            ChatRecord::create({{"api_name", "glm-4"},
                                {"prompt", "What is the energy of a photon?"},
                                {"answer", "It is \\(E = h\\nu\\), in **joules**."},
                                {"created_at", "2025-04-21T03:06:00.000Z"}});
        fixture->app().navigator().pushPage(
            "ChatRecordCardScreen",
            {{"chat", QVariant::fromValue(record.data())}, {"showSaveButton", true}});
        QTRY_VERIFY(fixture->find("recordExport"));
        QVERIFY(fixture->click("recordExport"));
        QTRY_VERIFY(fixture->find("exportChooseFile"));
        QObject* dialog = fixture->window()->findChild<QObject*>("exportDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(), QString("Export record (导出记录)"));
        QVERIFY(fixture->click("exportFormatPdf"));
        QTRY_COMPARE(dialog->property("format").toString(), QString("pdf"));
        exportTo(dialog, dir->filePath("photon.pdf"));
        QTRY_COMPARE(fixture->app().snackBars().history().value(0),
                     QString("Exported to photon.pdf (导出成功)"));
        QFile f(dir->filePath("photon.pdf"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.read(5) == "%PDF-");
        QVERIFY(server->requests().isEmpty()); // the record is written as shown, not fetched
    }
};

QTEST_MAIN(ExportDialogTest)
#include "tst_export_dialog.moc"
