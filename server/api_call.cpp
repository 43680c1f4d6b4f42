#include "api_call.h"

#include "api_json.h"
#include "api_routes.h"
#include "storage.h"

namespace quillora::server {

HttpResponse guarded(const HttpRequest& request, const std::function<HttpResponse()>& step) {
    try {
        return step();
    } catch (const StorageError& e) {
        // The cause is logged once per change of the database's condition
        // (see database_health), not once per request.
        if (e.kind() == StorageError::Kind::Failed)
            qWarning("storage failure on %s %s: %s", request.method.constData(),
                     pathForLog(request.rawPath).left(200).constData(), e.what());
        const QString text = e.kind() == StorageError::Kind::Full
                                 ? QStringLiteral("storage is full")
                             : e.kind() == StorageError::Kind::ReadOnly
                                 ? QStringLiteral("the database is read-only")
                                 : QStringLiteral("the database is not available; try again");
        return withRetryAfter(errorResponse(503, text), 1);
    } catch (const std::exception& e) {
        qWarning("failure on %s %s: %s", request.method.constData(),
                 pathForLog(request.rawPath).left(200).constData(), e.what());
        return errorResponse(500, QStringLiteral("internal error"));
    }
}

} // namespace quillora::server
