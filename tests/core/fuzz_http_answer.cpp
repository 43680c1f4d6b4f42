// libFuzzer harness: arbitrary bytes as an answer body under the content type named by their
// first line (a 200 when the input's first byte is odd, else a 400), as a login token, and as a
// search keyword. An error status never reads as success; a 2xx answer that is not JSON always
// does, as text; every refusal has a message; a keyword encodes to one path segment that
// decodes back to its UTF-8 bytes.
#include "services/http_client.h"
#include "services/session_store.h"
#include "services/uri_component.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool isUnreserved(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           QStringView(u"-_.!~*'()").contains(c);
}

bool isUpperHex(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const qsizetype newline = bytes.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : bytes.left(newline);
    HttpResponse head;
    head.statusCode = bytes.isEmpty() || bytes[0] % 2 ? 200 : 400;
    head.headers = {{"Content-Type", contentType}};
    const Result<HttpResponse> decoded = decodeHttpAnswer(head, bytes.mid(newline + 1));
    if (decoded.ok()) {
        if (head.statusCode != 200)
            fail("an error status read as success");
        if (!decoded.value().bodyIsJson && !decoded.value().body.isString())
            fail("a body that is not JSON did not read as text");
        (void)decoded.value().body.toVariant();
    } else {
        if (head.statusCode == 200 && !isJsonContentType(contentType))
            fail("a 2xx answer that is not JSON was refused");
        if (decoded.error().text().isEmpty())
            fail("a refusal without a message");
    }

    const QString text = QString::fromUtf8(bytes);
    const UserIdResult user = userIdFromToken(text);
    if (user.ok == !user.error.isEmpty())
        fail("a token's reading is neither an id nor a message");

    const QString encoded = encodeUriComponent(text);
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (isUnreserved(encoded[i]))
            continue;
        if (encoded[i] != u'%' || i + 2 >= encoded.size() || !isUpperHex(encoded[i + 1]) ||
            !isUpperHex(encoded[i + 2]))
            fail("the encoded keyword holds a character a path segment cannot");
        i += 2;
    }
    if (QByteArray::fromPercentEncoding(encoded.toLatin1()) != text.toUtf8())
        fail("the encoded keyword does not decode to its UTF-8 bytes");
    return 0;
}
