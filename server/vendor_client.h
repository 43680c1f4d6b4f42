// Forwards a chat to a vendor's OpenAI-compatible chat-completions API through
// the transfer engine of libs/curlqt, on the event loop of the calling thread.
// Every request goes out on a connection of its own, so nothing can ever send
// it twice; it waits its turn at the vendor's gate first when the vendor's
// limits are reached.
#pragma once

#include "config.h"
#include "models.h"
#include "vendor_gate.h"
#include "vendor_reply.h"

#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace curlqt {
struct Outcome;
}

namespace quillora::server {

struct VendorRequest {
    VendorSettings vendor;
    QString model;         // the catalogue id, as the client named it
    QString upstreamModel; // the name the vendor knows it by
    QList<ChatMessage> messages;
    bool stream = false; // ask for an event stream ("stream": true)
    qint64 userId = 0;   // whose turn it is in the vendor's queue
    int maxTokens = 0;   // 0: the vendor's default
    std::optional<double> temperature;
    std::optional<double> topP;
};

struct VendorCallbacks {
    // The vendor has begun its streamed answer (its first chunk arrived).
    std::function<void()> started;
    // The next piece of a streamed answer.
    std::function<void(const QString& piece)> delta;
    // The whole answer, or why there is none. Runs once, unless cancelled.
    std::function<void(VendorResult result)> done;
};

struct VendorClientOptions {
    int inactivityTimeoutMs = 60'000;
    std::shared_ptr<VendorGate> gate; // none: no limits
    int retryAfterUnitMs = 1000;      // one second of a vendor's Retry-After
    int maxAnswerMs = 0; // from the first attempt on, however steadily bytes move; 0: none
};

class VendorClient : public QObject {
    Q_OBJECT
public:
    VendorClient(VendorClientOptions options, QObject* parent);
    ~VendorClient() override;

    // A vendor that answers a stream request with plain JSON is understood
    // too. Returns the request's id for cancel().
    quint64 chat(VendorRequest request, VendorCallbacks callbacks);
    // Ends the request at once and closes its connection; no callback runs
    // after this.
    void cancel(quint64 id);

private:
    struct Call;
    void send(Call& call);
    void granted(quint64 id);
    void received(quint64 id, const QByteArray& bytes);
    void finished(quint64 id, curlqt::Outcome outcome);
    void queueTimedOut(quint64 id);
    void tookTooLong(quint64 id);
    VendorResult outcome(Call& call, const curlqt::Outcome& transfer);
    VendorResult streamOutcome(Call& call, bool endedWell);
    void complete(quint64 id, VendorResult result);
    void retire(std::unique_ptr<Call> call);

    VendorClientOptions m_options;
    quint64 m_nextId = 0;
    std::unordered_map<quint64, std::unique_ptr<Call>> m_calls;
};

} // namespace quillora::server
