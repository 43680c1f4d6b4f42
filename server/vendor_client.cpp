#include "vendor_client.h"

#include "http.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QTimer>
#include <cstdio>
#include <curl/curl.h>
#include <curlqt/multi_driver.h>

namespace quillora::server {

namespace {

constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;
constexpr int kLongestRetryAfterSeconds = 10;

QString redact(QString text, const QString& key) {
    if (!key.isEmpty())
        text.replace(key, QStringLiteral("[redacted]"));
    if (text.size() > 300)
        text = text.left(300) + QStringLiteral("…");
    return text;
}

void logVendorLine(const VendorRequest& request, int status, double ms, bool retried,
                   const QString& error) {
    if (!requestLoggingEnabled())
        return;
    QString quoted = error;
    for (QChar& c : quoted)
        if (c.unicode() < 0x20 || c == QLatin1Char('"'))
            c = QLatin1Char(' ');
    const QByteArray time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    std::fprintf(stderr, "%s vendor vendor=%s model=%s upstream=%s status=%d ms=%.0f%s%s%s%s\n",
                 time.constData(), qPrintable(request.vendor.name), qPrintable(request.model),
                 qPrintable(request.upstreamModel), status, ms, retried ? " retried=1" : "",
                 error.isEmpty() ? "" : " error=\"", qPrintable(quoted),
                 error.isEmpty() ? "" : "\"");
}

} // namespace

struct VendorClient::Call {
    VendorClient* client = nullptr;
    quint64 id = 0;
    VendorRequest request;
    VendorCallbacks callbacks;
    QByteArray requestBody;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    QTimer* idle = nullptr;  // waiting in the queue, then inactivity in either direction
    QTimer* total = nullptr; // the whole answer, from the first attempt on
    QElapsedTimer started;
    VendorGate::Ticket ticket = 0;
    bool waiting = false;   // in the vendor's queue
    bool holdsSlot = false; // granted by the gate; released at the end
    bool retried = false;   // a 429 was retried already
    char curlError[CURL_ERROR_SIZE] = {};

    // What came back from the current attempt.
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

