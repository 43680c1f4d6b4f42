#include "services/event_stream.h"

#include <QStringDecoder>

QList<StreamEvent> EventStreamParser::feed(const QByteArray& piece) {
    QList<StreamEvent> events;
    qsizetype start = 0;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c == '\n' && m_afterCr && i == start && m_line.isEmpty()) {
            // The LF of a CRLF whose CR ended the previous line.
            m_afterCr = false;
            start = i + 1;
            continue;
        }
        m_afterCr = false;
        if (c != '\n' && c != '\r')
            continue;
        m_line.append(piece.constData() + start, i - start);
        start = i + 1;
        m_afterCr = c == '\r';
        takeLine(events);
    }
    m_line.append(piece.constData() + start, piece.size() - start);
    return events;
}

void EventStreamParser::takeLine(QList<StreamEvent>& events) {
    QByteArray line = std::exchange(m_line, {});
    if (!m_started) {
        m_started = true;
        if (line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
    }
    if (line.isEmpty()) {
        if (m_hasData)
            events.append({m_type.isEmpty() ? QStringLiteral("message") : m_type, m_data});
        m_type.clear();
        m_data.clear();
        m_hasData = false;
        return;
    }
    if (line.startsWith(':'))
        return;
    const qsizetype colon = line.indexOf(':');
    const QByteArray field = colon < 0 ? line : line.left(colon);
    QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
    if (value.startsWith(' '))
        value.remove(0, 1);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    if (field == "event") {
        m_type = decoder.decode(value);
    } else if (field == "data") {
        if (m_hasData)
            m_data += u'\n';
        m_data += decoder.decode(value);
        m_hasData = true;
    }
}
