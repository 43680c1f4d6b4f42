#include "curlqt/multi_driver.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <memory>
#include <mutex>
#include <poll.h>

namespace curlqt {

namespace {

thread_local std::unique_ptr<MultiDriver> t_driver;

void dropMainThreadDriver() {
    t_driver.reset();
}

// Logs a failed call of curl's multi interface; true when it succeeded.
bool succeeded(CURLMcode code, const char* call) {
    if (code == CURLM_OK)
        return true;
    qWarning("curlqt: %s failed: %s", call, curl_multi_strerror(code));
    return false;
}

} // namespace

// The notifiers of one socket curl asked to watch.
struct MultiDriver::SocketWatch {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    bool wantRead = false; // what curl asked for last
    bool wantWrite = false;

    static void retire(QSocketNotifier*& notifier) {
        if (!notifier)
            return;
        // The notifier may be the one whose signal is being delivered right now.
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
    ~SocketWatch() {
        retire(read);
        retire(write);
    }
};

MultiDriver& MultiDriver::forCurrentThread() {
    if (t_driver)
        return *t_driver;
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    t_driver.reset(new MultiDriver);
    QThread* thread = QThread::currentThread();
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && thread == app->thread()) {
        qAddPostRoutine(dropMainThreadDriver);
    } else {
        // Emitted on the finishing thread itself, before its event dispatcher goes.
        QObject::connect(
            thread, &QThread::finished, thread, [] { t_driver.reset(); }, Qt::DirectConnection);
    }
    return *t_driver;
}

MultiDriver* MultiDriver::existingForCurrentThread() {
    return t_driver.get();
}

MultiDriver::MultiDriver()
    : m_multi(curl_multi_init())
    , m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    if (!m_multi) {
        qWarning("curlqt: curl_multi_init failed: no transfers can run on this thread");
        return;
    }
    const bool ready =
        succeeded(curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &MultiDriver::onSocket),
                  "curl_multi_setopt(CURLMOPT_SOCKETFUNCTION)") &&
        succeeded(curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this),
                  "curl_multi_setopt(CURLMOPT_SOCKETDATA)") &&
        succeeded(curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &MultiDriver::onTimer),
                  "curl_multi_setopt(CURLMOPT_TIMERFUNCTION)") &&
        succeeded(curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this),
                  "curl_multi_setopt(CURLMOPT_TIMERDATA)");
    if (!ready) {
        // Without its callbacks the multi handle would never be driven: refuse every add().
        succeeded(curl_multi_cleanup(m_multi), "curl_multi_cleanup");
        m_multi = nullptr;
    }
}

MultiDriver::~MultiDriver() {
    // Transfers still running end without their completions.
    for (const auto& [easy, done] : m_transfers)
        removeHandle(easy);
    m_transfers.clear();
    if (m_multi)
        succeeded(curl_multi_cleanup(m_multi), "curl_multi_cleanup");
    m_multi = nullptr;
    m_watches.clear();
}

bool MultiDriver::add(CURL* easy, Completion done) {
    if (!easy || !m_multi || m_transfers.count(easy))
        return false;
    if (!succeeded(curl_multi_add_handle(m_multi, easy), "curl_multi_add_handle"))
        return false;
    m_transfers.emplace(easy, std::move(done));
    startNow();
    return true;
}

// curl answers an added handle by asking for a time-out of zero, which would start the
// transfer a turn of the event loop later, after whatever the caller does next (drawing a
// busy frame, say). Driving curl at once puts the request on the wire inside add(); what
// curl finished meanwhile is still handed over from the event loop.
void MultiDriver::startNow() {
    if (m_callDepth > 0)
        return; // curl's own timer starts it as soon as curl has returned
    int running = 0;
    ++m_callDepth;
    CURLMcode code = curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
    // curl has only begun to connect and waits to be told that the socket takes data. A
    // connection that is up already (loopback, one kept open) takes its request now, not on
    // the event loop's next turn.
    for (const curl_socket_t socket : writableNow()) {
        if (code != CURLM_OK)
            break;
        code = curl_multi_socket_action(m_multi, socket, CURL_CSELECT_OUT, &running);
    }
    --m_callDepth;
    resumeHeld();
    if (!succeeded(code, "curl_multi_socket_action")) {
        QTimer::singleShot(0, this, [this, code] { failAll(code); });
        return;
    }
    QTimer::singleShot(0, this, &MultiDriver::finishDone);
}

