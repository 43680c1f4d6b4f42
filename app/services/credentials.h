#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

// Result of reading the user id: ok and id, or the text of the failure ("No login token is
// stored", "Invalid token", "Invalid payload", or a text naming the missing / mistyped claim
// id).
struct UserIdResult {
    bool ok = false;
    qint64 id = 0;
    QString error;
};

// Decodes the claim "id" from a JSON Web Token without checking its signature:
// three "."-separated parts, the second decoded as base64 (URL-safe or standard alphabet,
// padding optional), as UTF-8, then as a JSON object whose member "id" must be an integer.
UserIdResult userIdFromToken(const QString& token);

// What the user is told when the backend refuses the login on a request that takes a 401 as the
// end of the login: unless the screen has left the navigator's stack by then, the message
// "登录过期，请重新登录" for 4 seconds, then the login screen in place of the current one.
struct LoginExpiry {
    // The screen item the request was made for.
    QPointer<QObject> screen;
    bool redBackground = false;
    // Whether the screen must still be on the stack when the message closes.
    bool requireShownAtEnd = false;
};

// The login that BackendApi sends its requests with. A request only says whether it is sent
// with the login; the credentials give the token for x-auth-token and the user id for the
// paths and bodies that name the user, and hear when the backend has refused the login.
class Credentials {
public:
    virtual ~Credentials() = default;

    // Runs `next` once the login can be read: inside this call when it can already, so that
    // requests started by a press go on the wire in the same event-loop turn; otherwise once it
    // has been loaded, and not at all when `context` (when given) has been destroyed by then.
    virtual void whenReady(QObject* context, std::function<void()> next) = 0;
    // Once ready: the token as sent in x-auth-token ("" when none is stored).
    virtual QString token() const = 0;
    // Once ready: the claim "id" of the token (see userIdFromToken); fails when none is stored.
    virtual UserIdResult userId() const = 0;
    // The backend refused the login on a request sent with this expiry.
    virtual void reportExpiredLogin(const LoginExpiry& expiry) = 0;
};

// A login obtained in this process and kept for its run only (the command-line exporter).
// The backend refusing it changes nothing here: the caller sees the failure.
class TokenCredentials : public Credentials {
public:
    explicit TokenCredentials(QString token = {})
        : m_token(std::move(token)) {}
    void setToken(const QString& token) { m_token = token; }

    void whenReady(QObject* context, std::function<void()> next) override;
    QString token() const override { return m_token; }
    UserIdResult userId() const override { return userIdFromToken(m_token); }
    void reportExpiredLogin(const LoginExpiry&) override {}

private:
    QString m_token;
};
