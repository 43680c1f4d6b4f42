#pragma once

#include "services/credentials.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class SecretStore;
class ServerSetting;

// Result of saveSession: ok, or a text describing what could not be stored.
struct StoreResult {
    bool ok = true;
    QString error;
};

// The login state kept between screens and runs: the login token and the e-mail address of
// the last login. The token lives in the OS keyring (key "token", through SecretStore); the
// e-mail address in QSettings (organisation and application "Quillora") under
// "useremailflutter". The token never reaches a file, a debug line or a message.
//
// A token belongs to the server it was obtained from. Once the store follows the server setting
// (followServer), the keyring's token is recorded with its server (key "tokenserver" beside the
// e-mail address) and counts only while that server is in use; elsewhere the store reads as
// "no token". A login on an address given for one run only (`--server`) lives in memory for
// that run, so the saved server's token in the keyring stays as it was.
//
// One instance per application. The session operations are asynchronous: the callback always
// runs later on the GUI thread (never inside the call), and is dropped when `context` has been
// destroyed by then (pass the screen state). A value written is visible to every later read
// at once (the store keeps both values cached).
//
// As the Credentials of the backend requests the store answers at once: the keyring is read
// once per run, and from then on token() and userId() give the login for the server in use
// without a round trip through the event loop.
class SessionStore : public QObject, public Credentials {
    Q_OBJECT

public:
    // Uses the OS keyring under the given service name ("Quillora" in the product).
    explicit SessionStore(const QString& keyringService = QStringLiteral("Quillora"),
                          QObject* parent = nullptr);
    // Uses the given secret store (not owned; it must outlive this store). For tests.
    explicit SessionStore(SecretStore* secrets, QObject* parent = nullptr);
    ~SessionStore() override;

    // The stored token, or "" when none is stored. Never fails.
    void getToken(QObject* context, std::function<void(QString)> done);
    // The claim "id" of the stored token (see userIdFromToken); fails when no token is stored.
    void getUserId(QObject* context, std::function<void(UserIdResult)> done);
    // Writes the token, waits until the keyring confirms it, then writes the e-mail address
    // exactly as given. Fails only when the e-mail address cannot be written (the token
    // then stays written).
    void saveSession(const QString& token, const QString& email, QObject* context,
                     std::function<void(StoreResult)> done);
    // The stored e-mail address, or "No email found".
    void loadUserEmail(QObject* context, std::function<void(QString)> done);
    // True when any value is stored as the token, the empty string included.
    void hasToken(QObject* context, std::function<void(bool)> done);
    // Removes the token; the e-mail address stays.
    void removeToken(QObject* context, std::function<void()> done);

    // Credentials: the login for the server in use, as getToken and getUserId give it.
    void whenReady(QObject* context, std::function<void()> next) override;
    QString token() const override;
    UserIdResult userId() const override;
    // Emits loginExpired.
    void reportExpiredLogin(const LoginExpiry& expiry) override;

    SecretStore* secretStore() const { return m_secrets; }

    // Ties the token to the server in use (see above). `server` must outlive this store.
    // Without it (tests of the store alone) every stored token counts.
    void followServer(const ServerSetting* server);

signals:
    // The keyring could not be used: the token is kept in memory for this run only.
    // Emitted at most once; the message is meant for the user (a snack bar).
    void keyringUnavailable(const QString& message);
    // The backend refused the login on a request that takes a 401 as its end.
    void loginExpired(const LoginExpiry& expiry);

private:
    // The keyring's token, read once and cached.
    void withToken(std::function<void(std::optional<QString>)> next);
    // The token for the server in use: the keyring's, the one of this run, or none.
    void withCurrentToken(std::function<void(std::optional<QString>)> next);
    std::optional<QString> currentToken(const std::optional<QString>& stored) const;
    static UserIdResult userIdOf(const std::optional<QString>& token);
    // True while an address given for this run only is in use.
    bool onServerForThisRun() const;
    template <typename F> void later(QObject* context, F f);

    SecretStore* m_secrets;
    // The token as last read or written: unset until the keyring has been read once;
    // then nullopt inside for "none stored".
    bool m_tokenKnown = false;
    std::optional<QString> m_token;
    // The server m_token was obtained from; empty for unknown (it then counts nowhere).
    QString m_tokenServer;
    quint64 m_tokenGeneration = 0;
    bool m_readingToken = false;
    QList<std::function<void(std::optional<QString>)>> m_tokenWaiters;
    std::optional<std::optional<QString>> m_email;
    const ServerSetting* m_server = nullptr;
    // The login made on an address given for this run only, and that address.
    std::optional<QString> m_runToken;
    QString m_runServer;
};
