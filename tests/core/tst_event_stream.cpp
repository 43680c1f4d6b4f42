// The Server-Sent Events reader: events split anywhere (inside a UTF-8 sequence, between
// the CR and LF of a line end), the three line ends, comments, multi-line data.
#include "services/event_stream.h"

#include <QTest>

Q_DECLARE_METATYPE(QList<StreamEvent>)

namespace {

QList<StreamEvent> feedAll(const QList<QByteArray>& pieces) {
    EventStreamParser parser;
    QList<StreamEvent> events;
    for (const QByteArray& piece : pieces)
        events += parser.feed(piece);
    return events;
}

QString describe(const QList<StreamEvent>& events) {
    QStringList parts;
    for (const StreamEvent& e : events)
        parts << e.type + u'=' + e.data;
    return parts.join(QStringLiteral(" | "));
}

} // namespace

class EventStreamTest : public QObject {
    Q_OBJECT

private slots:
    void eventsWhateverThePieces_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<StreamEvent>>("events");
        QTest::newRow("delta and done, CRLF")
            << QByteArray("event: delta\r\ndata: {\"text\":\"中文 ∑\"}\r\n\r\n"
                          "event: done\r\ndata: {\"success\":true}\r\n\r\n")
            << QList<StreamEvent>{{"delta", R"({"text":"中文 ∑"})"},
                                  {"done", R"({"success":true})"}};
        QTest::newRow("bare CR line ends") << QByteArray("event: delta\rdata: a\r\rdata: b\r\r")
                                           << QList<StreamEvent>{{"delta", "a"}, {"message", "b"}};
        QTest::newRow("comments, id, retry and unknown fields are skipped")
            << QByteArray(": keep-alive\n\nid: 7\nretry: 10\nfoo: bar\nevent: delta\ndata: x\n\n")
            << QList<StreamEvent>{{"delta", "x"}};
        QTest::newRow("data lines joined, no space after colon, field without colon")
            << QByteArray("data:one\ndata:  two\ndata\n\n")
            << QList<StreamEvent>{{"message", "one\n two\n"}};
        QTest::newRow("an event without data is dropped")
            << QByteArray("event: delta\n\nevent: done\ndata: {}\n\n")
            << QList<StreamEvent>{{"done", "{}"}};
        QTest::newRow("unfinished event at the end gives nothing")
            << QByteArray("event: delta\ndata: partial") << QList<StreamEvent>{};
        QTest::newRow("byte order mark at the start") << QByteArray("\xEF\xBB\xBF"
                                                                    "data: x\n\n")
                                                      << QList<StreamEvent>{{"message", "x"}};
        QTest::newRow("malformed UTF-8 is replaced")
            << QByteArray("data: a\xFF"
                          "b\n\n")
            << QList<StreamEvent>{{"message", QStringLiteral("a\uFFFDb")}};
    }
    void eventsWhateverThePieces() {
        QFETCH(QByteArray, stream);
        QFETCH(QList<StreamEvent>, events);
        QCOMPARE(describe(feedAll({stream})), describe(events));
        // One byte at a time.
        QList<QByteArray> bytes;
        for (char c : stream)
            bytes.append(QByteArray(1, c));
        QCOMPARE(describe(feedAll(bytes)), describe(events));
        // Cut in two at every position (inside UTF-8 sequences and CRLF pairs included).
        for (qsizetype at = 0; at <= stream.size(); ++at) {
            const QList<StreamEvent> got = feedAll({stream.left(at), stream.mid(at)});
            QVERIFY2(got == events,
                     qPrintable(QStringLiteral("cut at %1: ").arg(at) + describe(got)));
        }
    }

    void eventsComeOutAsSoonAsTheyEnd() {
        EventStreamParser parser;
        QVERIFY(parser.feed("event: delta\ndata: a\n").isEmpty());
        QCOMPARE(parser.feed("\nevent: del").size(), 1);
        QCOMPARE(parser.pendingBytes(), 10);
        const QList<StreamEvent> next = parser.feed("ta\ndata: b\n\n");
        QCOMPARE(next.size(), 1);
        QCOMPARE(next.at(0).type, QStringLiteral("delta"));
        QCOMPARE(next.at(0).data, QStringLiteral("b"));
    }
};

QTEST_GUILESS_MAIN(EventStreamTest)
#include "tst_event_stream.moc"
