#include "api_handlers.h"
#include "api_json.h"
#include "api_validation.h"
#include "auth_throttle.h"
#include "server_context.h"
#include "storage.h"

#include <QDateTime>
#include <QRegularExpression>
#include <atomic>
#include <exception>
#include <map>
#include <memory>

namespace quillora::server::handlers {

namespace {

constexpr qsizetype kMaxEmail = 254;
constexpr qsizetype kMaxPasswordBytes = 1024;

bool plausibleEmail(const QString& email) {
    static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    return shape.match(email).hasMatch();
}

QString emailKey(const QString& email) {
    return email.trimmed().toCaseFolded();
}

// The password threads' own database connections (one per thread and
// database): a registration's row is written on the thread that made its
// hash, so that the workers serving pages never wait for the database's
// write lock or a commit's sync on a stranger's behalf.
Storage& passwordThreadStorage(const ServerContext& context) {
    thread_local std::map<QString, std::unique_ptr<Storage>> connections;
    std::unique_ptr<Storage>& storage = connections[context.config.database];
    if (!storage) {
        static std::atomic<int> serial{0};
        storage = std::make_unique<Storage>(context.config.database,
                                            QStringLiteral("quillora-password-%1").arg(serial++));
        storage->setReconnectBackoff(std::min(100, context.config.databaseRetryMs),
                                     context.config.databaseRetryMs);
        QString problem;
        if (!storage->open(&problem))
            database_health::noteFailure(StorageError::Kind::Unavailable, problem);
    }
    return *storage;
}

HttpResponse busy() {
    return withRetryAfter(
        errorResponse(503, QStringLiteral("the server is busy checking passwords; try again")), 1);
}

} // namespace

HttpResponse registerUser(Call& call) {
    const HttpRequest& request = call.request;
    const ServerContext& context = call.context;
    QString problem;
    const auto body = bodyObject(request, &problem);
    if (!body)
        return errorResponse(400, problem);
    Members m{*body, {}};
    const auto email = m.string("email", kMaxEmail);
    const auto username = m.string("username", kMaxEmail, false);
    const auto password = m.string("password", kMaxPasswordBytes);
    if (!m.ok())
        return errorResponse(400, m.problem);
    const QString trimmed = email->trimmed();
    if (trimmed.isEmpty())
        return errorResponse(400, QStringLiteral("the e-mail address must not be empty"));
    if (!plausibleEmail(trimmed))
        return errorResponse(400, QStringLiteral("the e-mail address is not valid"));
    const QByteArray passwordBytes = password->toUtf8();
    if (passwordBytes.isEmpty())
        return errorResponse(400, QStringLiteral("the password must not be empty"));
    if (passwordBytes.size() > kMaxPasswordBytes)
        return errorResponse(
            400,
            QStringLiteral("the password is too long (at most %1 bytes)").arg(kMaxPasswordBytes));
    const QString address = clientAddress(request, context.config.trustForwardedFor);
    const std::shared_ptr<SharedCounts> shared = sharedCounts(call.storage);
    if (auto refusal = registrationRefusal(context, shared.get(), address))
        return *refusal;
    const QString key = emailKey(trimmed);
    if (call.storage.findUserByEmailKey(key))
        return errorResponse(409, QStringLiteral("this e-mail address is already registered"));
    const QString name = username && !username->trimmed().isEmpty() ? *username : trimmed;

    struct Outcome {
        std::optional<qint64> id;
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    auto pending = std::make_shared<HttpResponder>(std::move(call.responder));
    const PasswordCost cost = context.passwordCost;
    const bool queued = context.passwords->submit(
        call.owner,
        [&context, outcome, passwordBytes, cost, trimmed, key, name] {
            try {
                const QByteArray hash = hashPassword(passwordBytes, cost);
                if (hash.isEmpty())
                    throw std::runtime_error("password hashing failed");
                outcome->id = passwordThreadStorage(context).createUser(
                    trimmed, key, name, hash, QDateTime::currentMSecsSinceEpoch());
            } catch (...) {
                outcome->failure = std::current_exception();
            }
        },
        [request, pending, outcome, trimmed, name] {
            pending->send(guarded(request, [&] {
                if (outcome->failure)
                    std::rethrow_exception(outcome->failure);
                if (!outcome->id)
                    return errorResponse(
                        409, QStringLiteral("this e-mail address is already registered"));
                return jsonResponse(201, QJsonObject{{QStringLiteral("id"), *outcome->id},
                                                     {QStringLiteral("email"), trimmed},
                                                     {QStringLiteral("username"), name}});
            }));
        });
    if (!queued) {
        call.responder = std::move(*pending);
        return busy();
    }
    context.registrations->add(address, shared.get());
    return {};
}

HttpResponse login(Call& call) {
    const ServerContext& context = call.context;
    QString problem;
    const auto body = bodyObject(call.request, &problem);
    if (!body)
        return errorResponse(400, problem);
    Members m{*body, {}};
    const auto email = m.string("email", kMaxEmail);
    const auto password = m.string("password", kMaxPasswordBytes);
    if (!m.ok())
        return errorResponse(400, m.problem);
    const QString key = emailKey(*email);
    const QString address = clientAddress(call.request, context.config.trustForwardedFor);
    const std::shared_ptr<SharedCounts> shared = sharedCounts(call.storage);
    const LoginAdmission admission = admitLogin(context, shared.get(), key, address);
    if (admission.refusal)
        return *admission.refusal;
    const auto user = call.storage.findUserByEmailKey(key);
    // An unknown address costs the same hash check, so that timing does not
    // tell which addresses are registered.
    const QByteArray storedHash = user ? user->passwordHash : context.dummyHash;
    const qint64 userId = user ? user->id : 0;
    auto ok = std::make_shared<bool>(false);
    auto pending = std::make_shared<HttpResponder>(std::move(call.responder));
    QObject* owner = call.owner;
    const bool queued = context.passwords->submit(
        owner,
        [ok, storedHash, passwordBytes = password->toUtf8(), known = bool(user)] {
            *ok = verifyPassword(storedHash, passwordBytes) && known;
        },
        [&context, owner, pending, ok, userId, key, address, shared, delayMs = admission.delayMs] {
            // A count that cannot be written (the database went away just
            // now) does not hold the answer back.
            const auto count = [](const std::function<void()>& record) {
                try {
                    record();
                } catch (const StorageError&) {
                }
            };
            if (!*ok) {
                count([&] { context.limiter->recordFailure(key, address, shared.get()); });
                sendLoginAnswer(
                    owner, pending,
                    errorResponse(401, QStringLiteral("invalid e-mail address or password")),
                    delayMs);
                return;
            }
            count([&] { context.limiter->recordSuccess(address, shared.get()); });
            const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
            const QByteArray token =
                context.signer.sign(userId, now, now + qint64(context.config.tokenDays) * 86400);
            sendLoginAnswer(owner, pending,
                            jsonResponse(200, QJsonObject{{QStringLiteral("token"),
                                                           QString::fromLatin1(token)}}),
                            delayMs);
        });
    if (!queued) {
        call.responder = std::move(*pending);
        return busy();
    }
    return {};
}

} // namespace quillora::server::handlers
