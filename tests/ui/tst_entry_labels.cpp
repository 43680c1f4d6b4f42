// Entries of a model a server added are named by the server's catalogue: on the entries screen
// and in an export. The built-in models keep their api_name on the entry cards.
#include "ui_test.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QJsonArray kCatalogue{
    QJsonObject{{"id", "ep-20250421114646-l2p49"},
                {"label", "Doubao lite 32k"},
                {"provider", "doubao"},
                {"endpoint", "/api/ai/doubao/chat"},
                {"context", 32768},
                {"images", false}},
    QJsonObject{{"id", "llama3.1:8b"},
                {"label", "Llama 3.1 8B (local)"},
                {"provider", "ollama"},
                {"endpoint", "/api/ai/chat"},
                {"context", 8192},
                {"images", false}},
};

QByteArray entries() {
    QJsonArray results;
    int id = 0;
    for (const char* model : {"llama3.1:8b", "ep-20250421114646-l2p49"})
        results.append(QJsonObject{{"id", ++id},
                                   {"notebook_id", 7},
                                   {"api_name", model},
                                   {"prompt", QStringLiteral("prompt %1").arg(id)},
                                   {"answer", QStringLiteral("answer %1").arg(id)},
                                   {"created_at", "2025-04-21T03:06:00.000Z"}});
    return QJsonDocument(QJsonObject{{"results", results},
                                     {"pagination",
                                      QJsonObject{{"page", 1}, {"totalPages", 1}, {"total", 2}}}})
        .toJson(QJsonDocument::Compact);
}
} // namespace

class EntryLabelsTest : public UiTest {
    Q_OBJECT

private slots:
    void addedModelsEntriesShowTheirLabel() {
        server->on("GET", "/api/models").replyJson(200, kCatalogue);
        server->on("GET", "/api/notebooks/42")
            .reply(200, R"([{"id":7,"name":"Physics","created_at":"2025-04-21T03:06:00.000Z"}])");
        server->on("GET", "/api/notebooks/entries/7").reply(200, entries());
        startSignedIn(
            [](AppServices::Options& options) { options.config.modelsFromServer = true; });
        fixture->app().navigator().pushNamed("/notebooks");
        QTRY_VERIFY(fixture->find("notebookRow0"));
        QVERIFY(fixture->click("notebookRow0"));
        QTRY_COMPARE(fixture->routes().last(), QString("NotebookEntriesScreen"));
        QVERIFY(server->waitForRequestsTo("GET", "/api/models"));

        const auto labels = [this] {
            QStringList texts;
            for (QQuickItem* item : fixture->findAll("entryCardApiLabel"))
                texts << item->property("text").toString();
            texts.sort();
            return texts;
        };
        QTRY_COMPARE(labels(),
                     (QStringList{"API: Llama 3.1 8B (local)", "API: ep-20250421114646-l2p49"}));

        // The export names the added model by its label too.
        fixture->app().navigator().pop();
        QTRY_VERIFY(fixture->find("exportNotebook0"));
        QVERIFY(fixture->click("exportNotebook0"));
        QTRY_VERIFY(fixture->find("exportChooseFile"));
        QObject* dialog = fixture->window()->findChild<QObject*>("exportDialog");
        QVERIFY(dialog);
        QTemporaryDir dir;
        const QString path = dir.filePath("Physics.md");
        QMetaObject::invokeMethod(dialog, "exportTo", Q_ARG(QVariant, QUrl::fromLocalFile(path)));
        QTRY_VERIFY(
            fixture->app().snackBars().history().contains("Exported to Physics.md (导出成功)"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString markdown = QString::fromUtf8(file.readAll());
        QVERIFY2(markdown.contains("Llama 3.1 8B (local)"), qPrintable(markdown));
        QVERIFY2(!markdown.contains("llama3.1:8b"), qPrintable(markdown));
    }
};

QTEST_MAIN(EntryLabelsTest)
#include "tst_entry_labels.moc"
