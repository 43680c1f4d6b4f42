#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One event of a text/event-stream: its type ("message" when the stream names none) and
// its data lines joined with line feeds.
struct StreamEvent {
    QString type;
    QString data;

    bool operator==(const StreamEvent&) const = default;
};

// Reads Server-Sent Events from the pieces a body arrives in. A piece may end anywhere:
// inside a line, inside a UTF-8 sequence, or between the CR and LF of a line end. Lines end
// with CRLF, LF or CR; comment lines (":" first) and the fields id and retry are skipped;
// a blank line ends an event, and an event without data lines is dropped, as the format
// says. Text is decoded as UTF-8 line by line (malformed bytes become U+FFFD).
class EventStreamParser {
public:
    // The events completed by this piece, in order.
    QList<StreamEvent> feed(const QByteArray& piece);
    // Bytes of an unfinished line still waiting for its end.
    qsizetype pendingBytes() const { return m_line.size(); }

private:
    void takeLine(QList<StreamEvent>& events);

    QByteArray m_line;
    bool m_afterCr = false; // the last byte was a CR: a LF right after it is part of that end
    bool m_started = false; // past a leading byte order mark
    QString m_type;
    QString m_data;
    bool m_hasData = false;
};
