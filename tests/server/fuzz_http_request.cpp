// Feeds arbitrary bytes to the request parser in two pieces, then reads
// whatever it produced; it must never crash or loop.
#include "http_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillora::server;
    HttpLimits limits;
    limits.maxHeadBytes = 4096;
    limits.maxBodyBytes = 4096;
    RequestParser parser(limits);
    const QByteArray all(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = size ? data[0] % (size + 1) : 0;
    QByteArray buffer = all.left(cut);
    for (int round = 0; round < 2; ++round) {
        for (int steps = 0; steps < 64; ++steps) {
            const auto r = parser.parse(buffer);
            if (r == RequestParser::Result::Complete) {
                HttpRequest request = parser.takeRequest();
                (void)request.pathSegments();
                (void)request.queryValue("page");
                (void)request.header("content-type");
            } else if (r != RequestParser::Result::HeadComplete) {
                break;
            }
        }
        buffer += all.mid(cut);
    }
    return 0;
}
