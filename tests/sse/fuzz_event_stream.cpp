// libFuzzer harness over the event-stream reader and writer. The first byte chooses where the
// stream is cut and how large an event may grow; the rest is the stream. Read whole, in random
// pieces (empty ones too) and byte by byte, it must give the same events, the same comment
// count and the same end state; no event's type or id holds a line end. The events read, and
// an event made of the input itself, come back unchanged through formatEvent().
#include <sse/event_stream.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quillora::sse;

namespace {

struct Reading {
    QList<Event> events;
    bool overflowed = false;
    bool partial = false;
    qint64 comments = 0;

    bool operator==(const Reading& o) const {
        if (events.size() != o.events.size() || overflowed != o.overflowed ||
            partial != o.partial || comments != o.comments)
            return false;
        for (qsizetype i = 0; i < events.size(); ++i)
            if (events[i].type != o.events[i].type || events[i].data != o.events[i].data ||
                events[i].id != o.events[i].id)
                return false;
        return true;
    }
};

template <typename NextLength>
Reading read(QByteArrayView stream, qsizetype maxEventBytes, NextLength nextLength) {
    Parser parser(maxEventBytes);
    Reading r;
    r.events += parser.feed({}); // nothing yet, as a first read may bring
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype length = std::min(nextLength(), stream.size() - at);
        r.events += parser.feed(stream.sliced(at, length));
        at += length;
    }
    r.overflowed = parser.overflowed();
    r.partial = parser.hasPartialEvent();
    r.comments = parser.commentCount();
    return r;
}

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The data as a reader gets it back: every line end is one "\n".
QByteArray lineEndsAsLf(QByteArrayView data) {
    QByteArray out = data.toByteArray();
    out.replace("\r\n", "\n");
    out.replace('\r', '\n');
    return out;
}

// What formatEvent() writes must read back as the one event, also after a comment.
void checkRoundTrip(QByteArrayView type, QByteArrayView data) {
    const QByteArray stream = formatComment(data) + formatEvent(type, data);
    Parser parser;
    const QList<Event> events = parser.feed(stream);
    QByteArray expectedType = type.toByteArray();
    expectedType.replace('\r', ' ').replace('\n', ' ');
    if (expectedType.isEmpty())
        expectedType = "message";
    if (events.size() != 1 || events[0].type != expectedType ||
        events[0].data != lineEndsAsLf(data) || !events[0].id.isEmpty())
        fail("formatEvent() does not read back as its event");
    if (parser.commentCount() != 1 || parser.hasPartialEvent() || parser.overflowed())
        fail("formatComment() does not read back as one comment");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    // A small limit now and then, so that overflow is reached too.
    const qsizetype maxEventBytes = (mode & 0x80) ? 8 + (mode & 0x3F) * 4 : 16 * 1024 * 1024;

    const Reading whole = read(stream, maxEventBytes, [&] { return stream.size(); });
    std::uint32_t state = mode * 2654435761u + 1;
    const Reading pieces = read(stream, maxEventBytes, [&state] {
        state = state * 1103515245u + 12345u;
        return qsizetype((state >> 16) % 17); // 0 to 16 bytes
    });
    const Reading bytes = read(stream, maxEventBytes, [] { return qsizetype(1); });
    if (!(whole == pieces) || !(whole == bytes))
        fail("the stream read in pieces gives other events than the whole");

    for (const Event& e : whole.events) {
        if (e.type.isEmpty() || e.type.contains('\n') || e.type.contains('\r') ||
            e.id.contains('\n') || e.id.contains('\r') || e.id.contains('\0') ||
            e.data.contains('\r'))
            fail("an event holds a line end where none can be");
        checkRoundTrip(e.type, e.data);
    }
    // The input itself as an event: the type up to the first NUL, the data after it.
    const qsizetype nul = stream.indexOf('\0');
    if (nul >= 0)
        checkRoundTrip(stream.first(nul), stream.sliced(nul + 1));
    else
        checkRoundTrip({}, stream);
    return 0;
}
