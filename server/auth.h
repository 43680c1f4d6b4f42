// Password hashing (Argon2id) and signed login tokens (HS256 JWT).
#pragma once

#include <QByteArray>
#include <QString>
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

// Tokens name the database they were issued for (claim "db", the id created
// with its schema): a token signed with the same secret is refused on
// another database, or on a database made anew, whose user ids mean other
// people.
class TokenSigner {
public:
    TokenSigner(QByteArray secret, QString databaseId)
        : m_secret(std::move(secret))
        , m_databaseId(std::move(databaseId)) {}
    QByteArray sign(qint64 userId, qint64 issuedAt, qint64 expiresAt) const;
    // The user id of a valid, unexpired token signed with our secret for
    // our database.
    std::optional<qint64> verify(const QByteArray& token, qint64 now) const;

private:
    QByteArray mac(const QByteArray& signingInput) const;
    QByteArray m_secret;
    QString m_databaseId;
};

// Reads the signing secret from path, or creates it (32 random bytes,
// base64, mode 0600) when the file does not exist yet.
std::optional<QByteArray> loadOrCreateSecret(const QString& path, QString* error);

} // namespace quillora::server
