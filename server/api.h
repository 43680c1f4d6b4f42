// The REST endpoints. One Api per worker thread, with that thread's database
// connection and vendor client; the shared context is immutable or
// thread-safe. Which handler serves which request is the route table's
// (api_routes.h); the handlers are in api_handlers.h.
#pragma once

#include "api_routes.h"
#include "http_message.h"
#include "http_responder.h"
#include "server_context.h"
#include "storage.h"
#include "vendor_client.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace quillora::server {

class Api : public QObject {
    Q_OBJECT
public:
    Api(std::shared_ptr<const ServerContext> context, QString connectionName, QObject* parent);
    ~Api() override;
    void handle(HttpRequest&& request, HttpResponder&& responder);
    // Given the head of a request whose body is still to come: the answer
    // when the body is not needed to give it (unknown route, method, token,
    // too large for the endpoint), so that strangers cannot make the
    // server hold bodies it would refuse anyway.
    std::optional<HttpResponse> checkHead(const HttpRequest& head);

private:
    // The route of a request and the token's user where one is needed, or
    // the answer that refuses it.
    struct Admission {
        const Route* route = nullptr;
        PathCaptures captures;
        qint64 userId = 0;
        std::optional<HttpResponse> refusal;
    };
    Admission admit(const HttpRequest& request);
    std::optional<qint64> authenticate(const HttpRequest& request);

    std::shared_ptr<const ServerContext> m_context;
    std::unique_ptr<Storage> m_storage;
    QPointer<VendorClient> m_vendors;
};

} // namespace quillora::server
