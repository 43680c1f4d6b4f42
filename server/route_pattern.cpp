#include "route_pattern.h"

#include "http_message.h"

namespace quillora::server {

QByteArray PathCaptures::value(QByteArrayView name) const {
    for (const auto& [key, raw] : m_raw)
        if (key == name)
            return percentDecode(raw);
    return {};
}

RoutePattern::RoutePattern(const char* pattern) {
    QList<QByteArray> parts = QByteArray(pattern).split('/');
    parts.removeFirst(); // before the leading "/"
    for (const QByteArray& part : parts) {
        if (part.startsWith('{') && part.endsWith('}'))
            m_segments.append({part.mid(1, part.size() - 2), true});
        else
            m_segments.append({part, false});
    }
}

bool RoutePattern::fits(const QList<QByteArray>& segments) const {
    if (segments.size() != m_segments.size())
        return false;
    for (qsizetype i = 0; i < segments.size(); ++i)
        if (!m_segments[i].capture && segments[i] != m_segments[i].text)
            return false;
    return true;
}

bool RoutePattern::match(const QList<QByteArray>& segments, PathCaptures* captures) const {
    if (!fits(segments))
        return false;
    captures->m_raw.clear();
    for (qsizetype i = 0; i < segments.size(); ++i)
        if (m_segments[i].capture)
            captures->m_raw.append({m_segments[i].text, segments[i]});
    return true;
}

QByteArray RoutePattern::hiding(const QList<QByteArray>& segments, QByteArrayView capture) const {
    QByteArray out;
    for (qsizetype i = 0; i < segments.size() && i < m_segments.size(); ++i) {
        const Segment& s = m_segments[i];
        out += '/';
        out += s.capture && s.text == capture ? '{' + s.text + '}' : segments[i];
    }
    return out;
}

bool RoutePattern::sameShape(const RoutePattern& other) const {
    if (m_segments.size() != other.m_segments.size())
        return false;
    for (qsizetype i = 0; i < m_segments.size(); ++i) {
        const Segment& a = m_segments[i];
        const Segment& b = other.m_segments[i];
        if (a.capture != b.capture || (!a.capture && a.text != b.text))
            return false;
    }
    return true;
}

} // namespace quillora::server
