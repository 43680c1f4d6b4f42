// text/event-stream: an incremental reader that accepts the stream cut
// anywhere (inside a line, a UTF-8 sequence or a "\r\n"), and the writer's
// formatting of events and comments.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace quillora::sse {

struct Event {
    QByteArray type = "message"; // the "event" field; "message" when the event has none
    QByteArray data;             // its "data" lines joined by "\n", as UTF-8 bytes
    QByteArray id;               // the last "id" field seen so far in the stream
};

class Parser {
public:
    // An event (or a line) larger than this puts the parser into overflow:
    // nothing more is read, so a peer cannot make it hold unbounded memory.
    explicit Parser(qsizetype maxEventBytes = 16 * 1024 * 1024)
        : m_maxEventBytes(maxEventBytes) {}

    // Reads the next bytes of the stream; returns the events they complete, in
    // order. Comments and events without data are consumed silently.
    QList<Event> feed(QByteArrayView bytes);

    bool overflowed() const { return m_overflow; }
    // True when bytes of an event are held that no blank line has ended yet:
    // a stream that stops here was cut off in the middle of an event.
    bool hasPartialEvent() const;
    // Comment lines seen so far (": keep-alive" and the like).
    qint64 commentCount() const { return m_comments; }

private:
    void consume(QByteArrayView bytes, QList<Event>& out);
    void takeLine(QList<Event>& out);

    qsizetype m_maxEventBytes;
    QByteArray m_start; // the first bytes, while they may still be a byte order mark
    QByteArray m_line;
    QByteArray m_type;
    QByteArray m_data;
    QByteArray m_lastId;
    bool m_haveData = false;
    bool m_skipLf = false; // the last line ended with "\r"; a "\n" next belongs to it
    bool m_atStart = true;
    bool m_overflow = false;
    qint64 m_comments = 0;
};

// One event: "event: TYPE" (left out when type is empty; a line end in it
// becomes a blank), one "data:" line per line of data, and the blank line
// that ends it.
QByteArray formatEvent(QByteArrayView type, QByteArrayView data);
// A comment line, which readers ignore; keeps quiet connections open.
QByteArray formatComment(QByteArrayView text);

} // namespace quillora::sse
