/*
 * Holds the login in memory, backed by the keyring for the token and QSettings for the e-mail
 * address and the token's server. Token reads go through withToken, which shares one keyring read
 * among the callers waiting for it, and then through currentToken, which decides whether the token
 * counts for the address in use. Saving and removing update the memory first and the keyring
 * afterwards, with the recorded server blanked in between. While an address for this run only is
 * in use, both leave the keyring and the settings untouched.
 */
#include "services/session_store.h"

#include "services/debug_log.h"
#include "services/secret_store.h"
#include "services/server_address.h"

#include <QSettings>

namespace {

const QString tokenKey = QStringLiteral("token");
const QString emailKey = QStringLiteral("useremailflutter");
// The server the keyring's token was obtained from. Missing: a token stored before servers were
// recorded, when the compiled-in address was the only one. Empty: none (while a token is being
// written or after it was removed), so that a token never counts for a server by accident.
const QString tokenServerKey = QStringLiteral("tokenserver");
const QString organisation = QStringLiteral("Quillora");
const QString application = QStringLiteral("Quillora");

} // namespace

SessionStore::SessionStore(const QString& keyringService, QObject* parent)
    : SessionStore(new SecretStore(keyringService), parent) {
    // This constructor created the secret store, so it takes ownership here; a store passed in by
    // the caller is not reparented.
    m_secrets->setParent(this);
}

SessionStore::SessionStore(SecretStore* secrets, QObject* parent)
    : QObject(parent)
    , m_secrets(secrets) {
    connect(m_secrets, &SecretStore::keyringUnavailable, this, &SessionStore::keyringUnavailable);
}

SessionStore::~SessionStore() = default;

void SessionStore::followServer(const ServerSetting* server) {
    // Call this before the first token read: a token without a recorded server is given the
    // compiled-in address only if the setting is known by then.
    m_server = server;
}

bool SessionStore::onServerForThisRun() const {
    // False when the run's address equals the saved one; such a login is then kept in the keyring
    // like an ordinary one.
    return m_server && m_server->address() != m_server->savedAddress();
}

// The address is asked for on each call, so a change of server takes effect at once. With a token
// from server A and server B in use the result is nullopt, and the token counts again after
// switching back to A.
std::optional<QString> SessionStore::currentToken(const std::optional<QString>& stored) const {
    if (!m_server)
        return stored;
    const QString inUse = m_server->address();
    if (onServerForThisRun())
        return m_runServer == inUse ? m_runToken : std::nullopt;
    return m_tokenServer == inUse ? stored : std::nullopt;
}

void SessionStore::withCurrentToken(std::function<void(std::optional<QString>)> next) {
    withToken([this, next = std::move(next)](std::optional<QString> stored) {
        next(currentToken(stored));
    });
}

template <typename F> void SessionStore::later(QObject* context, F f) {
    // Queued on the context: Qt drops the call when the context is gone by then.
    QMetaObject::invokeMethod(context ? context : this, std::move(f), Qt::QueuedConnection);
}

void SessionStore::withToken(std::function<void(std::optional<QString>)> next) {
    // Once the token is known, next runs inside this call; callers that promise a later callback
    // must queue it themselves.
    if (m_tokenKnown)
        return next(m_token);
    m_tokenWaiters.append(std::move(next));
    // A read is already under way and will serve this waiter too.
    if (m_readingToken)
        return;
    m_readingToken = true;
    m_secrets->read(
        tokenKey, [this, self = QPointer<SessionStore>(this)](SecretStore::ReadResult result) {
            if (!self)
                return;
            m_readingToken = false;
            if (!m_tokenKnown) { // a write or removal since the read started wins
                m_tokenKnown = true;
                m_token = result.found ? std::optional<QString>(result.value) : std::nullopt;
                const QSettings settings(QSettings::UserScope, organisation, application);
                const QVariant server = settings.value(tokenServerKey);
                // isValid separates a missing key from one stored as empty text: only the missing
                // key falls back to the compiled-in address.
                m_tokenServer = server.isValid()      ? server.toString()
                                : m_server != nullptr ? m_server->compiledInAddress()
                                                      : QString();
            }
            // The list is emptied before the waiters run, so the loop is unaffected if one of them
            // calls back into the store. They receive m_token, which may be newer than the
            // keyring's answer.
            const auto waiters = std::exchange(m_tokenWaiters, {});
            for (const auto& waiter : waiters)
                waiter(m_token);
        });
}

void SessionStore::getToken(QObject* context, std::function<void(QString)> done) {
    QPointer<QObject> guard(context);
    // Remembers whether a context was given at all. A destroyed context also turns the guard null,
    // and later() would then queue on the store and still run the callback.
    const bool guarded = context != nullptr;
    withCurrentToken([this, guard, guarded, done = std::move(done)](std::optional<QString> token) {
        if (guarded && !guard)
            return;
        // No token and an empty token both arrive as ""; hasToken tells them apart.
        later(guard, [done, value = token.value_or(QString())] { done(value); });
    });
}

