// libFuzzer harness over the readers of the backend's answers. Input: [reader][status or
// cuts] then the body: JSON of any kind (or, when it is not JSON, the text as a string) for
// the login, notebook list, entry page, search and chat readers; the raw bytes of an event
// stream for the chat stream reader.
// For each reader it asserts that the answer reads exactly when its required members are
// there with the right types (judged here from the members themselves), that what it gives
// is what those members hold, and that every failure is of kind Other with a message naming
// the member. The chat stream reader must give the same pieces and the same outcome whether
// the stream comes whole, byte by byte or cut anywhere.
#include "services/answer_readers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The whole input of the current run, kept at file scope so that fail can print it from whichever
// check aborts. LLVMFuzzerTestOneInput sets it before a reader runs.
QByteArray shown;

// Aborts rather than returns, because libFuzzer takes the abort as a crash and saves the input.
// The input is printed with %s, so the printout ends at its first NUL byte; the saved file has all
// of it.
void fail(const char* what) {
    std::fprintf(stderr, "%s\n-- input --\n%s\n", what, shown.constData());
    std::abort();
}

// An integer a qint64 holds exactly: 4.0 counts, 4.5 and 1e300 do not (Qt gives the default
// for those, whichever default is asked for).
bool integral(const QJsonValue& v) {
    // Two defaults are needed because one could equal the number itself. 4.0 gives 4 both times;
    // 4.5 gives 1, then 2, and so is no integer.
    return v.isDouble() && v.toInteger(1) == v.toInteger(2);
}

// A failure names the member it is about.
template <typename T> void checkFailure(const Result<T>& r, const char* member) {
    // Each reader works on a body that has already arrived, so none of its failures may look like
    // a connection or status error.
    if (r.error().kind != RequestError::Kind::Other || r.error().message.isEmpty())
        fail("a failure that is not of kind Other with a message");
    // A null member skips this check, for failures that concern the body as a whole.
    if (member && !r.error().message.contains(QLatin1String(member)))
        fail("a failure whose message does not name the member");
}

// readable is the harness's own verdict, worked out from the body without the reader. A difference
// in either direction aborts, so after a call with readable true the caller may use r.value().
template <typename T> void expect(const Result<T>& r, bool readable, const char* member) {
    if (r.ok() != readable)
        fail(readable ? "a well-formed answer refused" : "a malformed answer read");
    if (!r.ok())
        checkFailure(r, member);
}

// Turns every input into some JSON value, so that none is wasted. The brackets let a bare number
// or string parse as well.
QJsonValue bodyOf(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + bytes + "]", &error);
    // The size check catches input that is valid only inside the brackets: "1,2" gives two
    // elements and empty input none. Both then count as text.
    if (error.error == QJsonParseError::NoError && doc.array().size() == 1)
        return doc.array().first();
    return QString::fromUtf8(bytes);
}

// Only status 200 needs a token. With another status the answer must read whatever its body is,
// and must carry no token even if the body has one. A body that is not an object becomes an empty
// one here, so its token is missing.
void login(int status, const QJsonValue& body) {
    const Result<LoginAnswer> r = readLoginAnswer(status, body);
    const QJsonValue token = body.toObject().value(QLatin1String("token"));
    expect(r, status != 200 || token.isString(), "token");
    if (r.ok() &&
        (r.value().statusCode != status ||
         r.value().token != (status == 200 ? std::optional(token.toString()) : std::nullopt)))
        fail("a login answer other than the body's");
}

// The list is the body itself, so there is no member for a failure to name.
void notebooks(const QJsonValue& body) {
    const Result<QJsonArray> r = readNotebookList(body);
    expect(r, body.isArray(), nullptr);
    if (r.ok() && r.value() != body.toArray())
        fail("a notebook list other than the body's");
}

