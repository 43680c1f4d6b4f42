// Reading and writing text/event-stream: the same stream cut anywhere gives
// the same events, and what the writer formats reads back unchanged.
#include <QTest>
#include <sse/event_stream.h>

using namespace quillora::sse;

namespace {

QList<Event> readInPieces(const QByteArray& stream, const QList<qsizetype>& cuts,
                          Parser* parser = nullptr) {
    Parser local;
    Parser& p = parser ? *parser : local;
    QList<Event> events;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        events += p.feed(QByteArrayView(stream).sliced(from, cut - from));
        from = cut;
    }
    events += p.feed(QByteArrayView(stream).sliced(from));
    return events;
}

QString describe(const QList<Event>& events) {
    QStringList out;
    for (const Event& e : events)
        out << QString::fromUtf8(e.type + "|" + e.data + "|" + e.id);
    return out.join(QLatin1String(" / "));
}

} // namespace

class EventStreamTest : public QObject {
    Q_OBJECT

private slots:
    void fields_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("events");
        QTest::newRow("data only") << QByteArray("data: {\"a\":1}\n\n") << "message|{\"a\":1}|";
        QTest::newRow("named event, CRLF")
            << QByteArray("event: delta\r\ndata: x\r\n\r\n") << "delta|x|";
        QTest::newRow("CR alone ends lines") << QByteArray("event: e\rdata: y\r\r") << "e|y|";
        QTest::newRow("several data lines")
            << QByteArray("data: one\ndata:two\ndata\n\n") << "message|one\ntwo\n|";
        QTest::newRow("only one blank after the colon is dropped")
            << QByteArray("data:   x \n\n") << "message|  x |";
        QTest::newRow("comments and unknown fields are skipped")
            << QByteArray(": keep-alive\n\nretry: 10\nfoo: bar\ndata: z\n\n") << "message|z|";
        QTest::newRow("an event without data is not one")
            << QByteArray("event: ping\n\ndata: a\n\n") << "message|a|";
        QTest::newRow("id is carried on")
            << QByteArray("id: 7\ndata: a\n\ndata: b\n\n") << "message|a|7 / message|b|7";
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF"
                                                       "data: m\n\n")
                                         << "message|m|";
        QTest::newRow("no blank line yet") << QByteArray("data: held\n") << "";
        QTest::newRow("UTF-8") << QByteArray("data: 中文 ∫\n\n") << "message|中文 ∫|";
    }
    void fields() {
        QFETCH(QByteArray, stream);
        QFETCH(QString, events);
        QCOMPARE(describe(readInPieces(stream, {})), events);
        // Cut in two at every place, in three at every pair of places.
        for (qsizetype a = 0; a <= stream.size(); ++a) {
            QCOMPARE(describe(readInPieces(stream, {a})), events);
            for (qsizetype b = a; b <= stream.size(); ++b)
                QCOMPARE(describe(readInPieces(stream, {a, b})), events);
        }
    }

    void partialAndComments() {
        Parser p;
        QVERIFY(!p.hasPartialEvent());
        QVERIFY(p.feed(": keep-alive\n\n").isEmpty());
        QCOMPARE(p.commentCount(), qint64(1));
        QVERIFY(!p.hasPartialEvent());
        QVERIFY(p.feed("data: {\"te").isEmpty());
        QVERIFY(p.hasPartialEvent());
        QCOMPARE(p.feed("xt\":1}\n\n").size(), 1);
        QVERIFY(!p.hasPartialEvent());
    }

    void overflowStopsReading() {
        Parser p(64);
        QVERIFY(p.feed("data: " + QByteArray(40, 'a') + "\n").isEmpty());
        QVERIFY(!p.overflowed());
        QVERIFY(p.feed("data: " + QByteArray(40, 'b') + "\n\n").isEmpty());
        QVERIFY(p.overflowed());
        QVERIFY(p.feed("data: c\n\n").isEmpty());

        Parser endless(64);
        QVERIFY(endless.feed(QByteArray(100, 'x')).isEmpty());
        QVERIFY(endless.overflowed());
    }

    void writerRoundTrip_data() {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("plain") << QByteArray("delta") << QByteArray("{\"text\":\"a b\"}");
        QTest::newRow("no type") << QByteArray() << QByteArray("x");
        QTest::newRow("empty data") << QByteArray("done") << QByteArray();
        QTest::newRow("line ends") << QByteArray("e") << QByteArray("a\nb\r\nc\rd\n");
        QTest::newRow("leading blank") << QByteArray("e") << QByteArray(" x");
    }
    void writerRoundTrip() {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, data);
        Parser p;
        const QList<Event> events = p.feed(formatEvent(type, data));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].type, type.isEmpty() ? QByteArray("message") : type);
        QByteArray expected = data;
        expected.replace("\r\n", "\n").replace('\r', '\n');
        QCOMPARE(events[0].data, expected);
    }

    void comments() {
        QCOMPARE(formatComment("keep-alive"), QByteArray(": keep-alive\n\n"));
        Parser p;
        QVERIFY(p.feed(formatComment("two\nlines") + formatEvent("e", "d")).size() == 1);
        QCOMPARE(p.commentCount(), qint64(1));
    }
};

QTEST_GUILESS_MAIN(EventStreamTest)
#include "tst_event_stream.moc"
