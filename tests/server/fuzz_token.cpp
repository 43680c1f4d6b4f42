// libFuzzer harness over login-token verification. From one input it tries
//  - the bytes as a token: never accepted unless its signature is the one the secret gives;
//  - a token the server signs for claims taken from the input: accepted exactly when the user
//    id is positive and it has not expired, refused on another database or with another
//    secret, and refused after any change to its text (one byte replaced, cut or lengthened);
//  - a header and payload taken from the input, signed with the secret: accepted only when
//    the algorithm is HS256 and the claims say this database, an unexpired time and that id.
// The byte layout: [mode][8 bytes "now"][8 bytes id][8 bytes expiry][2 bytes position][rest].
#include "auth.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace quillora::server;

namespace {

constexpr auto kB64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
const QByteArray kSecret = QByteArray(32, 'k') + "harness";
const QString kDatabase = QStringLiteral("0123456789abcdef");
constexpr qint64 kMaxExact = 9007199254740991; // the largest integer a JSON number holds exactly

void fail(const char* what, const QByteArray& token) {
    std::fprintf(stderr, "%s\n-- token --\n%s\n", what, token.constData());
    std::abort();
}

// The signature the secret gives, spelt as the server spells it.
QByteArray signatureOf(const QByteArray& signingInput) {
    return QMessageAuthenticationCode::hash(signingInput, kSecret, QCryptographicHash::Sha256)
        .toBase64(kB64);
}

bool signedWithTheSecret(const QByteArray& token) {
    const qsizetype dot = token.lastIndexOf('.');
    return dot > 0 && token.mid(dot + 1) == signatureOf(token.left(dot));
}

qint64 takeInteger(const uint8_t*& p, const uint8_t* end) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8 && p < end; ++i, ++p)
        v |= std::uint64_t(*p) << (8 * i);
    qint64 out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// A value small enough now and then to land near the interesting edges (0, now).
qint64 shaped(qint64 raw, uint8_t mode, int bit, qint64 around) {
    if (!((mode >> bit) & 1))
        return raw;
    qint64 near;
    return __builtin_add_overflow(around, raw % 1000, &near) ? around : near;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = initCrypto();
    if (!ready)
        std::abort();
    if (size == 0)
        return 0;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    const uint8_t mode = *p++;
    const qint64 now = shaped(takeInteger(p, end), mode, 0, 1'700'000'000);
    const qint64 id = shaped(takeInteger(p, end), mode, 1, 0);
    const qint64 expires = shaped(takeInteger(p, end), mode, 2, now);
    const qsizetype position = p + 2 <= end ? (p[0] | (p[1] << 8)) : 0;
    p = std::min(p + 2, end);
    const QByteArray rest(reinterpret_cast<const char*>(p), qsizetype(end - p));

    const TokenSigner signer(kSecret, kDatabase);

    // The input as a token.
    if (const auto user = signer.verify(rest, now); user && !signedWithTheSecret(rest))
        fail("a token without the secret's signature was accepted", rest);

    // A token the server signed.
    const QByteArray token = signer.sign(id, 0, expires);
    const bool valid =
        id > 0 && id <= kMaxExact && expires > now && expires >= -kMaxExact && expires <= kMaxExact;
    const auto user = signer.verify(token, now);
    if (valid != user.has_value() || (user && *user != id))
        fail("a signed token was not read as its claims say", token);
    if (TokenSigner(kSecret, QStringLiteral("fedcba9876543210")).verify(token, now))
        fail("a token was accepted on another database", token);
    if (TokenSigner(kSecret + 'x', kDatabase).verify(token, now))
        fail("a token was accepted with another secret", token);
    QByteArray changed = token;
    const qsizetype at = position % token.size();
    changed[at] = char(changed[at] ^ (mode | 1));
    if (signer.verify(changed, now))
        fail("a token with one byte changed was accepted", changed);
    const QByteArray more = rest.isEmpty() ? QByteArray("A") : rest.left(1 + at % 3);
    if (signer.verify(token.left(at), now) || signer.verify(token + more, now))
        fail("a cut or lengthened token was accepted", token);

    // A header and a payload from the input, split at its first line end, signed with the secret.
    const qsizetype split = rest.indexOf('\n');
    const QByteArray header =
        split < 0 ? QByteArray(R"({"alg":"HS256","typ":"JWT"})") : rest.left(split);
    const QByteArray payload = rest.mid(split + 1);
    const QByteArray input = header.toBase64(kB64) + '.' + payload.toBase64(kB64);
    const QByteArray crafted = input + '.' + signatureOf(input);
    if (const auto reader = signer.verify(crafted, now)) {
        const QJsonObject h = QJsonDocument::fromJson(header).object();
        const QJsonObject claims = QJsonDocument::fromJson(payload).object();
        if (h.value(QLatin1String("alg")).toString() != QLatin1String("HS256") ||
            claims.value(QLatin1String("db")).toString() != kDatabase ||
            !(claims.value(QLatin1String("exp")).toDouble() > double(now)) || *reader <= 0 ||
            claims.value(QLatin1String("id")).toDouble() != double(*reader))
            fail("a token was accepted whose header or claims do not allow it", crafted);
    }
    return 0;
}
