#include "vendor_client.h"

#include "http.h"
#include "vendor_format.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QTimer>
#include <cstdio>
#include <curlqt/transfer.h>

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
    quint64 id = 0;
    VendorRequest request;
    VendorCallbacks callbacks;
    QByteArray requestBody;
    QTimer queueWait; // how long it may wait for its turn
    QTimer total;     // the whole answer, from the first attempt on
    QElapsedTimer started;
    VendorGate::Ticket ticket = 0;
    bool waiting = false;                       // in the vendor's queue
    bool holdsSlot = false;                     // granted by the gate; released at the end
    bool retried = false;                       // a 429 was retried already
    std::unique_ptr<curlqt::Transfer> transfer; // the current attempt
    CompletionStreamReader reader;              // of the current attempt's event stream
};

VendorClient::VendorClient(VendorClientOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {}

VendorClient::~VendorClient() {
    for (auto& [id, call] : m_calls) {
        call->transfer.reset(); // closes its connection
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
    call.id = id;
    call.request = std::move(request);
    call.callbacks = std::move(callbacks);
    call.started.start();
    m_calls.emplace(id, std::move(owned));

    if (m_options.gate) {
        // Waiting in the queue counts against the same time-out as a silent vendor.
        call.queueWait.setSingleShot(true);
        connect(&call.queueWait, &QTimer::timeout, this, [this, id] { queueTimedOut(id); });
        call.queueWait.start(m_options.inactivityTimeoutMs);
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
    call.queueWait.stop();
    call.waiting = false;
    call.holdsSlot = true;
    send(call);
}

void VendorClient::send(Call& call) {
    const VendorRequest& r = call.request;
    // A vendor that drips its answer would hold its slot for as long as it drips: the
    // answer as a whole has a limit too.
    if (!call.total.isActive() && m_options.maxAnswerMs > 0) {
        const quint64 id = call.id;
        call.total.setSingleShot(true);
        connect(&call.total, &QTimer::timeout, this, [this, id] { tookTooLong(id); });
        call.total.start(m_options.maxAnswerMs);
    }
    if (call.requestBody.isEmpty())
        call.requestBody = vendorRequestBody(r);
    curlqt::Request request;
    request.method = "POST";
    request.url = r.vendor.baseUrl;
    // Only these headers, plus the transport's own.
    request.headers = vendorRequestHeaders(r);
    request.body = call.requestBody;
    // Inactivity in either direction, connecting included.
    request.sendTimeout = request.receiveTimeout =
        std::chrono::milliseconds(m_options.inactivityTimeoutMs);
    request.maxResponseBytes = kMaxReplyBytes;
    // The reader bounds the text it keeps of a stream (kMaxAnswerChars).
    request.streamContentType = "text/event-stream";
    request.streamedBodyCounts = false;

    call.reader = CompletionStreamReader(r.vendor.kind);
    call.transfer = std::make_unique<curlqt::Transfer>(std::move(request));
    const quint64 id = call.id;
    call.transfer->setPieceHandler([this, id](const QByteArray& piece) { received(id, piece); });
    call.transfer->start([this, id](curlqt::Outcome outcome) { finished(id, std::move(outcome)); });
}

void VendorClient::cancel(quint64 id) {
    auto node = m_calls.extract(id);
    if (node.empty())
        return;
    Call& call = *node.mapped();
    call.transfer.reset(); // closes its connection
    call.queueWait.stop();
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
    // This may run inside one of the call's own callbacks (a delta whose receiver has
    // gone cancels its call), which must outlive that callback: it goes once control is
    // back in the loop.
    call->queueWait.stop();
    QMetaObject::invokeMethod(
        this, [doomed = std::shared_ptr<Call>(std::move(call))] {}, Qt::QueuedConnection);
}

void VendorClient::received(quint64 id, const QByteArray& bytes) {
    const auto it = m_calls.find(id);
    if (it == m_calls.end())
        return;
    Call& call = *it->second;
    const bool wasStarted = call.reader.started();
    const QString piece = call.reader.feed(bytes);
    // The callbacks may cancel this very call; stop touching it once they have.
    if (!wasStarted && call.reader.started() && call.callbacks.started) {
        call.callbacks.started();
        if (!m_calls.count(id))
            return;
    }
    if (!piece.isEmpty() && call.callbacks.delta) {
        call.callbacks.delta(piece);
        if (!m_calls.count(id))
            return;
    }
    // A broken stream is not read further.
    if (call.reader.state() == CompletionStreamReader::State::Failed) {
        call.transfer->abort();
        complete(id, streamOutcome(call, false));
    }
}

void VendorClient::queueTimedOut(quint64 id) {
    const auto it = m_calls.find(id);
    if (it == m_calls.end() || !it->second->waiting)
        return;
    Call& call = *it->second;
    const QString& vendor = call.request.vendor.name;
    if (!m_options.gate->withdraw(vendor, call.ticket))
        return; // granted just now: the grant is on its way
    call.waiting = false;
    VendorResult r;
    r.status = 503;
    r.retryAfterSeconds = m_options.gate->retryAfterSeconds(vendor);
    r.error = QStringLiteral("%1: too many requests are waiting for %2; try again in %3 s")
                  .arg(call.request.model, vendorDisplayName(vendor))
                  .arg(r.retryAfterSeconds);
    complete(id, std::move(r));
}

void VendorClient::finished(quint64 id, curlqt::Outcome transfer) {
    const auto it = m_calls.find(id);
    if (it == m_calls.end())
        return;
    Call& call = *it->second;
    // A vendor that is rate-limiting the key: nothing of the answer has been
    // relayed, so the request may go once more after the wait it asks for.
    if (transfer.head && transfer.head->status == 429 && !transfer.streamed) {
        const qint64 wait = transfer.head->retryAfterSeconds;
        const QJsonValue error = QJsonDocument::fromJson(transfer.body.left(65536))
                                     .object()
                                     .value(QLatin1String("error"));
        if (classifyVendorError(429, error) == VendorFault::RateLimit && !call.retried &&
            wait <= kLongestRetryAfterSeconds) {
            call.retried = true;
            QTimer::singleShot(int(std::max<qint64>(wait, 1)) * m_options.retryAfterUnitMs, this,
                               [this, id] {
                                   const auto again = m_calls.find(id);
                                   if (again != m_calls.end())
                                       send(*again->second);
                               });
            return;
        }
    }
    complete(id, outcome(call, transfer));
}

VendorResult VendorClient::outcome(Call& call, const curlqt::Outcome& transfer) {
    using Kind = curlqt::Failure::Kind;
    const QString& name = call.request.vendor.name;
    const QString& key = call.request.vendor.apiKey;
    const QString& model = call.request.model;
    const std::optional<Kind> failed =
        transfer.failure ? std::optional<Kind>(transfer.failure->kind) : std::nullopt;
    VendorResult r;
    if (failed == Kind::SendTimeout || failed == Kind::ReceiveTimeout) {
        r.status = 504;
        r.error = QStringLiteral("%1 did not answer within %2 s")
                      .arg(name)
                      .arg(m_options.inactivityTimeoutMs / 1000.0);
    } else if (failed == Kind::TooLarge) {
        r.status = 502;
        r.error = QStringLiteral("%1 sent a reply larger than %2 MiB")
                      .arg(name)
                      .arg(kMaxReplyBytes / (1024 * 1024));
    } else if (transfer.streamed) {
        return streamOutcome(call, !failed);
    } else if (!transfer.head || (failed && transfer.head->isSuccess())) {
        r.status = 502;
        const QString detail = transfer.failure ? transfer.failure->detail : QString();
        r.error =
            redact(!transfer.head ? QStringLiteral("cannot reach %1: %2").arg(name, detail)
                                  : QStringLiteral("%1 broke off its answer: %2").arg(name, detail),
                   key);
    } else if (!transfer.head->isSuccess()) {
        const int status = transfer.head->status;
        const QJsonObject body = QJsonDocument::fromJson(transfer.body.left(65536)).object();
        const QJsonValue error = body.contains(QLatin1String("error"))
                                     ? body.value(QLatin1String("error"))
                                     : QJsonValue(body);
        const VendorFault fault = classifyVendorError(status, error);
        r.status = 502;
        if (fault == VendorFault::RateLimit) {
            r.status = 429;
            r.retryAfterSeconds =
                int(std::clamp<qint64>(transfer.head->retryAfterSeconds, 1, 3600));
            r.error = model + QStringLiteral(": ") + vendorFaultText(fault, r.retryAfterSeconds);
        } else if (fault != VendorFault::Other) {
            r.error = model + QStringLiteral(": ") + vendorFaultText(fault);
        } else {
            r.error = QStringLiteral("%1 answered HTTP %2").arg(name).arg(status);
            QJsonValue message = error;
            if (message.isObject())
                message = message.toObject().value(QLatin1String("message"));
            if (message.isString() && !message.toString().isEmpty())
                r.error += QStringLiteral(": ") + redact(message.toString(), key);
        }
    } else {
        r = parseVendorReply(name, transfer.body, call.request.vendor.kind);
        r.error = redact(r.error, key);
    }
    return r;
}

// The end of an event stream: the whole answer, or why it broke off.
VendorResult VendorClient::streamOutcome(Call& call, bool endedWell) {
    if (endedWell)
        call.reader.finish();
    VendorResult r;
    if (call.reader.state() == CompletionStreamReader::State::Finished) {
        r.response = call.reader.text();
        r.usage = call.reader.usage();
        return r;
    }
    const QString& name = call.request.vendor.name;
    r.status = 502;
    const VendorFault fault = classifyVendorError(200, call.reader.vendorError());
    if (fault != VendorFault::Other)
        r.error = call.request.model + QStringLiteral(": ") + vendorFaultText(fault);
    else
        r.error = redact(QStringLiteral("%1: %2").arg(
                             name, call.reader.state() == CompletionStreamReader::State::Failed
                                       ? call.reader.problem()
                                       : QStringLiteral("the answer stream broke off")),
                         call.request.vendor.apiKey);
    return r;
}

void VendorClient::tookTooLong(quint64 id) {
    const auto it = m_calls.find(id);
    if (it == m_calls.end())
        return;
    Call& call = *it->second;
    if (call.transfer)
        call.transfer->abort();
    VendorResult r;
    r.status = 504;
    r.error = QStringLiteral("%1 did not finish its answer within %2 s")
                  .arg(call.request.vendor.name)
                  .arg(m_options.maxAnswerMs / 1000.0);
    complete(id, std::move(r));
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
