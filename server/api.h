// The REST endpoints. One Api per worker thread, with that thread's database
// connection and vendor client; the shared context is immutable or
// thread-safe.
#pragma once

#include "auth.h"
#include "config.h"
#include "http.h"
#include "search_cache.h"
#include "storage.h"
#include "vendor_client.h"

#include <QJsonObject>
#include <QObject>
#include <memory>

namespace quillora::server {

struct ServerContext {
    Config config;
    TokenSigner signer;
    std::shared_ptr<LoginLimiter> limiter;
    PasswordCost passwordCost;
    QByteArray dummyHash;                     // verified against for unknown e-mails (equal timing)
    std::shared_ptr<SearchCache> searchCache; // shared by the worker threads; may be null
};

class Api : public QObject {
    Q_OBJECT
public:
    Api(std::shared_ptr<const ServerContext> context, QString connectionName, QObject* parent);
    ~Api() override;
    void handle(HttpRequest&& request, HttpResponder&& responder);

private:
    HttpResponse route(HttpRequest& request, HttpResponder& responder, bool* deferred);
    std::optional<qint64> authenticate(const HttpRequest& request);
    Storage& storage();

    HttpResponse healthz();
    HttpResponse registerUser(const HttpRequest& request);
    HttpResponse login(const HttpRequest& request);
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
    HttpResponse chat(const QString& vendor, const HttpRequest& request, HttpResponder& responder,
                      bool* deferred);

    std::shared_ptr<const ServerContext> m_context;
    std::unique_ptr<Storage> m_storage;
    bool m_storageOpen = false;
    VendorClient* m_vendors;
};

// JSON of the objects the endpoints answer with.
QString isoUtc(qint64 ms);
QJsonObject entryJson(const EntryRecord& e);

} // namespace quillora::server
