// A path pattern with named captures, such as "/api/notebooks/entry/{entry_id}".
// Segments are matched raw, so that "%2F" inside a keyword stays part of its
// one segment; a capture is decoded when it is read.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace quillora::server {

// The segments a pattern's captures took from one path.
class PathCaptures {
public:
    // The capture of that name, percent-decoded; null when there is none.
    QByteArray value(QByteArrayView name) const;

private:
    friend class RoutePattern;
    QList<QPair<QByteArray, QByteArray>> m_raw; // name, segment as sent
};

class RoutePattern {
public:
    // Literal segments and "{name}" captures, separated by "/"; a capture
    // takes one whole segment, an empty one included.
    RoutePattern(const char* pattern);

    // Whether a path, split at "/" with its leading empty segment dropped,
    // fits the pattern.
    bool fits(const QList<QByteArray>& segments) const;
    // Whether it fits; its captures then go to *captures.
    bool match(const QList<QByteArray>& segments, PathCaptures* captures) const;
    // Same literals and captures at the same places, whatever the names:
    // patterns that name one resource.
    bool sameShape(const RoutePattern& other) const;
    // The path of fitting segments with the capture of that name written as
    // "{name}" instead of what it took.
    QByteArray hiding(const QList<QByteArray>& segments, QByteArrayView capture) const;

private:
    struct Segment {
        QByteArray text; // the literal, or the capture's name
        bool capture = false;
    };
    QList<Segment> m_segments;
};

} // namespace quillora::server
