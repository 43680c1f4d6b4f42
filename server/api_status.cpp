#include "api_handlers.h"
#include "api_json.h"
#include "models.h"
#include "server_context.h"
#include "storage.h"

#include <QJsonArray>

namespace quillora::server::handlers {

HttpResponse healthz(Call& call) {
    // Real statements: a reachable database that takes writes answers 200;
    // a load balancer probing this stops sending traffic otherwise.
    call.storage.checkHealth();
    return jsonResponse(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
}

HttpResponse vendorsStatus(Call& call) {
    const ServerContext& context = call.context;
    QJsonArray list;
    for (const QString& vendor : context.config.providerOrder) {
        const VendorGate::Status s =
            context.vendorGate ? context.vendorGate->status(vendor) : VendorGate::Status{};
        const VendorSettings& settings = context.config.vendors[vendor];
        list.append(QJsonObject{
            {QStringLiteral("vendor"), vendor},
            {QStringLiteral("name"), vendorDisplayName(vendor)},
            {QStringLiteral("key_set"), !settings.apiKey.isEmpty()},
            {QStringLiteral("kind"), settings.kind == ProviderKind::Anthropic
                                         ? QStringLiteral("anthropic")
                                         : QStringLiteral("openai")},
            {QStringLiteral("running"), s.running},
            {QStringLiteral("queue_length"), s.queued},
            {QStringLiteral("max_concurrent"), settings.maxConcurrent},
            {QStringLiteral("max_per_minute"), settings.maxPerMinute},
            {QStringLiteral("last_error"),
             s.lastError.isEmpty()
                 ? QJsonValue(QJsonValue::Null)
                 : QJsonValue(QJsonObject{{QStringLiteral("message"), s.lastError},
                                          {QStringLiteral("at"), isoUtc(s.lastErrorMs)}})},
        });
    }
    return jsonResponse(200, QJsonObject{{QStringLiteral("vendors"), list}});
}

} // namespace quillora::server::handlers
