// Feeds arbitrary bytes as a vendor's answer stream, cut in three places
// chosen by the input; it must never crash, and the pieces handed out must
// add up to the answer text.
#include "vendor_reply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillora::server;
    const QByteArrayView all(reinterpret_cast<const char*>(data), qsizetype(size));
    CompletionStreamReader reader;
    QString pieces;
    qsizetype from = 0;
    for (int i = 0; i < 3 && i < all.size(); ++i) {
        const qsizetype cut = std::max(from, qsizetype(uint8_t(all[i])) * all.size() / 256);
        pieces += reader.feed(all.sliced(from, cut - from));
        from = cut;
    }
    pieces += reader.feed(all.sliced(from));
    reader.finish();
    if (pieces != reader.text() ||
        (reader.state() == CompletionStreamReader::State::Failed) == reader.problem().isEmpty())
        std::abort();
    return 0;
}
