// The readers of the backend's answers on their own, fed bodies directly: an answer is read
// exactly when the members the caller needs are there with the right types, and a stream of
// chat events ends in one outcome.
#include "services/answer_readers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Empty text stands for an answer without a body and gives Undefined. Text that does not parse
// also ends up Undefined, since at(0) of an empty array is that, so a typing error in a row's JSON
// looks like a missing body.
QJsonValue json(const QByteArray& text) {
    if (text.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    // Wrapped, so that a bare null, number or string parses as well.
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// ok, and on failure the message, of one reader over one body.
std::pair<bool, QString> read(const QString& reader, const QJsonValue& body) {
    // Generic because each reader returns a Result of its own type. The message is asked for only
    // on failure, when there is an error to read.
    auto outcome = [](const auto& result) {
        return std::pair{result.ok(), result.ok() ? QString() : result.error().message};
    };
    // Status 200 is the one that makes a token necessary; with 201 each login row would read.
    if (reader == u"login")
        return outcome(readLoginAnswer(200, body));
    if (reader == u"notebooks")
        return outcome(readNotebookList(body));
    if (reader == u"entries")
        return outcome(readEntriesPage(body));
    if (reader == u"search")
        return outcome(readSearchPage(body));
    // Any name not matched above lands here, so a misspelt reader in a row is tested as chat. The
    // "success false" row expects this model name in its message.
    return outcome(readChatAnswer(body, QStringLiteral("glm-4")));
}

// The empty line at the end is what completes an event. The data has to be a single line, since a
// further line would need its own "data:".
QByteArray streamEvent(const char* type, const QByteArray& data) {
    return "event: " + QByteArray(type) + "\ndata: " + data + "\n\n";
}

} // namespace

// Qt Test runs the private slots. A slot whose name ends in _data fills the table for the slot
// without that ending, which then runs once per row.
class AnswerReadersTest : public QObject {
    Q_OBJECT

private slots:
    void readsExactlyWhatHasTheRequiredMembers_data() {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("names"); // a part of the failure's message

        auto row = [](const char* reader, const char* name, const QByteArray& body, bool ok,
                      const QString& names = {}) {
            // The streamed values must have exactly the types of the columns, in their order;
            // hence the QString made from reader.
            QTest::addRow("%s: %s", reader, name) << QString(reader) << body << ok << names;
        };
        row("login", "token", R"({"token":"a.b.c","user":1})", true);
        // The failing rows look for the member's name or for the words telling what was found in
        // its place.
        row("login", "token missing", R"({"user":1})", false, "\"token\"");
        row("login", "token null", R"({"token":null})", false, "(it is null)");
        // An array has no members, so the token counts as missing; the message does not complain
        // about the array.
        row("login", "not an object", R"(["a.b.c"])", false, "is missing");

        // Only the outer array is checked: elements of mixed types do not refuse the list.
        row("notebooks", "array", R"([{"id":1},"anything"])", true);
        row("notebooks", "empty array", "[]", true);
        row("notebooks", "object", R"({"notebooks":[]})", false, "(it is an object)");
        row("notebooks", "null", "null", false, "(it is null)");
        // json() turns the empty text into Undefined, which is reported differently from the null
        // of the row above.
        row("notebooks", "no body", "", false, "(it is missing)");

        // JSON has one number type, so 2.0 is the integer 2, while the 1.5 below is refused and
        // not rounded.
        row("entries", "page", R"({"results":[],"pagination":{"totalPages":2.0}})", true);
        row("entries", "results null", R"({"results":null,"pagination":{"totalPages":1}})", false,
            "\"results\"");
        row("entries", "fractional totalPages", R"({"results":[],"pagination":{"totalPages":1.5}})",
            false, "a number with a fraction or out of range");
        // A pagination of the wrong type is read as one without members, and the message gives the
        // path to the member that is then missing.
        row("entries", "pagination not an object", R"({"results":[],"pagination":[1]})", false,
            "\"pagination.totalPages\"");

        row("search", "page", R"({"results":[],"pagination":{"page":1,"totalPages":1}})", true);
        // A search without results is an empty page and no failure, even when the body is an
        // array. Results of the wrong type still fail.
        row("search", "no results member", R"({"hits":[]})", true);
        row("search", "a bare array", "[]", true);
        row("search", "results an object", R"({"results":{}})", false, "\"results\"");
        row("search", "totalPages as text", R"({"results":[],"pagination":{"totalPages":"3"}})",
            false, "\"pagination.totalPages\"");

        // An empty response is still an answer: what counts is that the member is a string.
        row("chat", "answer", R"({"success":true,"response":""})", true);
        row("chat", "usage of another type", R"({"success":true,"response":"r","usage":[]})", true);
        row("chat", "response a number", R"({"success":true,"response":5})", false, "\"response\"");
        // Types are not converted: the number 1 does not stand for true.
        row("chat", "success as number", R"({"success":1,"response":"r"})", false, "\"success\"");
        // The response here is fine, so the row shows that success false decides alone.
        row("chat", "success false", R"({"success":false,"response":"r"})", false,
            "for model: glm-4");
        row("chat", "not an object", "true", false, "\"success\"");
    }
    void readsExactlyWhatHasTheRequiredMembers() {
        QFETCH(QString, reader);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, names);
        const auto [readOk, message] = read(reader, json(body));
        QCOMPARE(readOk, ok);
        // A row that reads has an empty names and gets an empty message, and an empty string is
        // contained in any other, so the check holds for those rows too.
        QVERIFY2(message.contains(names), qPrintable(message));
    }

    // The table test sees only success and message; this one checks the values. The numbers differ
    // from each other, 2 results, page 3 and 4 pages, so members mixed up by a reader would show.
    void readValuesAreTheAnswersOwn() {
        const Result<SearchPage> search = readSearchPage(
            json(R"({"results":[{"id":1},{"id":2}],"pagination":{"page":3,"totalPages":4}})"));
        QCOMPARE(search.value().results.size(), 2);
        QCOMPARE(search.value().page, 3);
        QCOMPARE(search.value().totalPages, 4);
        // With the pagination left out the page still reads, and the flag is the way to tell its
        // default numbers from sent ones.
        QVERIFY(!readSearchPage(json(R"({"results":[]})")).value().hasPagination);

        const Result<EntriesPage> entries = readEntriesPage(
            json(R"({"results":[{"id":1}],"pagination":{"totalPages":2,"total":7}})"));
        QCOMPARE(entries.value().totalPages, 2);
        QCOMPARE(entries.value().total, 7);
        // A negative total is no count and becomes -1, the value for an unknown total, without
        // refusing the page.
        QCOMPARE(readEntriesPage(json(R"({"results":[],"pagination":{"totalPages":1,"total":-3}})"))
                     .value()
                     .total,
                 -1);

        const Result<ChatAnswer> chat =
            readChatAnswer(json(R"({"success":true,"response":"r","usage":{"total_tokens":3}})"),
                           QStringLiteral("m"));
        QCOMPARE(chat.value().response, QStringLiteral("r"));
        QCOMPARE(chat.value().usage.toObject().value("total_tokens"), QJsonValue(3));

        // Any other 2xx status of a login carries no token and is no failure.
        const Result<LoginAnswer> login = readLoginAnswer(201, json(R"({"token":"a.b.c"})"));
        // The token in the body is ignored with 201, so ok() does not imply a token and callers
        // have to test for one.
        QVERIFY(login.ok() && !login.value().token);
    }

    void streamsEndInOneOutcome_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<QString>("error"); // empty: the answer was read

        QTest::newRow("pieces, then the answer")
            << streamEvent("delta", R"({"text":"a"})") + streamEvent("delta", R"({"text":"b"})") +
                   streamEvent("done", R"({"success":true,"response":"ab"})")
            << QStringList{"a", "b"} << true << QString();
        // Neither event type is known to the reader; the second one's data is not even JSON and
        // does no harm.
        QTest::newRow("unknown events are skipped")
            << streamEvent("ping", "{}") + streamEvent("message", "x") +
                   streamEvent("done", R"({"success":true,"response":""})")
            << QStringList{} << true << QString();
        // The first end wins: the late piece must not be delivered, and the error event must not
        // replace the answer.
        QTest::newRow("nothing counts after the end")
            << streamEvent("done", R"({"success":true,"response":"a"})") +
                   streamEvent("delta", R"({"text":"late"})") + streamEvent("error", "{}")
            << QStringList{} << true << QString();
        // The data of an error event need not parse; the failure and its message stay the same.
        QTest::newRow("error event") << streamEvent("error", "not json") << QStringList{} << true
                                     << "API response indicated failure for model: glm-4";
        QTest::newRow("done that is not an object")
            << streamEvent("done", "[1]") << QStringList{} << true
            << "The answer stream ended with a malformed answer.";
        QTest::newRow("delta without text")
            << streamEvent("delta", R"({"txt":"a"})") << QStringList{} << true
            << "The answer stream sent a malformed piece.";
        // The second event has no closing empty line, so it does not count yet and the outcome
        // stays unset.
        QTest::newRow("no end yet")
            << streamEvent("delta", R"({"text":"a"})") + "event: done\ndata: {" << QStringList{"a"}
            << false << QString();
    }
    void streamsEndInOneOutcome() {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, pieces);
        QFETCH(bool, ended);
        QFETCH(QString, error);
        // Fed one byte at a time: an event may be cut anywhere.
        QStringList got;
        ChatStreamReader reader(QStringLiteral("glm-4"),
                                [&got](const QString& piece) { got << piece; });
        // Each byte is a call of its own, so line ends and field names are split too and the
        // reader has to keep its state between calls.
        for (const char byte : stream)
            reader.feed(QByteArray(1, byte));
        QCOMPARE(got, pieces);
        QCOMPARE(reader.outcome().has_value(), ended);
        if (ended) {
            // In rows that end, an empty error means success; the message is compared only for the
            // others.
            QCOMPARE(reader.outcome()->ok(), error.isEmpty());
            if (!error.isEmpty())
                QCOMPARE(reader.outcome()->error().message, error);
        }
    }

    // The data runs to 17 MiB without the empty line that would complete the event. The failure
    // must therefore come from the size alone, before the event is complete. No piece is
    // delivered, so an empty callback is enough.
    void anOversizedEventFails() {
        ChatStreamReader reader(QStringLiteral("m"), {});
        reader.feed("event: delta\ndata: " + QByteArray(17 * 1024 * 1024, 'x'));
        QVERIFY(reader.outcome().has_value());
        QCOMPARE(reader.outcome()->error().message,
                 QStringLiteral("The answer stream sent an event too large to read."));
    }
};

// The readers need no window, so the test runs on a QCoreApplication and works without a display.
QTEST_GUILESS_MAIN(AnswerReadersTest)
#include "tst_answer_readers.moc"
