#include "auth_throttle.h"

#include "api_json.h"
#include "server_context.h"
#include "storage.h"

#include <QTimer>

namespace quillora::server {

namespace {

class StorageCounts final : public SharedCounts {
public:
    explicit StorageCounts(Storage& storage)
        : m_storage(storage) {}
    QList<int> counts(const QStringList& keys, qint64 windowMs) override {
        return m_storage.windowCounts(keys, windowMs);
    }
    void add(const QStringList& keys, qint64 windowMs) override {
        m_storage.addToWindows(keys, windowMs);
    }

private:
    Storage& m_storage;
};

} // namespace

std::shared_ptr<SharedCounts> sharedCounts(Storage& storage) {
    if (!storage.sharesLimits())
        return nullptr;
    return std::make_shared<StorageCounts>(storage);
}

QString clientAddress(const HttpRequest& request, bool trustForwarded) {
    if (trustForwarded) {
        const QByteArray forwarded = request.header("x-forwarded-for");
        if (!forwarded.isEmpty())
            return QString::fromLatin1(forwarded.split(',').last().trimmed());
    }
    return request.peer.toString();
}

std::optional<HttpResponse> registrationRefusal(const ServerContext& context, SharedCounts* shared,
                                                const QString& address) {
    const int perAddress = context.config.registrationsPerAddress;
    if (perAddress <= 0 || context.registrations->count(address, shared) < perAddress)
        return std::nullopt;
    return withRetryAfter(
        errorResponse(429,
                      QStringLiteral("too many registrations from this address; try again later")),
        context.config.registrationWindowSeconds);
}

LoginAdmission admitLogin(const ServerContext& context, SharedCounts* shared,
                          const QString& emailKey, const QString& address) {
    const LoginLimiter::Verdict verdict = context.limiter->check(emailKey, address, shared);
    if (verdict == LoginLimiter::Verdict::Refuse)
        return {withRetryAfter(
                    errorResponse(
                        429, QStringLiteral("too many failed login attempts; try again later")),
                    context.config.loginWindowSeconds),
                0};
    if (verdict == LoginLimiter::Verdict::RefuseSuccesses)
        return {withRetryAfter(errorResponse(429, QStringLiteral("too many logins from this "
                                                                 "address; try again later")),
                               context.config.loginWindowSeconds),
                0};
    // Many failures for this e-mail from everywhere: every attempt, right
    // or wrong, is answered late, which slows guessing down without
    // locking the owner out.
    return {std::nullopt,
            verdict == LoginLimiter::Verdict::Slow ? context.config.loginSlowDelayMs : 0};
}

void sendLoginAnswer(QObject* owner, std::shared_ptr<HttpResponder> responder,
                     HttpResponse response, int delayMs) {
    if (delayMs <= 0) {
        responder->send(std::move(response));
        return;
    }
    QTimer::singleShot(delayMs, owner, [responder, response = std::move(response)]() mutable {
        responder->send(std::move(response));
    });
}

} // namespace quillora::server