// The total is optional: a missing, fractional or negative one becomes -1 and does not refuse the
// page. So 7 gives 7, while -3 and "7" give -1.
qint64 countOf(const QJsonValue& pagination) {
    const QJsonValue total = pagination.toObject().value(QLatin1String("total"));
    return integral(total) && total.toInteger() >= 0 ? total.toInteger() : -1;
}

void entries(const QJsonValue& body) {
    const Result<EntriesPage> r = readEntriesPage(body);
    const QJsonValue results = body.toObject().value(QLatin1String("results"));
    const QJsonValue pagination = body.toObject().value(QLatin1String("pagination"));
    const QJsonValue totalPages = pagination.toObject().value(QLatin1String("totalPages"));
    const bool readable = results.isArray() && integral(totalPages);
    // When both members are bad the message must be about results, which fixes the order in which
    // the reader checks them.
    expect(r, readable, results.isArray() ? "totalPages" : "results");
    if (r.ok() &&
        (r.value().results != results.toArray() || r.value().totalPages != totalPages.toInteger() ||
         r.value().total != countOf(pagination)))
        fail("an entry page other than the body's");
}

void search(const QJsonValue& body) {
    const Result<SearchPage> r = readSearchPage(body);
    const QJsonObject object = body.toObject();
    const QJsonValue results = object.value(QLatin1String("results"));
    const QJsonValue pagination = object.value(QLatin1String("pagination"));
    // Search treats a null member like a missing one; the entry page above does not.
    auto absent = [](const QJsonValue& v) { return v.isUndefined() || v.isNull(); };
    // Without results the pagination is ignored too: a body holding only page 4 of 9 still reads
    // as page 1 of 1.
    if (!body.isObject() || absent(results)) {
        expect(r, true, nullptr);
        if (!r.value().results.isEmpty() || r.value().page != 1 || r.value().totalPages != 1)
            fail("an answer without results is not an empty page 1 of 1");
        return;
    }
    const QJsonValue page = pagination.toObject().value(QLatin1String("page"));
    const QJsonValue totalPages = pagination.toObject().value(QLatin1String("totalPages"));
    const bool pageOk = absent(page) || integral(page);
    const bool totalOk = absent(totalPages) || integral(totalPages);
    // With several bad members the first in the order results, page, totalPages has to be named.
    expect(r, results.isArray() && pageOk && totalOk,
           !results.isArray() ? "results"
           : !pageOk          ? "page"
                              : "totalPages");
    if (!r.ok())
        return;
    // Absent page numbers fall back to 1 each. hasPagination depends on the object alone, so an
    // empty pagination object still sets it.
    if (r.value().results != results.toArray() ||
        r.value().page != (absent(page) ? 1 : page.toInteger()) ||
        r.value().totalPages != (absent(totalPages) ? 1 : totalPages.toInteger()) ||
        r.value().hasPagination != pagination.isObject() || r.value().total != countOf(pagination))
        fail("a search page other than the body's");
}

const QString kModel = QStringLiteral("model-x");

void chat(const QJsonValue& body) {
    const Result<ChatAnswer> r = readChatAnswer(body, kModel);
    const QJsonObject object = body.toObject();
    const QJsonValue success = object.value(QLatin1String("success"));
    const QJsonValue response = object.value(QLatin1String("response"));
    const QJsonValue usage = object.value(QLatin1String("usage"));
    // An explicit false is judged first: the failure message is the same whether or not a response
    // is there.
    if (success.isBool() && !success.toBool()) {
        expect(r, false, nullptr);
        if (r.error().message !=
            QStringLiteral("API response indicated failure for model: ") + kModel)
            fail("a failed chat without the failure message");
        return;
    }
    expect(r, success.isBool() && response.isString(), success.isBool() ? "response" : "success");
    // Usage is optional and never refuses an answer; anything but an object has to come out as
    // null.
    if (r.ok() && (r.value().response != response.toString() ||
                   r.value().usage != (usage.isObject() ? usage : QJsonValue(QJsonValue::Null))))
        fail("a chat answer other than the body's");
}