std::vector<curl_socket_t> MultiDriver::writableNow() const {
    std::vector<pollfd> polled;
    for (const auto& [socket, w] : m_watches)
        if (w->wantWrite)
            polled.push_back({socket, POLLOUT, 0});
    std::vector<curl_socket_t> writable;
    if (polled.empty() || ::poll(polled.data(), polled.size(), 0) <= 0)
        return writable;
    for (const pollfd& p : polled)
        if (p.revents & POLLOUT)
            writable.push_back(p.fd);
    return writable;
}

void MultiDriver::abort(CURL* easy) {
    if (m_transfers.erase(easy) == 0)
        return;
    if (m_callDepth > 0)
        m_abortedInCallback.push_back(easy); // curl forbids removing a handle from a callback
    else
        removeHandle(easy);
}

void MultiDriver::removeHandle(CURL* easy) {
    succeeded(curl_multi_remove_handle(m_multi, easy), "curl_multi_remove_handle");
}

int MultiDriver::onSocket(CURL*, curl_socket_t socket, int what, void* driver, void*) {
    static_cast<MultiDriver*>(driver)->watch(socket, what);
    return 0;
}

int MultiDriver::onTimer(CURLM*, long timeoutMs, void* driver) {
    QTimer* timer = static_cast<MultiDriver*>(driver)->m_timer;
    if (timeoutMs < 0)
        timer->stop();
    else
        timer->start(static_cast<int>(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void MultiDriver::watch(curl_socket_t socket, int what) {
    if (what == CURL_POLL_REMOVE) {
        m_watches.erase(socket);
        return;
    }
    std::unique_ptr<SocketWatch>& w = m_watches[socket];
    if (!w)
        w = std::make_unique<SocketWatch>();
    const auto ensure = [this, socket](QSocketNotifier*& notifier, QSocketNotifier::Type type,
                                       int event) {
        if (!notifier) {
            notifier = new QSocketNotifier(socket, type, this);
            connect(notifier, &QSocketNotifier::activated, this,
                    [this, socket, event] { act(socket, event); });
        }
        notifier->setEnabled(true);
    };
    w->wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    w->wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (w->wantRead)
        ensure(w->read, QSocketNotifier::Read, CURL_CSELECT_IN);
    else if (w->read)
        w->read->setEnabled(false);
    if (w->wantWrite)
        ensure(w->write, QSocketNotifier::Write, CURL_CSELECT_OUT);
    else if (w->write)
        w->write->setEnabled(false);
}

void MultiDriver::act(curl_socket_t socket, int events) {
    if (m_callDepth > 0)
        return holdUntilCurlReturns(socket, events);
    int running = 0;
    ++m_callDepth;
    const CURLMcode code = curl_multi_socket_action(m_multi, socket, events, &running);
    --m_callDepth;
    resumeHeld();
    if (!succeeded(code, "curl_multi_socket_action"))
        return failAll(code);
    finishDone();
}

// A callback of curl runs a nested event loop, and curl refuses to be entered again
// (CURLM_RECURSIVE_API_CALL). The socket's notifier pauses, lest it fire on and on
// meanwhile; a timer that came due is remembered.
void MultiDriver::holdUntilCurlReturns(curl_socket_t socket, int events) {
    if (socket == CURL_SOCKET_TIMEOUT) {
        m_timerHeld = true;
        return;
    }
    const auto it = m_watches.find(socket);
    if (it == m_watches.end())
        return;
    QSocketNotifier* notifier = events == CURL_CSELECT_IN ? it->second->read : it->second->write;
    if (notifier)
        notifier->setEnabled(false);
}

void MultiDriver::resumeHeld() {
    for (const auto& [socket, w] : m_watches) {
        if (w->read && w->wantRead)
            w->read->setEnabled(true);
        if (w->write && w->wantWrite)
            w->write->setEnabled(true);
    }
    if (std::exchange(m_timerHeld, false))
        m_timer->start(0);
}

// The multi handle itself failed: none of its transfers can be trusted to end.
void MultiDriver::failAll(CURLMcode code) {
    for (CURL* easy : std::exchange(m_abortedInCallback, {}))
        removeHandle(easy);
    const CURLcode result = code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    std::vector<Completion> completions;
    for (auto& [easy, done] : std::exchange(m_transfers, {})) {
        removeHandle(easy);
        completions.push_back(std::move(done));
    }
    for (Completion& done : completions)
        if (done)
            done(result);
}

void MultiDriver::finishDone() {
    if (m_callDepth > 0)
        return;
    for (CURL* easy : std::exchange(m_abortedInCallback, {}))
        removeHandle(easy);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        const auto it = m_transfers.find(easy);
        if (it == m_transfers.end())
            continue;
        Completion done = std::move(it->second);
        m_transfers.erase(it);
        removeHandle(easy); // drops the message too: read it first
        if (done)
            done(result);
    }
}

} // namespace curlqt
