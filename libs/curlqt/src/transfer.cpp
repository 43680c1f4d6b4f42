/*
 * Runs one HTTP request on a curl easy handle through the current thread's MultiDriver and reports
 * its Outcome to the handler given to start(). start() checks the request, configures the handle
 * and adds it to the driver. Curl's callbacks then gather the head, body and streamed pieces, and
 * note in m_failure why they stopped the transfer. Completion, time-outs and early failures meet
 * in conclude(), which hands over waiting pieces before finish() calls the handler. m_phase only
 * moves forward, and once it is Done, late callbacks change nothing.
 */
#include "curlqt/transfer.h"

#include "answer_head.h"
#include "curlqt/multi_driver.h"
#include "failure_for.h"
#include "request_checks.h"

#include <QFile>
#include <QPointer>

namespace curlqt {

namespace {

// Counts every line up to the end of the final head. Interim answers add to the same sum, because
// m_headBytes is not reset between heads.
constexpr qint64 maxHeadBytes = 64 * 1024;

bool isBlankLine(QByteArrayView line) {
    return line == "\r\n" || line == "\n";
}

} // namespace

Transfer::Transfer(Request request, QObject* parent)
    : QObject(parent)
    , m_request(std::move(request)) {
    // Single shot: checkTimeouts() has to arm it again when it finds recent activity.
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &Transfer::checkTimeouts);
}

// The driver has to let go of the handle before it is cleaned up, and the header list and URL go
// last because the handle refers to them without owning them. finish() leaves m_easy set, so a
// concluded transfer passes through the driver's abort() a second time here.
Transfer::~Transfer() {
    if (m_easy) {
        if (MultiDriver* driver = MultiDriver::existingForCurrentThread())
            driver->abort(m_easy);
        curl_easy_cleanup(m_easy);
    }
    curl_slist_free_all(m_headerList);
    curl_url_cleanup(m_url);
}

// Works once per object, since no path leads back to Idle. Failures found here go through
// failLater(), so the handler does not run before start() has returned.
void Transfer::start(DoneHandler done) {
    if (m_phase != Phase::Idle)
        return;
    m_onDone = std::move(done);
    m_phase = Phase::Sending;
    QString problem;
    std::optional<detail::PreparedUrl> url = detail::prepareUrl(m_request.url, &problem);
    if (!url)
        return failLater({Failure::Kind::InvalidRequest, problem});
    m_host = url->host;
    // Ownership passes from the unique_ptr to the raw member. The destructor frees it, also when a
    // check below fails.
    m_url = url->url.release();
    problem = detail::fieldProblem(m_request.method, m_request.headers);
    if (!problem.isEmpty())
        return failLater({Failure::Kind::InvalidRequest, problem});
    m_easy = curl_easy_init();
    if (!m_easy)
        return failLater({Failure::Kind::NotStarted, QStringLiteral("curl_easy_init failed")});
    if (const CURLcode refused = configure(); refused != CURLE_OK)
        return failLater(
            {Failure::Kind::NotStarted,
             QString::fromUtf8(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(refused))});
    // Both clocks must run before armDeadline(), which reads the time elapsed on one of them.
    m_sendActivity.start();
    m_receiveActivity.start();
    armDeadline();
    if (!MultiDriver::forCurrentThread().add(m_easy, [this](CURLcode result) { complete(result); }))
        failLater(
            {Failure::Kind::NotStarted, QStringLiteral("curl refused to start the transfer")});
}

// Dropping the handler first makes finish() silent. Aborting an idle transfer also makes it Done,
// so a later start() does nothing.
void Transfer::abort() {
    if (m_phase == Phase::Done)
        return;
    m_onDone = nullptr;
    finish({});
}

// Lets the request run on with nobody listening. The caller must not use the pointer afterwards:
// the object is deleted at once when nothing runs, otherwise after finish() calls the replaced
// handler. Until then the driver is its parent and would delete it along with itself.
void Transfer::detach() {
    m_onPiece = nullptr;
    MultiDriver* driver = MultiDriver::existingForCurrentThread();
    if (!isRunning() || !driver) {
        delete this;
        return;
    }
    setParent(driver);
    m_onDone = [this](Outcome) { deleteLater(); };
}

