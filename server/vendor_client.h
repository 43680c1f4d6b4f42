// Forwards a chat to a vendor's OpenAI-compatible chat-completions API.
#pragma once

#include "config.h"
#include "models.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <functional>

class QNetworkAccessManager;

namespace quillora::server {

struct VendorResult {
    int status = 200; // 200, 502 or 504
    QString response;
    std::optional<ChatUsage> usage;
    QString error;
};

class VendorClient : public QObject {
    Q_OBJECT
public:
    VendorClient(int inactivityTimeoutMs, QObject* parent);
    void chat(const VendorSettings& vendor, const QString& model,
              const QList<ChatMessage>& messages, std::function<void(VendorResult)> done);

private:
    QNetworkAccessManager* nextManager();
    int m_timeoutMs;
    QList<QNetworkAccessManager*> m_managers;
    int m_next = 0;
};

// Parses a chat-completions answer; on failure returns an error text.
VendorResult parseVendorReply(const QString& vendor, const QByteArray& body);

} // namespace quillora::server