UserIdResult SessionStore::userIdOf(const std::optional<QString>& token) {
    if (!token)
        return {false, 0, QStringLiteral("No login token is stored")};
    return userIdFromToken(*token);
}

void SessionStore::getUserId(QObject* context, std::function<void(UserIdResult)> done) {
    QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    withCurrentToken([this, guard, guarded, done = std::move(done)](std::optional<QString> token) {
        if (guarded && !guard)
            return;
        later(guard, [done, result = userIdOf(token)] { done(result); });
    });
}

void SessionStore::whenReady(QObject* context, std::function<void()> next) {
    // Unlike the getters, this runs next inside the call when the token is already known.
    if (m_tokenKnown)
        return next();
    QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    withToken([guard, guarded, next = std::move(next)](const std::optional<QString>&) {
        if (!guarded || guard)
            next();
    });
}

QString SessionStore::token() const {
    // Gives "" until the keyring has been read, except that a login made on this run's address is
    // available without that read.
    return currentToken(m_tokenKnown ? m_token : std::nullopt).value_or(QString());
}

UserIdResult SessionStore::userId() const {
    return userIdOf(currentToken(m_tokenKnown ? m_token : std::nullopt));
}

void SessionStore::reportExpiredLogin(const LoginExpiry& expiry) {
    emit loginExpired(expiry);
}

void SessionStore::hasToken(QObject* context, std::function<void(bool)> done) {
    QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    withCurrentToken([this, guard, guarded, done = std::move(done)](std::optional<QString> token) {
        if (guarded && !guard)
            return;
        later(guard, [done, has = token.has_value()] { done(has); });
    });
}

void SessionStore::saveSession(const QString& token, const QString& email, QObject* context,
                               std::function<void(StoreResult)> done) {
    QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    if (onServerForThisRun()) {
        // Kept for this run only: the keyring and the settings file stay the saved server's.
        m_runToken = token;
        m_runServer = m_server->address();
        m_email = std::optional<QString>(email);
        later(guard, [done = std::move(done)] { done(StoreResult{}); });
        return;
    }
    // Taken now because the address in use may change before the keyring confirms the write.
    const QString server = m_server ? m_server->address() : QString();
    // Set before the write starts, so that reads see the new token at once and a keyring read
    // still pending cannot overwrite it.
    m_tokenKnown = true;
    m_token = token;
    m_tokenServer = server;
    // Until the new token is stored, whatever the keyring holds belongs to no server.
    QSettings(QSettings::UserScope, organisation, application).setValue(tokenServerKey, QString());
    m_secrets->write(
        tokenKey, token,
        [this, self = QPointer<SessionStore>(this), server, email, guard, guarded,
         done = std::move(done)] {
            if (!self)
                return;
            // The token is stored; only now its server and the e-mail address.
            QSettings settings(QSettings::UserScope, organisation, application);
            settings.setValue(tokenServerKey, server);
            settings.setValue(emailKey, email);
            // Forces the write to disk, so that status() below reports its outcome.
            settings.sync();
            StoreResult result;
            if (settings.status() != QSettings::NoError) {
                result = {false, QStringLiteral("The e-mail address could not be saved in %1")
                                     .arg(settings.fileName())};
                debugLine(QStringLiteral("--@--saving the e-mail address failed: ") + result.error);
            } else {
                m_email = std::optional<QString>(email);
            }
            // Checked only after the settings are written: closing the screen drops the callback,
            // not the save.
            if (guarded && !guard)
                return;
            later(guard, [done, result] { done(result); });
        });
}

void SessionStore::loadUserEmail(QObject* context, std::function<void(QString)> done) {
    // The outer optional means "already looked up", the inner one "an address exists", so a
    // missing entry is cached too and the settings are read once.
    if (!m_email) {
        const QSettings settings(QSettings::UserScope, organisation, application);
        const QVariant value = settings.value(emailKey);
        m_email = value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
    }
    later(context, [done = std::move(done),
                    email = m_email->value_or(QStringLiteral("No email found"))] { done(email); });
}

void SessionStore::removeToken(QObject* context, std::function<void()> done) {
    QPointer<QObject> guard(context);
    const bool guarded = context != nullptr;
    if (onServerForThisRun()) {
        // Logging out of this run's server leaves the saved server's token alone.
        m_runToken.reset();
        later(guard, std::move(done));
        return;
    }
    // Marks the token as known to be absent, so that a keyring read still pending cannot bring the
    // removed one back.
    m_tokenKnown = true;
    m_token.reset();
    m_tokenServer.clear();
    // Blanked before the removal starts: if the run ends in between, a token left in the keyring
    // belongs to no server.
    QSettings(QSettings::UserScope, organisation, application).setValue(tokenServerKey, QString());
    m_secrets->remove(tokenKey, [this, self = QPointer<SessionStore>(this), guard, guarded,
                                 done = std::move(done)] {
        if (!self || (guarded && !guard))
            return;
        later(guard, done);
    });
}
