#include "vendor_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QTimer>
#include <curl/curl.h>
#include <curlqt/multi_driver.h>

namespace quillora::server {

namespace {

constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

QString redact(QString text, const QString& key) {
    if (!key.isEmpty())
        text.replace(key, QStringLiteral("[redacted]"));
    if (text.size() > 300)
        text = text.left(300) + QStringLiteral("…");
    return text;
}

} // namespace

struct VendorClient::Call {
    VendorClient* client = nullptr;
    quint64 id = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    QByteArray requestBody;
    QString name;
    QString key;
    VendorCallbacks callbacks;
    QTimer* idle = nullptr; // inactivity in either direction
    char curlError[CURL_ERROR_SIZE] = {};

    // What came back.
    long status = 0;
    bool eventStream = false; // the vendor answers with an event stream
    bool headSeen = false;
    QByteArray body; // a JSON answer or an error body
    CompletionStreamReader reader;
    curl_off_t sent = 0;
    curl_off_t receivedBytes = 0;
    bool tooLarge = false;
    bool stop = false; // end the transfer: the answer is unusable
    bool cancelled = false;

    ~Call() {
        delete idle;
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

VendorClient::VendorClient(int inactivityTimeoutMs, QObject* parent)
    : QObject(parent)
    , m_timeoutMs(inactivityTimeoutMs) {}

VendorClient::~VendorClient() {
    curlqt::MultiDriver* driver = curlqt::MultiDriver::existingForCurrentThread();
    for (auto& [id, call] : m_calls)
        if (driver)
            driver->abort(call->easy);
    m_calls.clear();
}

quint64 VendorClient::chat(const VendorSettings& vendor, const QString& model,
                           const QList<ChatMessage>& messages, bool stream,
                           VendorCallbacks callbacks) {
    const quint64 id = ++m_nextId;
    auto call = std::make_unique<Call>();
    call->client = this;
    call->id = id;
    call->name = vendor.name;
    call->key = vendor.apiKey;
    call->callbacks = std::move(callbacks);

    QJsonArray list;
    for (const ChatMessage& m : upstreamMessages(messages))
        list.append(
            QJsonObject{{QStringLiteral("role"), m.role}, {QStringLiteral("content"), m.content}});
    QJsonObject body{{QStringLiteral("model"), model},
                     {QStringLiteral("messages"), list},
                     {QStringLiteral("stream"), stream}};
    if (stream)
        body.insert(QStringLiteral("stream_options"),
                    QJsonObject{{QStringLiteral("include_usage"), true}});
    call->requestBody = QJsonDocument(body).toJson(QJsonDocument::Compact);

    // Only these headers, plus the transport's own: curl's default Accept and
    // its "Expect: 100-continue" are switched off by naming them empty.
    const QByteArray authorization = "Authorization: Bearer " + vendor.apiKey.toUtf8();
    call->headers = curl_slist_append(call->headers, "Content-Type: application/json");
    call->headers = curl_slist_append(call->headers, authorization.constData());
    call->headers = curl_slist_append(call->headers, stream ? "Accept: text/event-stream"
                                                            : "Accept: application/json");
    call->headers = curl_slist_append(call->headers, "Expect:");

    CURL* easy = curl_easy_init();
    call->easy = easy;
    const QByteArray url = vendor.baseUrl.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, call->headers);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, call->requestBody.constData());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call->requestBody.size()));
    // A request that must never be sent twice gets a connection of its own:
    // curl resends a request only on a reused connection that turned out dead.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_timeoutMs));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &VendorClient::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, call.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &VendorClient::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, call.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, call->curlError);

    // Inactivity time-out: restarted whenever bytes move in either direction.
    call->idle = new QTimer;
    call->idle->setSingleShot(true);
    connect(call->idle, &QTimer::timeout, this, [this, id] { timedOut(id); });
    call->idle->start(m_timeoutMs);

    Call* raw = call.get();
    m_calls.emplace(id, std::move(call));
    if (!curlqt::MultiDriver::forCurrentThread().add(
            easy, [this, id](CURLcode code) { finished(id, int(code)); })) {
        auto node = m_calls.extract(id);
        VendorResult r;
        r.status = 502;
        r.error =
            QStringLiteral("cannot reach %1: the request could not be started").arg(raw->name);
        auto done = std::move(node.mapped()->callbacks.done);
        retire(std::move(node.mapped()));
        // Reported from the event loop, like every other outcome.
        QMetaObject::invokeMethod(
            this, [done = std::move(done), r] { done(r); }, Qt::QueuedConnection);
    }
    return id;
}

void VendorClient::cancel(quint64 id) {
    auto node = m_calls.extract(id);
    if (node.empty())
        return;
    node.mapped()->cancelled = true;
    if (auto* driver = curlqt::MultiDriver::existingForCurrentThread())
        driver->abort(node.mapped()->easy);
    retire(std::move(node.mapped()));
}

void VendorClient::retire(std::unique_ptr<Call> call) {
    // This may run inside one of curl's callbacks for the very handle, which
    // must outlive that callback: it goes once control is back in the loop.
    call->idle->stop();
    QMetaObject::invokeMethod(
        this, [doomed = std::shared_ptr<Call>(std::move(call))] {}, Qt::QueuedConnection);
}