// The set helper skips the remaining options after the first refusal, so the result returned is
// that of the option that failed.
CURLcode Transfer::configure() {
    CURLcode result = curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    const auto set = [this, &result](CURLoption option, auto value) {
        if (result == CURLE_OK)
            result = curl_easy_setopt(m_easy, option, value);
    };
    set(CURLOPT_CURLU, m_url); // read by curl's URL parser already: not parsed again
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    // A connection of its own that nobody re-uses: the request cannot be resent.
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_TCP_NODELAY, 1L);
    if (!m_request.caBundle.isEmpty()) {
        set(CURLOPT_CAINFO, QFile::encodeName(m_request.caBundle).constData()); // copied
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }

    const QByteArray& method = m_request.method;
    // An empty body is still a body and is posted with length 0. The size is given explicitly
    // because curl would otherwise measure the data up to its first null byte.
    if (m_request.body) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body->size()));
        set(CURLOPT_POSTFIELDS, m_request.body->constData()); // not copied: kept alive here
        // CURLOPT_CUSTOMREQUEST replaces only the method word: a PUT with a 12-byte body runs as a
        // POST of 12 bytes whose request line says PUT.
        if (method != "POST")
            set(CURLOPT_CUSTOMREQUEST, method.constData());
    } else if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, method.constData());
    }

    // The application's headers in order; an empty value needs curl's "Name;" form.
    // curl's own Accept and Expect, and the form type it gives a body, are switched off.
    bool hasAccept = false, hasExpect = false, hasContentType = false;
    for (const auto& [name, value] : m_request.headers) {
        hasAccept |= name.compare("Accept", Qt::CaseInsensitive) == 0;
        hasExpect |= name.compare("Expect", Qt::CaseInsensitive) == 0;
        hasContentType |= name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        // "X-A" with value "1" becomes "X-A: 1", and "X-B" with no value becomes "X-B;". Written
        // as "X-B:", curl would take it as an order to leave the header out.
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        m_headerList = curl_slist_append(m_headerList, line.constData());
    }
    if (!hasAccept)
        m_headerList = curl_slist_append(m_headerList, "Accept:");
    if (!hasExpect)
        m_headerList = curl_slist_append(m_headerList, "Expect:");
    if (m_request.body && !hasContentType)
        m_headerList = curl_slist_append(m_headerList, "Content-Type:");
    set(CURLOPT_HTTPHEADER, m_headerList);

    // Through a proxy, the answer to CONNECT would come first as a complete head of its own
    // ("200 Connection established") and be taken for the server's.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    return result;
}

// --- curl callbacks (inside curl: they touch only this transfer's own state) ---

size_t Transfer::onHeaderLine(char* data, size_t, size_t size, void* self) {
    // Returning anything but the given size makes curl end the transfer with a write error.
    // complete() then reports m_failure in its place.
    return static_cast<Transfer*>(self)->headerLine(QByteArrayView(data, qsizetype(size))) ? size
                                                                                           : 0;
}

// An empty m_statusLine means the next line opens a head, and a set m_head means the final head is
// over. For "HTTP/1.1 100 Continue", a blank line, "HTTP/1.1 200 OK", fields and a blank line, the
// first blank line clears the status line and the second leads to headComplete().
bool Transfer::headerLine(QByteArrayView line) {
    if (m_phase == Phase::Done)
        return false;
    startReceiving();
    m_receiveActivity.start();
    if (!m_head) {
        m_headBytes += line.size();
        if (m_headBytes > maxHeadBytes) {
            m_failure = Failure{Failure::Kind::HeadTooLarge,
                                QStringLiteral("The answer's header is too large.")};
            return false;
        }
    }
    if (!countBytes(line.size()))
        return false;
    if (m_head)
        return true; // a trailer of a chunked body
    if (m_statusLine.isEmpty()) {
        m_statusLine = line.toByteArray();
        return true;
    }
    if (!isBlankLine(line))
        return true; // a field: curl keeps it for readHead()
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) {
        m_statusLine.clear(); // an interim answer: the next head follows
        return true;
    }
    return headComplete();
}

