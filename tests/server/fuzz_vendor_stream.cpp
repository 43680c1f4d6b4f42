// Feeds arbitrary bytes as a vendor's answer stream, cut in three places
// chosen by the input, through the reader of each kind of provider: the
// OpenAI-style chunks and Anthropic's Messages events (message_start,
// content_block_delta, message_delta with usage, message_stop, error). It
// must never crash; the pieces handed out must add up to the answer text, and
// that text must be storable (no NUL, no lone surrogate); a failed stream has
// a problem, a good one none; usage counts are not negative. The
// same bytes as a whole reply go through each kind's reply parser, and every
// error member found through the reading of vendor faults.
#include "vendor_reply.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace quillora::server;

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool storable(const QString& text) {
    return storableText(text) == text;
}

void checkUsage(const std::optional<ChatUsage>& usage) {
    // A vendor's own total is passed on as it says it, even one that does not add up.
    if (usage && (usage->promptTokens < 0 || usage->completionTokens < 0 || usage->totalTokens < 0))
        fail("usage counts below zero");
}

// Any status a vendor may answer with, and its error member, read as the
// client does for a refusal: a fault and, for a known one, its reason.
void checkFault(int status, const QJsonValue& error) {
    const VendorFault fault = classifyVendorError(status, error);
    if ((fault == VendorFault::Other) != vendorFaultText(fault).isEmpty())
        fail("a known fault without a reason, or an unknown one with one");
}

void readStream(QByteArrayView all, ProviderKind kind) {
    CompletionStreamReader reader(kind);
    QString pieces;
    qsizetype from = 0;
    for (int i = 0; i < 3 && i < all.size(); ++i) {
        const qsizetype cut = std::max(from, qsizetype(uint8_t(all[i])) * all.size() / 256);
        pieces += reader.feed(all.sliced(from, cut - from));
        from = cut;
    }
    pieces += reader.feed(all.sliced(from));
    reader.finish();
    if (pieces != reader.text())
        fail("the pieces do not add up to the answer");
    if ((reader.state() == CompletionStreamReader::State::Failed) == reader.problem().isEmpty())
        fail("a failed stream without a problem, or a good one with one");
    if (!storable(reader.text()))
        fail("a NUL or lone surrogate in the answer text");
    checkUsage(reader.usage());
    if (!reader.vendorError().isUndefined())
        checkFault(200, reader.vendorError());
}

void readWhole(const QByteArray& body, ProviderKind kind, int status) {
    const VendorResult r = parseVendorReply(QStringLiteral("vendor"), body, kind);
    if (r.status != 200 && r.status != 502)
        fail("a reply read with another status than 200 or 502");
    if ((r.status == 502) == r.error.isEmpty())
        fail("a malformed reply without an error, or a good one with one");
    if (!storable(r.response))
        fail("a NUL or lone surrogate in the reply's text");
    checkUsage(r.usage);
    const QJsonValue error = QJsonDocument::fromJson(body).object().value(QLatin1String("error"));
    if (!error.isUndefined())
        checkFault(status, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView all(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray body = all.toByteArray();
    // A status the error body could have come with: 400-529, chosen by the input.
    const int status = 400 + (size > 0 ? data[size - 1] % 130 : 0);
    for (const ProviderKind kind : {ProviderKind::OpenAi, ProviderKind::Anthropic}) {
        readStream(all, kind);
        readWhole(body, kind, status);
    }
    return 0;
}
