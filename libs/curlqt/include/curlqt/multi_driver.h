#pragma once

#include <curl/curl.h>

#include <QObject>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QTimer;

namespace curlqt {

// Runs libcurl transfers on the Qt event loop of one thread. Each thread has one driver
// and with it one curl multi handle: curl tells the driver which sockets to watch (a
// QSocketNotifier per socket and direction) and when to call it back (one single-shot
// QTimer); after every call into curl the driver reads curl's messages and ends the
// transfers that are done.
//
//   CURL* easy = curl_easy_init();
//   curl_easy_setopt(easy, CURLOPT_URL, "https://example.org/");
//   curlqt::MultiDriver::forCurrentThread().add(easy, [easy](CURLcode result) {
//       ... curl_easy_cleanup(easy);
//   });
//
// The caller configures and owns the easy handles. A handle must stay valid until its
// completion has run or abort() has returned.
//
// Every result curl's multi interface gives is checked; a failure is logged (qWarning)
// with curl's own words. curl cannot be entered again from inside its callbacks: when one
// of them runs a nested event loop (a modal dialog, a wait), the socket and timer events
// that come meanwhile are held and handed to curl once it has returned. A call of curl that fails
// because the multi handle itself broke (out of memory, an internal error) ends every running
// transfer with CURLE_OUT_OF_MEMORY resp. CURLE_FAILED_INIT, so that no completion waits for ever.
class MultiDriver final : public QObject {
public:
    // Runs once per added transfer, on the driver's thread, from its event loop: never from
    // inside add() or from inside a curl callback. The handle has already left the multi
    // handle, so the completion may clean it up, re-use it, add others or abort others.
    using Completion = std::function<void(CURLcode result)>;

    // The calling thread's driver, made on first use. It lives as long as the thread's event
    // loop can run: until the application object goes (main thread) or QThread::finished.
    static MultiDriver& forCurrentThread();
    // The calling thread's driver if one exists (nullptr once it is gone).
    static MultiDriver* existingForCurrentThread();

    ~MultiDriver() override;

    // Starts a transfer: the request goes on the wire as far as the socket takes it before
    // add() returns. False when curl refuses the handle (it runs already, here or in
    // another multi handle, or the call comes from inside one of curl's callbacks); the
    // completion is then dropped.
    bool add(CURL* easy, Completion done);
    // Ends a transfer at once; its completion never runs. Nothing happens for a handle the
    // driver does not run. Allowed anywhere, curl callbacks included: there the handle
    // leaves the multi handle as soon as curl has returned, so its callbacks may still run
    // until then (isRunning() is already false: a write callback returns 0 to stop).
    void abort(CURL* easy);
    bool isRunning(CURL* easy) const { return m_transfers.count(easy) != 0; }
    int runningCount() const { return static_cast<int>(m_transfers.size()); }

private:
    struct SocketWatch;

    MultiDriver();
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* driver, void* watch);
    static int onTimer(CURLM* multi, long timeoutMs, void* driver);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void startNow();
    // The sockets curl waits to write to that take data now.
    std::vector<curl_socket_t> writableNow() const;
    void holdUntilCurlReturns(curl_socket_t socket, int events);
    void resumeHeld();
    void removeHandle(CURL* easy);
    void failAll(CURLMcode code);
    void finishDone();

    CURLM* m_multi;
    QTimer* m_timer;
    std::unordered_map<CURL*, Completion> m_transfers;
    std::unordered_map<curl_socket_t, std::unique_ptr<SocketWatch>> m_watches;
    std::vector<CURL*> m_abortedInCallback;
    int m_callDepth = 0;      // > 0 while curl_multi_socket_action runs
    bool m_timerHeld = false; // curl's timer came due while curl could not be entered
};

} // namespace curlqt
