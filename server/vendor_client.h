// Forwards a chat to a vendor's OpenAI-compatible chat-completions API over
// libcurl, on the event loop of the calling thread. Every request goes out on
// a connection of its own, so nothing can ever send it twice.
#pragma once

#include "config.h"
#include "models.h"
#include "vendor_reply.h"

#include <QList>
#include <QObject>
#include <curl/system.h>
#include <functional>
#include <memory>
#include <unordered_map>

namespace quillora::server {

struct VendorCallbacks {
    // The vendor has begun its streamed answer (its first chunk arrived).
    std::function<void()> started;
    // The next piece of a streamed answer.
    std::function<void(const QString& piece)> delta;
    // The whole answer, or why there is none. Runs once, unless cancelled.
    std::function<void(VendorResult result)> done;
};

class VendorClient : public QObject {
    Q_OBJECT
public:
    VendorClient(int inactivityTimeoutMs, QObject* parent);
    ~VendorClient() override;

    // stream: ask for the answer as an event stream ("stream": true); a
    // vendor that answers with plain JSON all the same is understood too.
    // Returns the request's id for cancel().
    quint64 chat(const VendorSettings& vendor, const QString& model,
                 const QList<ChatMessage>& messages, bool stream, VendorCallbacks callbacks);
    // Ends the request at once and closes its connection; no callback runs
    // after this.
    void cancel(quint64 id);
    int runningCount() const { return int(m_calls.size()); }

private:
    struct Call;
    static size_t onBody(char* data, size_t size, size_t count, void* call);
    static int onProgress(void* call, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                          curl_off_t ulNow);
    void received(Call& call, QByteArrayView bytes);
    void finished(quint64 id, int curlCode);
    void timedOut(quint64 id);
    void retire(std::unique_ptr<Call> call);

    int m_timeoutMs;
    quint64 m_nextId = 0;
    std::unordered_map<quint64, std::unique_ptr<Call>> m_calls;
};

} // namespace quillora::server
