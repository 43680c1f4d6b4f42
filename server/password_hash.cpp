#include "password_hash.h"

#include "auth.h"

#include <QList>
#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>

namespace quillora::server {

namespace {

constexpr qsizetype kSaltBytes = 16;
constexpr qsizetype kHashBytes = 32;
constexpr auto kBase64 = QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals;

// This thread's hashing memory, grown when a hash needs more.
struct HashMemory {
    void* base = nullptr;
    size_t size = 0;
    ~HashMemory() { release(); }
    void release() {
        if (base)
            ::munmap(base, size);
        base = nullptr;
        size = 0;
    }
};
thread_local HashMemory t_memory;

int takeMemory(uint8_t** memory, size_t bytes) {
    if (t_memory.size < bytes) {
        t_memory.release();
        void* base =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return ARGON2_MEMORY_ALLOCATION_ERROR;
        // Fewer, larger pages where the system allows them.
        ::madvise(base, bytes, MADV_HUGEPAGE);
        t_memory.base = base;
        t_memory.size = bytes;
    }
    *memory = static_cast<uint8_t*>(t_memory.base);
    return ARGON2_OK;
}

void keepMemory(uint8_t*, size_t) {}

bool computeHash(const QByteArray& password, const QByteArray& salt, quint32 opsLimit,
                 quint32 memKiB, QByteArray* out) {
    out->resize(kHashBytes);
    argon2_context context{};
    context.out = reinterpret_cast<uint8_t*>(out->data());
    context.outlen = quint32(kHashBytes);
    context.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.constData()));
    context.pwdlen = quint32(password.size());
    context.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(salt.constData()));
    context.saltlen = quint32(salt.size());
    context.t_cost = opsLimit;
    context.m_cost = memKiB;
    context.lanes = 1;
    context.threads = 1;
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = takeMemory;
    context.free_cbk = keepMemory;
    context.flags = ARGON2_DEFAULT_FLAGS;
    return argon2_ctx(&context, Argon2_id) == ARGON2_OK;
}

QByteArray fromBase64(const QByteArray& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text, kBase64 | QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

} // namespace

QByteArray argon2idHash(const QByteArray& password, const PasswordCost& cost) {
    const QByteArray salt = randomBytes(int(kSaltBytes));
    const quint32 memKiB = quint32(cost.memLimitBytes / 1024);
    QByteArray hash;
    if (!computeHash(password, salt, quint32(cost.opsLimit), memKiB, &hash))
        return {};
    return "$argon2id$v=19$m=" + QByteArray::number(memKiB) +
           ",t=" + QByteArray::number(cost.opsLimit) + ",p=1$" + salt.toBase64(kBase64) + '$' +
           hash.toBase64(kBase64);
}

bool argon2idVerify(const QByteArray& encoded, const QByteArray& password) {
    // "", "argon2id", "v=19", "m=..,t=..,p=1", salt, hash
    const QList<QByteArray> parts = encoded.split('$');
    const QList<QByteArray> costs = parts.value(3).split(',');
    if (parts.size() != 6 || parts[1] != "argon2id" || parts[2] != "v=19" || costs.size() != 3 ||
        !costs[0].startsWith("m=") || !costs[1].startsWith("t=") || costs[2] != "p=1")
        return crypto_pwhash_str_verify(encoded.constData(), password.constData(),
                                        size_t(password.size())) == 0;
    bool memOk = false;
    bool opsOk = false;
    const quint32 memKiB = costs[0].mid(2).toUInt(&memOk);
    const quint32 ops = costs[1].mid(2).toUInt(&opsOk);
    const QByteArray salt = fromBase64(parts[4]);
    const QByteArray expected = fromBase64(parts[5]);
    // Costs no hash of ours has are refused rather than computed: a stored
    // hash must not make the server take gigabytes.
    if (!memOk || !opsOk || memKiB < 8 || memKiB > 4 * 1024 * 1024 || ops < 1 || ops > 100 ||
        salt.size() < 8 || expected.size() != kHashBytes)
        return false;
    QByteArray hash;
    return computeHash(password, salt, ops, memKiB, &hash) &&
           sodium_memcmp(hash.constData(), expected.constData(), size_t(kHashBytes)) == 0;
}

void releaseHashMemory() {
    t_memory.release();
}

} // namespace quillora::server