    void resetAttempt() {
        status = 0;
        eventStream = false;
        headSeen = false;
        body.clear();
        reader = CompletionStreamReader();
        sent = receivedBytes = 0;
        curlError[0] = 0;
    }
    ~Call() {
        delete idle;
        delete total;
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

VendorClient::VendorClient(VendorClientOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {}

VendorClient::~VendorClient() {
    curlqt::MultiDriver* driver = curlqt::MultiDriver::existingForCurrentThread();
    for (auto& [id, call] : m_calls) {
        if (driver && call->easy)
            driver->abort(call->easy);
        if (m_options.gate && call->waiting &&
            !m_options.gate->withdraw(call->request.vendor.name, call->ticket))
            call->holdsSlot = true; // granted, but the grant has not arrived yet
        if (m_options.gate && call->holdsSlot)
            m_options.gate->release(call->request.vendor.name);
    }
    m_calls.clear();
}

quint64 VendorClient::chat(VendorRequest request, VendorCallbacks callbacks) {
    const quint64 id = ++m_nextId;
    auto owned = std::make_unique<Call>();
    Call& call = *owned;
    call.client = this;
    call.id = id;
    call.request = std::move(request);
    call.callbacks = std::move(callbacks);
    call.started.start();
    call.idle = new QTimer;
    call.idle->setSingleShot(true);
    connect(call.idle, &QTimer::timeout, this, [this, id] { timedOut(id); });
    m_calls.emplace(id, std::move(owned));

    // Waiting in the queue counts against the same time-out as a silent vendor.
    call.idle->start(m_options.inactivityTimeoutMs);
    if (m_options.gate) {
        call.waiting = true;
        call.ticket = m_options.gate->acquire(call.request.vendor.name, call.request.userId, this,
                                              [this, id] { granted(id); });
    } else {
        send(call);
    }
    return id;
}

void VendorClient::granted(quint64 id) {
    const auto it = m_calls.find(id);
    if (it == m_calls.end())
        return;
    Call& call = *it->second;
    call.waiting = false;
    call.holdsSlot = true;
    send(call);
}

void VendorClient::send(Call& call) {
    const VendorRequest& r = call.request;
    if (!call.easy) {
        QJsonArray list;
        for (const ChatMessage& m : upstreamMessages(r.messages))
            list.append(QJsonObject{{QStringLiteral("role"), m.role},
                                    {QStringLiteral("content"), m.content}});
        QJsonObject body{{QStringLiteral("model"), r.upstreamModel},
                         {QStringLiteral("messages"), list},
                         {QStringLiteral("stream"), r.stream}};
        if (r.stream)
            body.insert(QStringLiteral("stream_options"),
                        QJsonObject{{QStringLiteral("include_usage"), true}});
        if (r.maxTokens > 0)
            body.insert(QStringLiteral("max_tokens"), r.maxTokens);
        call.requestBody = QJsonDocument(body).toJson(QJsonDocument::Compact);

        // Only these headers, plus the transport's own: curl's default Accept
        // and its "Expect: 100-continue" are switched off by naming them empty.
        const QByteArray authorization = "Authorization: Bearer " + r.vendor.apiKey.toUtf8();
        call.headers = curl_slist_append(call.headers, "Content-Type: application/json");
        call.headers = curl_slist_append(call.headers, authorization.constData());
        call.headers = curl_slist_append(call.headers, r.stream ? "Accept: text/event-stream"
                                                                : "Accept: application/json");
        call.headers = curl_slist_append(call.headers, "Expect:");

        CURL* easy = curl_easy_init();
        call.easy = easy;
        const QByteArray url = r.vendor.baseUrl.toUtf8();
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, call.headers);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, call.requestBody.constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.requestBody.size()));
        // A request that must never be sent twice gets a connection of its
        // own: curl resends a request only on a reused connection that
        // turned out dead.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.inactivityTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &VendorClient::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &call);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &VendorClient::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &call);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, call.curlError);
    }
    call.resetAttempt();
    // Inactivity time-out: restarted whenever bytes move in either direction.
    call.idle->start(m_options.inactivityTimeoutMs);
    const quint64 id = call.id;
    // A vendor that drips its answer would hold its slot for as long as it
    // drips: the answer as a whole has a limit too.
    if (!call.total && m_options.maxAnswerMs > 0) {
        call.total = new QTimer;
        call.total->setSingleShot(true);
        connect(call.total, &QTimer::timeout, this, [this, id] { tookTooLong(id); });
        call.total->start(m_options.maxAnswerMs);
    }
    if (!curlqt::MultiDriver::forCurrentThread().add(
            call.easy, [this, id](CURLcode code) { finished(id, int(code)); })) {
        VendorResult r;
        r.status = 502;
        r.error = QStringLiteral("cannot reach %1: the request could not be started")
                      .arg(call.request.vendor.name);
        // Reported from the event loop, like every other outcome.
        QMetaObject::invokeMethod(
            this, [this, id, r] { complete(id, r); }, Qt::QueuedConnection);
    }
}

void VendorClient::cancel(quint64 id) {
    auto node = m_calls.extract(id);
    if (node.empty())
        return;
    Call& call = *node.mapped();
    call.cancelled = true;
    if (auto* driver = curlqt::MultiDriver::existingForCurrentThread(); driver && call.easy)
        driver->abort(call.easy);
    const QString& vendor = call.request.vendor.name;
    if (m_options.gate && call.waiting && !m_options.gate->withdraw(vendor, call.ticket))
        call.holdsSlot = true; // granted meanwhile; its grant finds no call
    if (m_options.gate && call.holdsSlot)
        m_options.gate->release(vendor);
    call.holdsSlot = false;
    logVendorLine(call.request, 499, call.started.nsecsElapsed() / 1e6, call.retried, {});
    retire(std::move(node.mapped()));
}

void VendorClient::retire(std::unique_ptr<Call> call) {
    // This may run inside one of curl's callbacks for the very handle, which
    // must outlive that callback: it goes once control is back in the loop.
    call->idle->stop();
    if (call->total)
        call->total->stop();
    QMetaObject::invokeMethod(
        this, [doomed = std::shared_ptr<Call>(std::move(call))] {}, Qt::QueuedConnection);
}

size_t VendorClient::onBody(char* data, size_t size, size_t count, void* userData) {
    auto* call = static_cast<Call*>(userData);
    const size_t n = size * count;
    if (call->cancelled)
        return 0;
    call->client->received(*call, QByteArrayView(data, qsizetype(n)));
    // A cancel from inside the callbacks, or an unusable answer, ends the transfer.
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
    const auto it = m_calls.find(id);
    if (it == m_calls.end())
        return;
    Call& call = *it->second;
    const QString& vendor = call.request.vendor.name;
    VendorResult r;
    if (call.waiting) {
        if (!m_options.gate->withdraw(vendor, call.ticket))
            return; // granted just now: the grant is on its way
        call.waiting = false;
        r.status = 503;
        r.retryAfterSeconds = m_options.gate->retryAfterSeconds(vendor);
        r.error = QStringLiteral("%1: too many requests are waiting for %2; try again in %3 s")
                      .arg(call.request.model, vendorDisplayName(vendor))
                      .arg(r.retryAfterSeconds);
    } else {
        if (auto* driver = curlqt::MultiDriver::existingForCurrentThread(); driver && call.easy)
            driver->abort(call.easy);
        r.status = 504;
        r.error = QStringLiteral("%1 did not answer within %2 s")
                      .arg(vendor)
                      .arg(m_options.inactivityTimeoutMs / 1000.0);
    }
    complete(id, std::move(r));
}

void VendorClient::tookTooLong(quint64 id) {
    const auto it = m_calls.find(id);
    if (it == m_calls.end())
        return;
    Call& call = *it->second;
    if (auto* driver = curlqt::MultiDriver::existingForCurrentThread(); driver && call.easy)
        driver->abort(call.easy);
    VendorResult r;
    r.status = 504;
    r.error = QStringLiteral("%1 did not finish its answer within %2 s")
                  .arg(call.request.vendor.name)
                  .arg(m_options.maxAnswerMs / 1000.0);
    complete(id, std::move(r));
}

void VendorClient::finished(quint64 id, int curlCode) {
    const auto it = m_calls.find(id);
    if (it == m_calls.end())
        return;
    Call& call = *it->second;
    if (!call.headSeen)
        curl_easy_getinfo(call.easy, CURLINFO_RESPONSE_CODE, &call.status);
    // A vendor that is rate-limiting the key: nothing of the answer has been
    // relayed, so the request may go once more after the wait it asks for.
    if (call.status == 429 && !call.eventStream) {
        curl_off_t wait = 0;
        curl_easy_getinfo(call.easy, CURLINFO_RETRY_AFTER, &wait);
        const QJsonValue error =
            QJsonDocument::fromJson(call.body.left(65536)).object().value(QLatin1String("error"));
        if (classifyVendorError(429, error) == VendorFault::RateLimit && !call.retried &&
            wait <= kLongestRetryAfterSeconds) {
            call.retried = true;
            call.idle->stop();
            QTimer::singleShot(int(std::max<curl_off_t>(wait, 1)) * m_options.retryAfterUnitMs,
                               this, [this, id] {
                                   const auto again = m_calls.find(id);
                                   if (again != m_calls.end())
                                       send(*again->second);
                               });
            return;
        }
    }
    complete(id, outcome(call, curlCode));
}

VendorResult VendorClient::outcome(Call& call, int curlCode) {
    const auto code = CURLcode(curlCode);
    const QString& name = call.request.vendor.name;
    const QString& key = call.request.vendor.apiKey;
    const QString& model = call.request.model;
    VendorResult r;
    if (call.tooLarge) {
        r.status = 502;
        r.error = QStringLiteral("%1 sent a reply larger than %2 MiB")
                      .arg(name)
                      .arg(kMaxReplyBytes / (1024 * 1024));
    } else if (call.eventStream) {
        if (code == CURLE_OK)
            call.reader.finish();
        if (call.reader.state() == CompletionStreamReader::State::Finished) {
            r.response = call.reader.text();
            r.usage = call.reader.usage();
            return r;
        }
        r.status = 502;
        const VendorFault fault = classifyVendorError(200, call.reader.vendorError());
        if (fault != VendorFault::Other)
            r.error = model + QStringLiteral(": ") + vendorFaultText(fault);
        else
            r.error = redact(QStringLiteral("%1: %2").arg(
                                 name, call.reader.state() == CompletionStreamReader::State::Failed
                                           ? call.reader.problem()
                                           : QStringLiteral("the answer stream broke off")),
                             key);
    } else if (call.status == 0 || (code != CURLE_OK && call.status >= 200 && call.status <= 299)) {
        r.status = 502;
        const QString detail = call.curlError[0] ? QString::fromUtf8(call.curlError)
                                                 : QString::fromUtf8(curl_easy_strerror(code));
        r.error = redact(call.status == 0
                             ? QStringLiteral("cannot reach %1: %2").arg(name, detail)
                             : QStringLiteral("%1 broke off its answer: %2").arg(name, detail),
                         key);
    } else if (call.status < 200 || call.status > 299) {
        const QJsonObject body = QJsonDocument::fromJson(call.body.left(65536)).object();
        const QJsonValue error = body.contains(QLatin1String("error"))
                                     ? body.value(QLatin1String("error"))
                                     : QJsonValue(body);
        const VendorFault fault = classifyVendorError(int(call.status), error);
        r.status = 502;
        if (fault == VendorFault::RateLimit) {
            curl_off_t wait = 0;
            curl_easy_getinfo(call.easy, CURLINFO_RETRY_AFTER, &wait);
            r.status = 429;
            r.retryAfterSeconds = int(std::clamp<curl_off_t>(wait, 1, 3600));
            r.error = model + QStringLiteral(": ") + vendorFaultText(fault, r.retryAfterSeconds);
        } else if (fault != VendorFault::Other) {
            r.error = model + QStringLiteral(": ") + vendorFaultText(fault);
        } else {
            r.error = QStringLiteral("%1 answered HTTP %2").arg(name).arg(call.status);
            QJsonValue message = error;
            if (message.isObject())
                message = message.toObject().value(QLatin1String("message"));
            if (message.isString() && !message.toString().isEmpty())
                r.error += QStringLiteral(": ") + redact(message.toString(), key);
        }
    } else {
        r = parseVendorReply(name, call.body);
        r.error = redact(r.error, key);
    }
    return r;
}

void VendorClient::complete(quint64 id, VendorResult result) {
    auto node = m_calls.extract(id);
    if (node.empty())
        return;
    Call& call = *node.mapped();
    if (m_options.gate) {
        if (call.holdsSlot)
            m_options.gate->release(call.request.vendor.name);
        if (result.status != 200 && result.status != 503)
            m_options.gate->noteError(call.request.vendor.name, result.error);
    }
    call.holdsSlot = false;
    logVendorLine(call.request, result.status, call.started.nsecsElapsed() / 1e6, call.retried,
                  result.error);
    auto done = std::move(call.callbacks.done);
    retire(std::move(node.mapped()));
    done(std::move(result));
}

} // namespace quillora::server
