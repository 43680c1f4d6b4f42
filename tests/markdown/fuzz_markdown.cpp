// libFuzzer harness: any bytes, read as UTF-8, parsed in both answer dialects.
#include "markdown/document.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (auto dialect : {quillora::markdown::Dialect::Chat, quillora::markdown::Dialect::Entry}) {
        const auto doc = quillora::markdown::parse(text, dialect);
        (void)quillora::markdown::dump(doc);
    }
    return 0;
}
