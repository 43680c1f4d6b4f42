// Password hashing (Argon2id), signed login tokens (HS256 JWT) and the
// limiter of failed login attempts.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace quillora::server {

// Must be called once before any other function here.
bool initCrypto();

struct PasswordCost {
    unsigned long long opsLimit = 2; // libsodium "interactive"
    size_t memLimitBytes = 64ull * 1024 * 1024;
};

QByteArray hashPassword(const QByteArray& password, PasswordCost cost);
bool verifyPassword(const QByteArray& storedHash, const QByteArray& password);

QByteArray randomBytes(int count);

class TokenSigner {
public:
    explicit TokenSigner(QByteArray secret)
        : m_secret(std::move(secret)) {}
    QByteArray sign(qint64 userId, qint64 issuedAt, qint64 expiresAt) const;
    // The user id of a valid, unexpired token signed with our secret.
    std::optional<qint64> verify(const QByteArray& token, qint64 now) const;

private:
    QByteArray mac(const QByteArray& signingInput) const;
    QByteArray m_secret;
};

// Reads the signing secret from path, or creates it (32 random bytes,
// base64, mode 0600) when the file does not exist yet.
std::optional<QByteArray> loadOrCreateSecret(const QString& path, QString* error);

// Failed logins per e-mail address and per client address within a sliding
// window. Thread-safe; the clock can be replaced in tests.
class LoginLimiter {
public:
    using Clock = std::function<qint64()>; // milliseconds
    LoginLimiter(int maxPerEmail, int maxPerAddress, qint64 windowMs, Clock clock = {});
    bool blocked(const QString& email, const QString& address);
    void recordFailure(const QString& email, const QString& address);

private:
    struct Bucket {
        int count = 0;
        qint64 windowStart = 0;
    };
    bool over(const QString& key, int max, qint64 now);
    void bump(const QString& key, qint64 now);
    void prune(qint64 now);

    int m_maxPerEmail;
    int m_maxPerAddress;
    qint64 m_windowMs;
    Clock m_clock;
    std::mutex m_mutex;
    QHash<QString, Bucket> m_buckets;
    qint64 m_lastPrune = 0;
};

} // namespace quillora::server
