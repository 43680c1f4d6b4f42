#include "sse/event_stream.h"

#include <algorithm>
#include <utility>

namespace quillora::sse {

QList<Event> Parser::feed(QByteArrayView bytes) {
    QList<Event> out;
    if (m_overflow)
        return out;
    if (m_atStart) {
        // A UTF-8 byte order mark may open the stream, and may itself arrive in pieces.
        static constexpr QByteArrayView kBom("\xEF\xBB\xBF");
        m_start.append(bytes);
        const qsizetype n = std::min(m_start.size(), kBom.size());
        if (m_start.size() < kBom.size() && QByteArrayView(m_start) == kBom.first(n))
            return out;
        m_atStart = false;
        const QByteArray start = std::exchange(m_start, {});
        consume(QByteArrayView(start).sliced(start.startsWith(kBom) ? kBom.size() : 0), out);
        return out;
    }
    consume(bytes, out);
    return out;
}

void Parser::consume(QByteArrayView bytes, QList<Event>& out) {
    qsizetype i = 0;
    while (i < bytes.size() && !m_overflow) {
        const char c = bytes[i];
        if (m_skipLf) {
            m_skipLf = false;
            if (c == '\n') {
                ++i;
                continue;
            }
        }
        if (c == '\r' || c == '\n') {
            m_skipLf = c == '\r';
            takeLine(out);
            ++i;
            continue;
        }
        // Copy the run up to the next line end in one go.
        qsizetype end = i;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        m_line.append(bytes.sliced(i, end - i));
        if (m_line.size() + m_data.size() > m_maxEventBytes)
            m_overflow = true;
        i = end;
    }
}

void Parser::takeLine(QList<Event>& out) {
    const QByteArray line = std::exchange(m_line, {});
    if (line.isEmpty()) {
        if (m_haveData) {
            Event e;
            if (!m_type.isEmpty())
                e.type = m_type;
            e.data = m_data;
            e.id = m_lastId;
            out.append(std::move(e));
        }
        m_type.clear();
        m_data.clear();
        m_haveData = false;
        return;
    }
    if (line.startsWith(':')) {
        ++m_comments;
        return;
    }
    const qsizetype colon = line.indexOf(':');
    const QByteArray field = colon < 0 ? line : line.left(colon);
    QByteArrayView value;
    if (colon >= 0) {
        value = QByteArrayView(line).sliced(colon + 1);
        if (value.startsWith(' '))
            value = value.sliced(1);
    }
    if (field == "data") {
        if (m_haveData)
            m_data.append('\n');
        m_data.append(value);
        m_haveData = true;
        if (m_data.size() > m_maxEventBytes)
            m_overflow = true;
    } else if (field == "event") {
        m_type = value.toByteArray();
    } else if (field == "id") {
        if (!value.contains('\0'))
            m_lastId = value.toByteArray();
    }
    // "retry" and unknown fields are ignored.
}

bool Parser::hasPartialEvent() const {
    return m_haveData || !m_type.isEmpty() || (!m_line.isEmpty() && !m_line.startsWith(':'));
}

QByteArray formatEvent(QByteArrayView type, QByteArrayView data) {
    QByteArray out;
    out.reserve(type.size() + data.size() + 24);
    if (!type.isEmpty()) {
        // A line end in the type would start another field: it becomes a blank.
        out.append("event: ");
        for (char c : type)
            out.append(c == '\r' || c == '\n' ? ' ' : c);
        out.append('\n');
    }
    qsizetype start = 0;
    while (true) {
        // Every line end in the data starts a new "data:" line, so that a
        // reader gets the same text back ("\r\n" and "\r" come back as "\n").
        qsizetype end = start;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r')
            ++end;
        out.append("data: ").append(data.sliced(start, end - start)).append('\n');
        if (end >= data.size())
            break;
        start = end + 1;
        if (data[end] == '\r' && start < data.size() && data[start] == '\n')
            ++start;
    }
    out.append('\n');
    return out;
}

QByteArray formatComment(QByteArrayView text) {
    QByteArray out = ": ";
    for (char c : text)
        out.append(c == '\r' || c == '\n' ? ' ' : c);
    out.append("\n\n");
    return out;
}

} // namespace quillora::sse
