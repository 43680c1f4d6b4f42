// A model a server added is named by the server's catalogue wherever saved answers are shown:
// on the entries screen, in the search results, in the "Your models" table and in an export.
// The built-in models keep their api_name on the entry cards and their fixed labels elsewhere.
#include "conversation_backend.h"
#include "screens/chat_screen.h"
#include "ui_test.h"

#include <QAccessible>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The second model is the added one. The first has the id of a built-in model, but its label here,
// "Doubao lite 32k", differs from both its api_name and its fixed label, so a place that wrongly
// took the catalogue's label for it would fail the comparisons below.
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

// Reply body with one saved answer per model, both in notebook 7. Braced initialisers run left to
// right, so `++id` takes effect before the prompt and answer are built: the first result gets id
// 1, "prompt 1" and "answer 1". The pagination text is parsed and nested as an object, so callers
// must pass a JSON object.
QByteArray entries(const QByteArray& pagination = R"({"page":1,"totalPages":1,"total":2})") {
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
                                     {"pagination", QJsonDocument::fromJson(pagination).object()}})
        .toJson(QJsonDocument::Compact);
}
} // namespace

// Each test scripts the server's replies first and starts the app afterwards, then waits with the
// QTRY macros because replies reach the screens asynchronously.
class EntryLabelsTest : public UiTest {
    Q_OBJECT

    static void modelsFromServer(AppServices::Options& options) {
        // Static, so it can be handed to startSignedIn as a plain function.
        options.config.modelsFromServer = true;
    }

    // The "API: ..." lines of the entry cards shown, sorted.
    QStringList cardLabels() const {
        QStringList texts;
        for (QQuickItem* item : fixture->findAll("entryCardApiLabel"))
            texts << item->property("text").toString();
        // Makes the result independent of the order in which the cards are found. The sort is
        // case-sensitive, so "API: Llama…" comes before "API: ep-…", as the expected lists have
        // it.
        texts.sort();
        return texts;
    }

    // Gives a placeholder instead of dereferencing null, so a comparison can be retried while the
    // item is not there yet and a failure prints readable text.
    QString accessibleName(const QString& objectName) const {
        QAccessibleInterface* item =
            QAccessible::queryAccessibleInterface(fixture->find(objectName));
        return item ? item->text(QAccessible::Name) : QStringLiteral("<missing>");
    }

private slots:
    void addedModelsEntriesShowTheirLabel() {
        server->on("GET", "/api/models").replyJson(200, kCatalogue);
        server->on("GET", "/api/notebooks/42")
            .reply(200, R"([{"id":7,"name":"Physics","created_at":"2025-04-21T03:06:00.000Z"}])");
        server->on("GET", "/api/notebooks/entries/7").reply(200, entries());
        startSignedIn(modelsFromServer);
        fixture->app().navigator().pushNamed("/notebooks");
        QTRY_VERIFY(fixture->find("notebookRow0"));
        QVERIFY(fixture->click("notebookRow0"));
        QTRY_COMPARE(fixture->routes().last(), QString("NotebookEntriesScreen"));
        QVERIFY(server->waitForRequestsTo("GET", "/api/models"));

        // Retried because the catalogue request having reached the server does not mean its reply
        // has been applied to the cards.
        QTRY_COMPARE(cardLabels(),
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
        // Hands the path straight to the dialog, so no file picker has to be operated. The call's
        // result is not checked: if it failed, the message awaited next would not appear.
        QMetaObject::invokeMethod(dialog, "exportTo", Q_ARG(QVariant, QUrl::fromLocalFile(path)));
        // The file is opened only after this message, which reports the export as done.
        QTRY_VERIFY(
            fixture->app().snackBars().history().contains("Exported to Physics.md (导出成功)"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString markdown = QString::fromUtf8(file.readAll());
        QVERIFY2(markdown.contains("Llama 3.1 8B (local)"), qPrintable(markdown));
        // Finding the label is not enough, since an export with both the label and the raw id
        // would pass the check above.
        QVERIFY2(!markdown.contains("llama3.1:8b"), qPrintable(markdown));
    }

    // Search hits of an added model: the search screen reads the catalogue when a hit needs it.
    void searchHitsShowTheirLabel() {
        server->on("GET", "/api/models").replyJson(200, kCatalogue);
        server->on("GET", "/api/notebooks/users/42/search/*")
            .reply(200, entries(R"({"page":1,"totalPages":1})"));
        startSignedIn(modelsFromServer);
        fixture->app().navigator().pushNamed("/search");
        QTRY_VERIFY(fixture->find("keywordField"));
        QVERIFY(fixture->type("keywordField", "prompt"));
        // The key goes to the window, which passes it to the item with the focus, so it must
        // follow the typing into the keyword field.
        QTest::keyClick(fixture->window(), Qt::Key_Return);
        QVERIFY(server->waitForRequestsTo("GET", "/api/models"));
        QTRY_COMPARE(cardLabels(),
                     (QStringList{"API: Llama 3.1 8B (local)", "API: ep-20250421114646-l2p49"}));
    }

    // "Your models (模型对比统计)": a row per model, named as the catalogue names it.
    void yourModelsTableShowsTheirLabel() {
        server->on("GET", "/api/models").replyJson(200, kCatalogue);
        ConversationBackend backend(*server);
        // The first row has both medians and the second has null for both, which covers the two
        // ways the table words them.
        backend.modelStats = {QJsonObject{{"model", "llama3.1:8b"},
                                          {"turns_answered", 4},
                                          {"times_best", 1},
                                          {"median_first_piece_ms", 250},
                                          {"median_tokens_per_second", 40.0}},
                              QJsonObject{{"model", "ep-20250421114646-l2p49"},
                                          {"turns_answered", 2},
                                          {"times_best", 0},
                                          {"median_first_piece_ms", QJsonValue::Null},
                                          {"median_tokens_per_second", QJsonValue::Null}}};
        startSignedIn([](AppServices::Options& options) {
            options.config.modelsFromServer = true;
            options.config.offerConversations = true;
        });
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        QTRY_VERIFY(fixture->currentScreen() &&
                    fixture->currentScreen()->objectName() == "ChatScreen");
        auto* state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(state);
        // The statistics button is looked for only once the conversations are reported as kept.
        QTRY_VERIFY(state->conversations()->kept());
        QTRY_VERIFY(fixture->find("modelStatsButton"));
        QVERIFY(fixture->click("modelStatsButton"));
        QTRY_VERIFY(fixture->find("modelStatsRow-1"));
        // 250 ms is read out as 0.25 s. Retried because the row can exist before its name has come
        // from the catalogue.
        QTRY_COMPARE(accessibleName("modelStatsRow-0"),
                     "Llama 3.1 8B (local): 4 turns answered, best 1 times, median first piece "
                     "0.25 s, median 40.0 tok/s");
        // The built-in model keeps its fixed label, and each null median is read as a dash without
        // a unit.
        QCOMPARE(accessibleName("modelStatsRow-1"),
                 "豆包-lite-32k 字节跳动: 2 turns answered, best 0 times, median first piece —, "
                 "median —");
    }
};

// Supplies main(), which runs the private slots in the order they are declared. The .moc file has
// to be included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(EntryLabelsTest)
#include "tst_entry_labels.moc"
