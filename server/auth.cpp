#include "auth.h"

#include "password_hash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora::server {

namespace {
constexpr auto kB64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

std::optional<qint64> integerMember(const QJsonObject& o, const char* name) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9007199254740991.0)
        return std::nullopt;
    return qint64(d);
}
} // namespace

bool initCrypto() {
    return sodium_init() >= 0;
}

QByteArray hashPassword(const QByteArray& password, PasswordCost cost) {
    return argon2idHash(password, cost);
}

bool verifyPassword(const QByteArray& storedHash, const QByteArray& password) {
    if (storedHash.isEmpty())
        return false;
    return argon2idVerify(storedHash, password);
}

QByteArray randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    randombytes_buf(out.data(), size_t(count));
    return out;
}

QByteArray TokenSigner::mac(const QByteArray& signingInput) const {
    QByteArray out(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state,
                                reinterpret_cast<const unsigned char*>(m_secret.constData()),
                                size_t(m_secret.size()));
    crypto_auth_hmacsha256_update(&state,
                                  reinterpret_cast<const unsigned char*>(signingInput.constData()),
                                  size_t(signingInput.size()));
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray TokenSigner::sign(qint64 userId, qint64 issuedAt, qint64 expiresAt) const {
    static const QByteArray header = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(kB64);
    // The database id is hexadecimal (see the schema), so it needs no escaping.
    const QByteArray payload =
        QByteArray("{\"id\":" + QByteArray::number(userId) + ",\"db\":\"" +
                   m_databaseId.toLatin1() + "\",\"iat\":" + QByteArray::number(issuedAt) +
                   ",\"exp\":" + QByteArray::number(expiresAt) + "}")
            .toBase64(kB64);
    const QByteArray input = header + '.' + payload;
    return input + '.' + mac(input).toBase64(kB64);
}

std::optional<qint64> TokenSigner::verify(const QByteArray& token, qint64 now) const {
    if (token.size() > 4096)
        return std::nullopt;
    const qsizetype d1 = token.indexOf('.');
    const qsizetype d2 = d1 < 0 ? -1 : token.indexOf('.', d1 + 1);
    if (d1 <= 0 || d2 < 0 || token.indexOf('.', d2 + 1) >= 0)
        return std::nullopt;
    const auto headerJson = QByteArray::fromBase64Encoding(
        token.left(d1), kB64 | QByteArray::AbortOnBase64DecodingErrors);
    if (!headerJson)
        return std::nullopt;
    const QJsonObject header = QJsonDocument::fromJson(*headerJson).object();
    // Only HS256: "none" and every other algorithm are refused outright.
    if (header.value(QLatin1String("alg")).toString() != QLatin1String("HS256"))
        return std::nullopt;
    // The signature exactly as sign() spells it: base64 leaves spare bits in its last
    // character, and a token whose spelling differs is not one that was issued.
    const QByteArray signature = token.mid(d2 + 1);
    const QByteArray expected = mac(token.left(d2)).toBase64(kB64);
    if (signature.size() != expected.size() ||
        sodium_memcmp(expected.constData(), signature.constData(), size_t(expected.size())) != 0)
        return std::nullopt;
    const auto payloadJson = QByteArray::fromBase64Encoding(
        token.mid(d1 + 1, d2 - d1 - 1), kB64 | QByteArray::AbortOnBase64DecodingErrors);
    if (!payloadJson)
        return std::nullopt;
    const QJsonObject payload = QJsonDocument::fromJson(*payloadJson).object();
    const auto id = integerMember(payload, "id");
    const auto exp = integerMember(payload, "exp");
    if (!id || *id <= 0 || !exp || *exp <= now)
        return std::nullopt;
    if (payload.value(QLatin1String("db")).toString() != m_databaseId || m_databaseId.isEmpty())
        return std::nullopt;
    return id;
}

std::optional<QByteArray> loadOrCreateSecret(const QString& path, QString* error) {
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error =
                QStringLiteral("cannot read the token secret %1: %2").arg(path, file.errorString());
            return std::nullopt;
        }
        // Anyone who reads the secret can sign a token for any account.
        struct stat st {};
        if (::fstat(file.handle(), &st) == 0 && (st.st_mode & 077) != 0)
            qWarning("the token secret %s has mode %04o: other users may read it; make it 0600 "
                     "(chmod 600 %s)",
                     qPrintable(path), unsigned(st.st_mode & 07777), qPrintable(path));
        const QByteArray secret = QByteArray::fromBase64(file.readAll().trimmed());
        if (secret.size() < 32) {
            *error = QStringLiteral("the token secret %1 is shorter than 32 bytes").arg(path);
            return std::nullopt;
        }
        return secret;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray secret = randomBytes(32);
    const QByteArray text = secret.toBase64() + '\n';
    const QByteArray native = QFile::encodeName(path);
    // Created with mode 0600 from the start, never readable by others.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return loadOrCreateSecret(path, error);
        *error = QStringLiteral("cannot create the token secret %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    const bool ok =
        ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(native.constData());
        *error = QStringLiteral("cannot write the token secret %1").arg(path);
        return std::nullopt;
    }
    return secret;
}

} // namespace quillora::server
