#include "api_handlers.h"
#include "api_json.h"
#include "server_context.h"

#include <QJsonArray>

namespace quillora::server::handlers {

// The catalogue this server serves, in the order a client offers it; a hidden model is
// left out.
HttpResponse listModels(Call& call) {
    QJsonArray list;
    for (const ModelSettings& m : call.context.config.models) {
        if (m.hidden)
            continue;
        list.append(QJsonObject{
            {QStringLiteral("id"), m.id},
            {QStringLiteral("label"), m.label},
            {QStringLiteral("provider"), m.provider},
            {QStringLiteral("endpoint"), m.endpoint()},
            {QStringLiteral("context"), m.context},
            {QStringLiteral("images"), m.images},
        });
    }
    return jsonResponse(200, list);
}

} // namespace quillora::server::handlers