bool Transfer::headComplete() {
    Head head = detail::readHead(m_easy, m_statusLine);
    if (!detail::lengthsAgree(head)) {
        m_failure = Failure{Failure::Kind::Unreadable,
                            QStringLiteral("its Content-Length fields name different lengths")};
        return false;
    }
    // Decided once per answer, before the head is moved away. An error answer is collected in
    // m_body even when its type matches, so it reaches the caller whole in the Outcome.
    m_streaming = head.isSuccess() && m_onPiece && !m_request.streamContentType.isEmpty() &&
                  mediaType(head.header("Content-Type")) == mediaType(m_request.streamContentType);
    m_head = std::move(head);
    return true;
}

size_t Transfer::onBody(char* data, size_t, size_t size, void* self) {
    return static_cast<Transfer*>(self)->body(data, qsizetype(size)) ? size : 0;
}

bool Transfer::body(const char* data, qsizetype size) {
    if (m_phase == Phase::Done)
        return false;
    startReceiving();
    m_receiveActivity.start();
    // Streamed bytes count towards the limit only on request, so a long stream may otherwise
    // exceed maxResponseBytes.
    if ((!m_streaming || m_request.streamedBodyCounts) && !countBytes(size))
        return false;
    if (!m_streaming) {
        m_body.append(data, size);
        return true;
    }
    // Handed over from the event loop, outside curl, where the receiver may do anything.
    m_pieces.append(QByteArray(data, size));
    // One queued call serves all pieces that arrive before it runs.
    if (!std::exchange(m_deliveryQueued, true))
        QMetaObject::invokeMethod(this, &Transfer::deliverPieces, Qt::QueuedConnection);
    return true;
}

int Transfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    static_cast<Transfer*>(self)->progress(uploaded);
    return 0;
}

void Transfer::progress(curl_off_t uploaded) {
    // Curl also calls this when nothing has moved, so only a changed count is activity.
    if (uploaded != m_uploaded) {
        m_uploaded = uploaded;
        m_sendActivity.start();
    }
    if (m_phase != Phase::Sending)
        return;
    // Sent once the connection is made, the head written and the whole body with it.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(m_easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    const curl_off_t bodySize = m_request.body ? m_request.body->size() : 0;
    // With a body of 1000 bytes, 400 uploaded stays in Sending and 1000 moves on. Without a body,
    // the pretransfer time alone decides.
    if (pretransfer > 0 && uploaded >= bodySize)
        startReceiving();
}

// The sum covers head lines, trailers and counted body bytes. The limit is inclusive: with 100
// allowed, byte 101 fails.
bool Transfer::countBytes(qint64 size) {
    m_received += size;
    if (m_received <= m_request.maxResponseBytes)
        return true;
    m_failure = Failure{
        Failure::Kind::TooLarge,
        QStringLiteral("The answer is larger than %1 bytes.").arg(m_request.maxResponseBytes)};
    return false;
}

// Reached from whichever comes first, the end of the upload or an early answer. The receive clock
// restarts so that time spent sending is not held against the server.
void Transfer::startReceiving() {
    if (m_phase != Phase::Sending)
        return;
    m_phase = Phase::Receiving;
    m_receiveActivity.start();
    armDeadline(); // only starts a timer: safe inside curl's callbacks
}

// --- from the event loop ---

// One timer for both time-outs: it wakes at the earliest possible end of the phase's
// inactivity period and looks whether there was activity meanwhile.
void Transfer::armDeadline() {
    const bool sending = m_phase == Phase::Sending;
    const std::optional<std::chrono::milliseconds> limit =
        sending ? m_request.sendTimeout : m_request.receiveTimeout;
    if (!limit) {
        m_deadline.stop();
        return;
    }
    const qint64 idle = (sending ? m_sendActivity : m_receiveActivity).elapsed();
    // With a limit of 30000 ms and 12000 ms idle, the timer fires in 18000 ms. An overdue period
    // gives 0, not a negative interval.
    m_deadline.start(static_cast<int>(std::max<qint64>(0, limit->count() - idle)));
}

