// libFuzzer harness: arbitrary bytes as an HTTP answer (whole, and cut into pieces the
// way a socket may deliver them), as a login token, and as a search keyword.
#include "services/http_client.h"
#include "services/session_store.h"
#include "services/uri_component.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    constexpr qint64 limit = 1 << 20;

    const Result<HttpResponse> whole = parseHttpAnswer({bytes}, limit);
    QList<QByteArray> pieces;
    if (!bytes.isEmpty()) {
        const qsizetype step = 1 + static_cast<unsigned char>(bytes[0]) % 61;
        for (qsizetype at = 1; at < bytes.size(); at += step)
            pieces.append(bytes.mid(at, step));
    }
    const Result<HttpResponse> split = parseHttpAnswer(pieces, limit);
    for (const Result<HttpResponse>* r : {&whole, &split}) {
        if (r->ok())
            (void)r->value().body.toVariant();
        else
            (void)r->error().text();
    }

    const QString text = QString::fromUtf8(bytes);
    (void)userIdFromToken(text);
    (void)encodeUriComponent(text);
    return 0;
}