size_t VendorClient::onBody(char* data, size_t size, size_t count, void* userData) {
    auto* call = static_cast<Call*>(userData);
    const size_t n = size * count;
    if (call->cancelled)
        return 0;
    call->client->received(*call, QByteArrayView(data, qsizetype(n)));
    // A cancel from inside the callbacks, or too much data, ends the transfer.
    return call->cancelled || call->tooLarge || call->stop ? 0 : n;
}

int VendorClient::onProgress(void* userData, curl_off_t, curl_off_t dlNow, curl_off_t,
                             curl_off_t ulNow) {
    auto* call = static_cast<Call*>(userData);
    if (call->cancelled)
        return 1;
    if (ulNow != call->sent || dlNow != call->receivedBytes) {
        call->sent = ulNow;
        call->receivedBytes = dlNow;
        call->idle->start();
    }
    return 0;
}

void VendorClient::received(Call& call, QByteArrayView bytes) {
    call.idle->start();
    if (!call.headSeen) {
        call.headSeen = true;
        curl_easy_getinfo(call.easy, CURLINFO_RESPONSE_CODE, &call.status);
        const char* type = nullptr;
        curl_easy_getinfo(call.easy, CURLINFO_CONTENT_TYPE, &type);
        call.eventStream = call.status >= 200 && call.status <= 299 && type &&
                           QByteArray(type).trimmed().toLower().startsWith("text/event-stream");
    }
    if (!call.eventStream) {
        if (call.body.size() + bytes.size() > kMaxReplyBytes)
            call.tooLarge = true;
        else
            call.body.append(bytes);
        return;
    }
    const bool wasStarted = call.reader.started();
    const QString piece = call.reader.feed(bytes);
    const quint64 id = call.id;
    // The callbacks may cancel this very call; stop touching it once they have.
    if (!wasStarted && call.reader.started() && call.callbacks.started) {
        call.callbacks.started();
        if (!m_calls.count(id))
            return;
    }
    if (!piece.isEmpty() && call.callbacks.delta)
        call.callbacks.delta(piece);
    // A broken stream is not read further; the transfer's end reports why.
    if (m_calls.count(id) && call.reader.state() == CompletionStreamReader::State::Failed)
        call.stop = true;
}

void VendorClient::timedOut(quint64 id) {
    auto node = m_calls.extract(id);
    if (node.empty())
        return;
    Call& call = *node.mapped();
    if (auto* driver = curlqt::MultiDriver::existingForCurrentThread())
        driver->abort(call.easy);
    VendorResult r;
    r.status = 504;
    r.error =
        QStringLiteral("%1 did not answer within %2 s").arg(call.name).arg(m_timeoutMs / 1000.0);
    auto done = std::move(call.callbacks.done);
    retire(std::move(node.mapped()));
    done(std::move(r));
}

void VendorClient::finished(quint64 id, int curlCode) {
    auto node = m_calls.extract(id);
    if (node.empty())
        return;
    Call& call = *node.mapped();
    const auto code = CURLcode(curlCode);
    if (!call.headSeen)
        curl_easy_getinfo(call.easy, CURLINFO_RESPONSE_CODE, &call.status);
    VendorResult r;
    if (call.tooLarge) {
        r.status = 502;
        r.error = QStringLiteral("%1 sent a reply larger than %2 MiB")
                      .arg(call.name)
                      .arg(kMaxReplyBytes / (1024 * 1024));
    } else if (call.eventStream) {
        if (code == CURLE_OK)
            call.reader.finish();
        if (call.reader.state() == CompletionStreamReader::State::Finished) {
            r.response = call.reader.text();
            r.usage = call.reader.usage();
        } else {
            r.status = 502;
            r.error =
                redact(QStringLiteral("%1: %2").arg(
                           call.name, call.reader.state() == CompletionStreamReader::State::Failed
                                          ? call.reader.problem()
                                          : QStringLiteral("the answer stream broke off")),
                       call.key);
        }
    } else if (call.status == 0 || (code != CURLE_OK && call.status >= 200 && call.status <= 299)) {
        r.status = 502;
        const QString detail = call.curlError[0] ? QString::fromUtf8(call.curlError)
                                                 : QString::fromUtf8(curl_easy_strerror(code));
        r.error = redact(call.status == 0
                             ? QStringLiteral("cannot reach %1: %2").arg(call.name, detail)
                             : QStringLiteral("%1 broke off its answer: %2").arg(call.name, detail),
                         call.key);
    } else if (call.status < 200 || call.status > 299) {
        r.status = 502;
        r.error = QStringLiteral("%1 answered HTTP %2").arg(call.name).arg(call.status);
        QJsonValue message =
            QJsonDocument::fromJson(call.body.left(65536)).object().value(QLatin1String("error"));
        if (message.isObject())
            message = message.toObject().value(QLatin1String("message"));
        if (message.isString() && !message.toString().isEmpty())
            r.error += QStringLiteral(": ") + redact(message.toString(), call.key);
    } else {
        r = parseVendorReply(call.name, call.body);
        r.error = redact(r.error, call.key);
    }
    auto done = std::move(call.callbacks.done);
    retire(std::move(node.mapped()));
    done(std::move(r));
}

} // namespace quillora::server