void Transfer::checkTimeouts() {
    if (!isRunning())
        return;
    const bool sending = m_phase == Phase::Sending;
    const std::optional<std::chrono::milliseconds> limit =
        sending ? m_request.sendTimeout : m_request.receiveTimeout;
    // Activity only restarts a clock, never the timer. If data came 4000 ms ago under a 10000 ms
    // limit, the timer is set for the remaining 6000 ms.
    if (!limit || (sending ? m_sendActivity : m_receiveActivity).elapsed() < limit->count())
        return armDeadline();
    if (sending)
        conclude(Failure{Failure::Kind::SendTimeout,
                         QStringLiteral("Sending the request stalled for more than %1 ms.")
                             .arg(limit->count())});
    else
        conclude(
            Failure{Failure::Kind::ReceiveTimeout,
                    QStringLiteral("The answer did not arrive, or stalled, for more than %1 ms.")
                        .arg(limit->count())});
}

void Transfer::deliverPieces() {
    // Cleared before any handler runs, so a piece arriving meanwhile can queue a new delivery.
    m_deliveryQueued = false;
    const QPointer<Transfer> alive(this);
    while (!m_pieces.isEmpty() && m_phase != Phase::Done) {
        const QByteArray piece = m_pieces.takeFirst();
        if (!m_onPiece)
            continue;
        // The handler may abort or delete this transfer: it runs from a copy.
        const PieceHandler handler = m_onPiece;
        handler(piece);
        if (!alive)
            return;
    }
}

void Transfer::complete(CURLcode result) {
    if (m_phase == Phase::Done)
        return;
    // A reason noted by our callbacks goes before curl's result, which would only say that writing
    // failed.
    std::optional<Failure> failure = m_failure;
    if (!failure && result != CURLE_OK)
        failure = detail::failureFor(result, m_errorBuffer, m_head.has_value());
    // Curl can report success without a final head. Some head bytes then count as a cut-off
    // answer, none at all as an empty one.
    if (!failure && !m_head)
        failure = detail::failureFor(m_headBytes > 0 ? CURLE_PARTIAL_FILE : CURLE_GOT_NOTHING,
                                     nullptr, false);
    conclude(std::move(failure));
}

// The timer is bound to this object, so deleting the transfer cancels the report. An abort() in
// between is caught by the phase check.
void Transfer::failLater(Failure failure) {
    QTimer::singleShot(0, this, [this, failure = std::move(failure)] {
        if (m_phase != Phase::Done)
            conclude(failure);
    });
}

// A piece handler may delete or abort the transfer, hence the check before members are touched
// again. On failure the Outcome still carries the head and body received so far.
void Transfer::conclude(std::optional<Failure> failure) {
    const QPointer<Transfer> alive(this);
    deliverPieces(); // whatever arrived still goes first
    if (!alive || m_phase == Phase::Done)
        return;
    Outcome outcome;
    outcome.head = std::move(m_head);
    outcome.body = std::move(m_body);
    outcome.streamed = m_streaming;
    outcome.failure = std::move(failure);
    finish(std::move(outcome));
}

void Transfer::finish(Outcome outcome) {
    // Set before the driver is called, so that a callback arriving during its abort() is turned
    // away.
    m_phase = Phase::Done;
    m_deadline.stop();
    m_pieces.clear();
    m_onPiece = nullptr;
    if (m_easy) {
        if (MultiDriver* driver = MultiDriver::existingForCurrentThread())
            driver->abort(m_easy); // closes the connection when it still runs
    }
    // Moved to a local so that the handler outlives the transfer it may delete.
    const DoneHandler done = std::move(m_onDone);
    m_onDone = nullptr;
    if (done)
        done(std::move(outcome)); // last: it may delete this transfer
}

} // namespace curlqt
