#include "vendor_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <cmath>

namespace quillora::server {

namespace {
// Managers are few per worker so that parallel requests to one vendor are
// not held back by the per-manager connection limit.
constexpr int kManagers = 4;
constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

QString redact(QString text, const QString& key) {
    if (!key.isEmpty())
        text.replace(key, QStringLiteral("[redacted]"));
    if (text.size() > 300)
        text = text.left(300) + QStringLiteral("…");
    return text;
}

std::optional<qint64> nonNegativeInteger(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < 0 || std::floor(d) != d || d > 9007199254740991.0)
        return std::nullopt;
    return qint64(d);
}
} // namespace

VendorResult parseVendorReply(const QString& vendor, const QByteArray& body) {
    VendorResult r;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    const QJsonValue content = doc.object()
                                   .value(QLatin1String("choices"))
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QLatin1String("message"))
                                   .toObject()
                                   .value(QLatin1String("content"));
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() || !content.isString()) {
        r.status = 502;
        r.error = QStringLiteral("malformed reply from %1: no answer text in it").arg(vendor);
        return r;
    }
    r.response = content.toString();
    const QJsonObject usage = doc.object().value(QLatin1String("usage")).toObject();
    const auto p = nonNegativeInteger(usage.value(QLatin1String("prompt_tokens")));
    const auto c = nonNegativeInteger(usage.value(QLatin1String("completion_tokens")));
    const auto t = nonNegativeInteger(usage.value(QLatin1String("total_tokens")));
    if (p && c)
        r.usage = ChatUsage{*p, *c, t ? *t : *p + *c};
    return r;
}

VendorClient::VendorClient(int inactivityTimeoutMs, QObject* parent)
    : QObject(parent)
    , m_timeoutMs(inactivityTimeoutMs) {
    for (int i = 0; i < kManagers; ++i) {
        auto* m = new QNetworkAccessManager(this);
        m->setAutoDeleteReplies(false);
        m_managers.append(m);
    }
}

QNetworkAccessManager* VendorClient::nextManager() {
    return m_managers[m_next++ % kManagers];
}

void VendorClient::chat(const VendorSettings& vendor, const QString& model,
                        const QList<ChatMessage>& messages,
                        std::function<void(VendorResult)> done) {
    QJsonArray list;
    for (const ChatMessage& m : upstreamMessages(messages))
        list.append(
            QJsonObject{{QStringLiteral("role"), m.role}, {QStringLiteral("content"), m.content}});
    const QJsonObject body{{QStringLiteral("model"), model},
                           {QStringLiteral("messages"), list},
                           {QStringLiteral("stream"), false}};
    QNetworkRequest request{QUrl(vendor.baseUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + vendor.apiKey.toUtf8());
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply =
        nextManager()->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));

    // Inactivity time-out: restarted whenever bytes move in either direction.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    auto timedOut = std::make_shared<bool>(false);
    connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    auto restart = [timer] { timer->start(); };
    timer->start(m_timeoutMs);
    connect(reply, &QNetworkReply::uploadProgress, timer, restart);
    connect(reply, &QNetworkReply::downloadProgress, timer,
            [reply, restart](qint64 received, qint64) {
                if (received > kMaxReplyBytes)
                    reply->abort();
                restart();
            });
    connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
    const QString name = vendor.name;
    const QString key = vendor.apiKey;
    const int timeoutMs = m_timeoutMs;
    connect(reply, &QNetworkReply::finished, this, [=] {
        reply->deleteLater();
        timer->stop();
        VendorResult r;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*timedOut) {
            r.status = 504;
            r.error =
                QStringLiteral("%1 did not answer within %2 s").arg(name).arg(timeoutMs / 1000.0);
        } else if (status == 0) {
            r.status = 502;
            r.error =
                redact(QStringLiteral("cannot reach %1: %2").arg(name, reply->errorString()), key);
        } else if (status < 200 || status > 299) {
            r.status = 502;
            r.error = QStringLiteral("%1 answered HTTP %2").arg(name).arg(status);
            const QJsonObject err = QJsonDocument::fromJson(reply->readAll().left(65536)).object();
            QJsonValue message = err.value(QLatin1String("error"));
            if (message.isObject())
                message = message.toObject().value(QLatin1String("message"));
            if (message.isString() && !message.toString().isEmpty())
                r.error += QStringLiteral(": ") + redact(message.toString(), key);
        } else {
            r = parseVendorReply(name, reply->readAll());
            r.error = redact(r.error, key);
        }
        done(std::move(r));
    });
}

} // namespace quillora::server
