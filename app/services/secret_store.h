#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

// Secrets at rest in the operating system's keyring through QtKeychain (Secret Service /
// KWallet on Linux, Keychain on macOS, Credential Manager on Windows), under the
// keyring service name given to the constructor (tests use a name of their own).
//
// When the keyring cannot be used (no keyring service reachable, access refused, any error
// other than "no such entry"), the store emits keyringUnavailable() once with a message for
// the user and from then on keeps the secrets of this run in memory only. Secrets are never
// written anywhere in the clear: QtKeychain's insecure plain-text fallback stays off.
//
// All operations are asynchronous; callbacks run on this object's thread, in the order the
// operations were started, and are dropped when the store is destroyed.
class SecretStore : public QObject {
    Q_OBJECT

public:
    struct ReadResult {
        bool found = false;
        QString value;
    };

    explicit SecretStore(QString serviceName, QObject* parent = nullptr);
    ~SecretStore() override;

    QString serviceName() const { return m_serviceName; }
    // False once the keyring failed: secrets live in memory for the rest of the run.
    bool usesKeyring() const { return m_usesKeyring; }

    void read(const QString& key, std::function<void(ReadResult)> done);
    // Completes once the secret is stored (in the keyring, or in memory after a failure).
    void write(const QString& key, const QString& value, std::function<void()> done);
    void remove(const QString& key, std::function<void()> done);

    // The user-facing text of keyringUnavailable().
    static QString unavailableMessage();

signals:
    void keyringUnavailable(const QString& message);

protected:
    // The keyring operations. Tests override them to script a slow or failing keyring.
    enum class Outcome { Ok, NotFound, Failed };
    struct BackendResult {
        Outcome outcome = Outcome::Failed;
        QString value;  // read: the secret
        QString detail; // failure: the keyring's own description (for the debug log)
    };
    using BackendCallback = std::function<void(BackendResult)>;
    virtual void backendRead(const QString& key, BackendCallback done);
    virtual void backendWrite(const QString& key, const QString& value, BackendCallback done);
    virtual void backendRemove(const QString& key, BackendCallback done);

private:
    void fallBackToMemory(const QString& detail);

    QString m_serviceName;
    bool m_usesKeyring = true;
    QHash<QString, QString> m_memory;
};
