// The REST endpoints. One Api per worker thread, with that thread's database
// connection and vendor client; the shared context is immutable or
// thread-safe.
#pragma once

#include "auth.h"
#include "client_limits.h"
#include "config.h"
#include "http_message.h"
#include "http_responder.h"
#include "password_pool.h"
#include "search_cache.h"
#include "storage.h"
#include "vendor_client.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <memory>

namespace quillora::server {

struct ServerContext {
    Config config;
    TokenSigner signer;
    std::shared_ptr<LoginLimiter> limiter;
    std::shared_ptr<WindowCounter> registrations; // per client address
    std::shared_ptr<PasswordPool> passwords;
    PasswordCost passwordCost;
    QByteArray dummyHash;                     // verified against for unknown e-mails (equal timing)
    std::shared_ptr<SearchCache> searchCache; // shared by the worker threads; may be null
    std::shared_ptr<VendorGate> vendorGate;   // the vendors' limits, shared by the worker threads
};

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

    enum class Endpoint {
        Healthz,
        Register,
        Login,
        Chat,
        CreateNotebook,
        AddEntry,
        DeleteEntry,
        UpdateEntry,
        EntriesPage,
        Search,
        ListNotebooks,
        DeleteNotebook,
        VendorsStatus,
    };

private:
    // The endpoint of a request and the token's user where one is needed,
    // or the answer that refuses it.
    std::optional<HttpResponse> admit(const HttpRequest& request, const QList<QByteArray>& raw,
                                      Endpoint* endpoint, qint64* userId);
    HttpResponse route(HttpRequest& request, HttpResponder& responder, bool* deferred);
    std::optional<qint64> authenticate(const HttpRequest& request);
    Storage& storage();
    // Runs step, turning storage failures into 503 and any other failure
    // into 500.
    HttpResponse guarded(const HttpRequest& request, const std::function<HttpResponse()>& step);
    // Sends response now, or after delayMs without holding the worker.
    void sendLater(std::shared_ptr<HttpResponder> responder, HttpResponse response, int delayMs);

    HttpResponse healthz();
    HttpResponse registerUser(const HttpRequest& request, HttpResponder& responder, bool* deferred);
    HttpResponse login(const HttpRequest& request, HttpResponder& responder, bool* deferred);
    HttpResponse listNotebooks(qint64 userId, const QByteArray& pathUserId);
    HttpResponse createNotebook(qint64 userId, const HttpRequest& request);
    HttpResponse deleteNotebook(qint64 userId, const QByteArray& notebookId);
    HttpResponse addEntry(qint64 userId, const HttpRequest& request);
    HttpResponse deleteEntry(qint64 userId, const QByteArray& entryId);
    HttpResponse updateEntry(qint64 userId, const QByteArray& entryId, const HttpRequest& request);
    HttpResponse entriesPage(qint64 userId, const QByteArray& notebookId,
                             const HttpRequest& request);
    HttpResponse search(qint64 userId, const QByteArray& pathUserId, const QByteArray& keyword,
                        const HttpRequest& request);
    HttpResponse chat(qint64 userId, const QString& vendor, const HttpRequest& request,
                      HttpResponder& responder, bool* deferred);
    // A vendor's answer as JSON once it is complete, or as events while it is written.
    void forwardVendorAnswer(VendorRequest request, HttpResponder&& responder);
    void streamVendorAnswer(VendorRequest request, HttpResponder&& responder);
    HttpResponse vendorsStatus();

    std::shared_ptr<const ServerContext> m_context;
    std::unique_ptr<Storage> m_storage;
    QPointer<VendorClient> m_vendors;
};

// JSON of the objects the endpoints answer with.
QString isoUtc(qint64 ms);
QJsonObject entryJson(const EntryRecord& e);

} // namespace quillora::server
