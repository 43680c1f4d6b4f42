// The limits on the account endpoints turned into answers: registrations
// per client address, and failed logins, which are refused or slowed down
// (see LoginLimiter).
#pragma once

#include "http_message.h"
#include "http_responder.h"

#include <QString>
#include <memory>
#include <optional>

class QObject;

namespace quillora::server {

struct ServerContext;
class SharedCounts;
class Storage;

// The counts of the limits below as every server on the same PostgreSQL
// database shares them; null on SQLite, where the process counts alone.
std::shared_ptr<SharedCounts> sharedCounts(Storage& storage);

// The client's address as the limits count it: the last X-Forwarded-For
// entry when the proxy in front is trusted, the peer otherwise.
QString clientAddress(const HttpRequest& request, bool trustForwarded);

// 429 when this address has registered too often within the window.
std::optional<HttpResponse> registrationRefusal(const ServerContext& context, SharedCounts* shared,
                                                const QString& address);

// What the limits make of a login attempt before its password is checked.
struct LoginAdmission {
    std::optional<HttpResponse> refusal; // 429: too many failed attempts
    int delayMs = 0;                     // the answer, right or wrong, is held back this long
};
LoginAdmission admitLogin(const ServerContext& context, SharedCounts* shared,
                          const QString& emailKey, const QString& address);

// Sends a login's answer after delayMs (at once when 0) without holding
// the worker; not at all once owner is gone.
void sendLoginAnswer(QObject* owner, std::shared_ptr<HttpResponder> responder,
                     HttpResponse response, int delayMs);

} // namespace quillora::server
