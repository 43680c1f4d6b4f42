#include "api.h"

#include "api_json.h"

#include <QDateTime>
#include <algorithm>

namespace quillora::server {

Api::Api(std::shared_ptr<const ServerContext> context, QString connectionName, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_storage(std::make_unique<Storage>(m_context->config.database, std::move(connectionName)))
    , m_vendors(new VendorClient(VendorClientOptions{m_context->config.vendorTimeoutMs,
                                                     m_context->vendorGate,
                                                     m_context->config.retryAfterUnitMs,
                                                     m_context->config.vendorMaxAnswerMs},
                                 this)) {
    m_storage->setSearchCache(m_context->searchCache);
    m_storage->setReconnectBackoff(std::min(100, m_context->config.databaseRetryMs),
                                   m_context->config.databaseRetryMs);
    // A database that cannot be reached now is tried again by the first
    // request that needs it.
    QString problem;
    if (!m_storage->open(&problem))
        database_health::noteFailure(StorageError::Kind::Unavailable, problem);
}

Api::~Api() {
    // Streams and vendor requests still under way store their answers as
    // they end, through the context: they go before the members do.
    while (!children().isEmpty())
        delete children().first();
}

std::optional<qint64> Api::authenticate(const HttpRequest& request) {
    const QByteArray token = request.header("x-auth-token");
    if (token.isEmpty())
        return std::nullopt;
    const auto userId = m_context->signer.verify(token, QDateTime::currentSecsSinceEpoch());
    // A signed token of a deleted account is worth nothing.
    if (!userId || !m_storage->userExists(*userId))
        return std::nullopt;
    return userId;
}

Api::Admission Api::admit(const HttpRequest& request) {
    Admission out;
    std::optional<RouteMatch> match = matchRoute(request.rawPath);
    if (!match) {
        out.refusal = errorResponse(404, QStringLiteral("no such endpoint"));
        return out;
    }
    const Route* route = match->row(request.method);
    // The rows that decide: the method's, or without one all of the path's
    // (a body too large for every one of them, a token any of them needs).
    const QList<const Route*> deciding = route ? QList<const Route*>{route} : match->rows;
    const bool needsUser = std::any_of(deciding.cbegin(), deciding.cend(),
                                       [](const Route* r) { return r->access == Access::User; });
    qint64 maxBody = 0; // 0: no limit but the server's own
    for (const Route* r : deciding) {
        if (r->maxBodyBytes == 0) {
            maxBody = 0;
            break;
        }
        maxBody = std::max(maxBody, r->maxBodyBytes);
    }
    if (maxBody > 0 && request.header("content-length").toLongLong() > maxBody) {
        out.refusal = errorResponse(413, QStringLiteral("request body too large"));
        return out;
    }
    if (needsUser) {
        const auto user = authenticate(request);
        if (!user) {
            const QString text = request.header("x-auth-token").isEmpty()
                                     ? QStringLiteral("missing login token")
                                     : QStringLiteral("invalid or expired login token");
            const ErrorForm form = (route ? route : match->rows.first())->errors;
            out.refusal =
                form == ErrorForm::Chat ? chatErrorResponse(401, text) : errorResponse(401, text);
            return out;
        }
        out.userId = *user;
    }
    if (!route) {
        const QByteArray allow = match->allowedMethods();
        HttpResponse r = errorResponse(
            405, QStringLiteral("method not allowed; use %1").arg(QLatin1String(allow)));
        r.headers.append(qMakePair(QByteArray("Allow"), allow));
        out.refusal = std::move(r);
        return out;
    }
    out.route = route;
    out.captures = match->captures(*route);
    return out;
}

std::optional<HttpResponse> Api::checkHead(const HttpRequest& head) {
    std::optional<HttpResponse> refusal;
    const HttpResponse failure = guarded(head, [&] {
        refusal = admit(head).refusal;
        return HttpResponse{};
    });
    if (failure.status != 200)
        return failure;
    return refusal;
}

void Api::handle(HttpRequest&& request, HttpResponder&& responder) {
    HttpResponse response = guarded(request, [&] {
        Admission admission = admit(request);
        if (admission.refusal)
            return *admission.refusal;
        Call call{.context = *m_context,
                  .storage = *m_storage,
                  .vendors = *m_vendors,
                  .owner = this,
                  .request = request,
                  .responder = responder,
                  .path = admission.captures,
                  .userId = admission.userId};
        return admission.route->handler(call);
    });
    // A handler that took the responder answers through it.
    if (responder.isValid())
        responder.send(std::move(response));
}

} // namespace quillora::server