// What one pass over a stream gave. The outcome stays unset when the stream never reached its end,
// which is a valid result and is compared as such.
struct StreamRead {
    QStringList pieces;
    std::optional<Result<ChatAnswer>> outcome;
};

// Feeds the stream in parts. The cuts are offsets in ascending order: with cuts 2 and 5, eight
// bytes go in as 0-2, 2-5 and 5-8. Two equal cuts feed an empty part.
StreamRead readStream(const QByteArray& bytes, const QList<qsizetype>& cuts) {
    StreamRead out;
    ChatStreamReader reader(kModel, [&](const QString& piece) {
        // The outcome is copied after each feed, so this catches a piece delivered by a later feed
        // than the one that settled the outcome.
        if (out.outcome)
            fail("a piece after the outcome");
        out.pieces << piece;
    });
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        reader.feed(bytes.mid(from, cut - from));
        from = cut;
        out.outcome = reader.outcome();
    }
    reader.feed(bytes.mid(from));
    out.outcome = reader.outcome();
    return out;
}

// Failures are compared by kind, message and body. Two streams without an outcome count as equal.
bool sameOutcome(const std::optional<Result<ChatAnswer>>& a,
                 const std::optional<Result<ChatAnswer>>& b) {
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    if (a->ok() != b->ok())
        return false;
    if (a->ok())
        return a->value().response == b->value().response && a->value().usage == b->value().usage;
    return a->error().message == b->error().message && a->error().body == b->error().body &&
           a->error().kind == b->error().kind;
}

void stream(uint8_t seed, const QByteArray& bytes) {
    const StreamRead whole = readStream(bytes, {});
    QList<qsizetype> bytewise;
    // Cuts at 1 to size - 1 make every part one byte long: three bytes get the cuts 1 and 2.
    for (qsizetype i = 1; i < bytes.size(); ++i)
        bytewise << i;
    QList<qsizetype> random;
    // The cuts come from the input's own seed byte and not from a random source, so a saved input
    // fails again in the same way.
    uint32_t state = seed * 2654435761u + 1;
    for (qsizetype at = 0; at < bytes.size();) {
        state = state * 1103515245u + 12345u;
        at += (state >> 16) % 17; // empty pieces too
        // The clamp keeps the last cut inside the stream. For 5 bytes, steps of 3, 0 and 9 give
        // the cuts 3, 3 and 5, and readStream's final feed is then empty.
        random << std::min(at, bytes.size());
    }
    for (const QList<qsizetype>& cuts : {bytewise, random}) {
        const StreamRead cut = readStream(bytes, cuts);
        if (cut.pieces != whole.pieces)
            fail("the stream cut gives other pieces");
        if (!sameOutcome(cut.outcome, whole.outcome))
            fail("the stream cut gives another outcome");
    }
    // Checking the whole read is enough, since the cut ones have just been shown to have the same
    // outcome.
    if (whole.outcome && !whole.outcome->ok() &&
        (whole.outcome->error().kind != RequestError::Kind::Other ||
         whole.outcome->error().message.isEmpty()))
        fail("a failed stream without a message");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both leading bytes are needed: data[1] is read below, and mid(2) takes the body after them.
    if (size < 2)
        return 0;
    shown = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray rest = shown.mid(2);
    const uint8_t second = data[1];
    switch (data[0] % 6) {
    case 0:
        // Every status made here is a 2xx. A second byte divisible by 4 gives 200, so the token
        // rule is tried often; 13 gives 205.
        login(second % 4 == 0 ? 200 : 200 + second % 8, bodyOf(rest));
        break;
    case 1:
        notebooks(bodyOf(rest));
        break;
    case 2:
        entries(bodyOf(rest));
        break;
    case 3:
        search(bodyOf(rest));
        break;
    case 4:
        chat(bodyOf(rest));
        break;
    default:
        // The body goes in raw, not through bodyOf, because the stream reader does its own
        // parsing; the second byte seeds the cuts.
        stream(second, rest);
        break;
    }
    return 0;
}
