// libFuzzer harness: arbitrary bytes as an answer body under the content type named by
// their first line, as a login token, and as a search keyword.
#include "services/http_client.h"
#include "services/session_store.h"
#include "services/uri_component.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const qsizetype newline = bytes.indexOf('\n');
    HttpResponse head;
    head.statusCode = bytes.isEmpty() || bytes[0] % 2 ? 200 : 400;
    head.headers = {{"Content-Type", newline < 0 ? QByteArray() : bytes.left(newline)}};
    const Result<HttpResponse> decoded = decodeHttpAnswer(head, bytes.mid(newline + 1));
    if (decoded.ok())
        (void)decoded.value().body.toVariant();
    else
        (void)decoded.error().text();

    const QString text = QString::fromUtf8(bytes);
    (void)userIdFromToken(text);
    (void)encodeUriComponent(text);
    return 0;
}
