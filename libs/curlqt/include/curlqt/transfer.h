#pragma once

#include <curl/curl.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace curlqt {

// Header fields as (name, value) pairs, in the order they are sent or received.
using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct Request {
    QByteArray method = "GET";
    // An absolute http:// or https:// URL. Its path and query go out as written, dot
    // segments ("..") included, except that bytes a request line cannot carry (blanks,
    // controls, non-ASCII, "<>\^`{|} and the double quote) are percent-encoded; a fragment
    // is dropped. User information in the URL is refused.
    QString url;
    // Sent in this order. Besides them only the transport's own go out: Host, and
    // Content-Length when there is a body (with HTTP/2 its pseudo-headers instead of
    // Host). curl's own Accept, its Expect: 100-continue and the form type it would give a
    // body are switched off unless named here.
    HeaderList headers;
    // Sent with a Content-Length when set (an empty body as Content-Length: 0).
    std::optional<QByteArray> body;
    // Inactivity time-outs, none when unset. The send time-out runs from the start until
    // the request is fully written and restarts whenever bytes leave (so it also covers
    // connecting); the receive time-out runs from then until the answer is complete and
    // restarts whenever bytes arrive.
    std::optional<std::chrono::milliseconds> sendTimeout;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    // Largest answer taken, head and body together. The head alone may have at most
    // 64 KiB.
    qint64 maxResponseBytes = 64 * 1024 * 1024;
    // Whether a streamed body counts against maxResponseBytes; when it does not, its
    // receiver bounds what it keeps of it.
    bool streamedBodyCounts = true;
    // A 2xx answer whose media type is this one (compared without case and parameters) is
    // not collected: its body goes piece by piece to the transfer's piece handler.
    QByteArray streamContentType;
    // A file of PEM CA certificates trusted instead of the system's. Empty: the system's.
    QString caBundle;
};

// The head of the final answer (interim 1xx answers are skipped).
struct Head {
    int status = 0;
    QString reason;         // of the status line, e.g. "OK" (HTTP/2 has none)
    QByteArray httpVersion; // "1.0", "1.1", "2", "3"
    HeaderList headers;     // names as received, values without surrounding blanks
    // The wait a Retry-After field asks for, in seconds (either of its forms); 0: none.
    qint64 retryAfterSeconds = 0;

    // The first field of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

// The media type of a Content-Type value: lower-cased, without parameters and blanks.
QByteArray mediaType(const QByteArray& contentType);

// Why a transfer ended without a whole answer.
struct Failure {
    enum class Kind {
        InvalidRequest,   // the URL, method or a header cannot be sent; nothing went out
        NotStarted,       // curl refused to set up or start the transfer
        Unreachable,      // no connection: name, proxy or connect failed
        TlsFailed,        // the secure connection failed (handshake, certificate)
        NoAnswer,         // the connection closed without an answer
        CutShort,         // the connection closed before the whole answer arrived
        ConnectionFailed, // sending or receiving failed on the connection
        SendTimeout,
        ReceiveTimeout,
        TooLarge,     // the answer is larger than Request::maxResponseBytes
        HeadTooLarge, // the answer's head is larger than 64 KiB
        // Not an HTTP answer, a head that cannot be read, or anything else curl reports
        // while reading the answer.
        Unreadable,
    };
    Kind kind = Kind::Unreadable;
    // curl's own words, or what is wrong with the request or the answer.
    QString detail;
};

struct Outcome {
    // The final head once it has arrived, also when the transfer failed afterwards.
    std::optional<Head> head;
    // The body collected so far (empty when it was streamed).
    QByteArray body;
    bool streamed = false;
    std::optional<Failure> failure;

    bool ok() const { return !failure.has_value(); }
};

// One HTTP request on libcurl, run by the thread's MultiDriver. Every request gets a
// connection of its own, used for nothing else and closed after it, so it is written
// exactly once: curl resends a request only when a re-used connection proves dead, and
// none is ever re-used (not even for HTTP/2 multiplexing, for the same reason). https
// verifies certificates and host names; HTTP/2 is used where a TLS server offers it;
// proxies come from the environment as curl reads it; redirects are not followed.
//
// The handlers run on this thread from its event loop, never from inside curl or
// start(): pieces in order, then done once. Each may abort or delete the transfer.
class Transfer final : public QObject {
public:
    using PieceHandler = std::function<void(const QByteArray& piece)>;
    using DoneHandler = std::function<void(Outcome outcome)>;

    explicit Transfer(Request request, QObject* parent = nullptr);
    // Ends a running transfer like abort().
    ~Transfer() override;

    // Receives a streamed body (see Request::streamContentType). Set before start().
    void setPieceHandler(PieceHandler handler) { m_onPiece = std::move(handler); }
    // Sends the request once.
    void start(DoneHandler done);
    // Ends the transfer at once and closes its connection; no handler runs any more.
    void abort();
    // The owner gives the transfer up but the request is not to be cut off: it runs on to
    // its end (time-outs included) with no handler and then deletes itself; at the latest
    // it goes with the thread's driver.
    void detach();

    // Started and not yet ended.
    bool isRunning() const { return m_phase == Phase::Sending || m_phase == Phase::Receiving; }
    // The URL's host (for messages), known once start() has read the URL.
    const QString& host() const { return m_host; }

private:
    enum class Phase { Idle, Sending, Receiving, Done };

    CURLcode configure();
    static size_t onHeaderLine(char* data, size_t, size_t size, void* self);
    static size_t onBody(char* data, size_t, size_t size, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    bool headerLine(QByteArrayView line);
    bool headComplete();
    bool body(const char* data, qsizetype size);
    void progress(curl_off_t uploaded);
    bool countBytes(qint64 size);
    void startReceiving();
    void armDeadline();
    void checkTimeouts();
    void deliverPieces();
    void complete(CURLcode result);
    void failLater(Failure failure);
    void conclude(std::optional<Failure> failure);
    void finish(Outcome outcome);

    Request m_request;
    PieceHandler m_onPiece;
    DoneHandler m_onDone;
    QString m_host;
    CURLU* m_url = nullptr;
    CURL* m_easy = nullptr;
    curl_slist* m_headerList = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};

    Phase m_phase = Phase::Idle;
    QTimer m_deadline;
    QElapsedTimer m_sendActivity;
    QElapsedTimer m_receiveActivity;
    curl_off_t m_uploaded = 0;

    QByteArray m_statusLine; // of the head being received
    std::optional<Head> m_head;
    qint64 m_headBytes = 0;
    qint64 m_received = 0;
    QByteArray m_body;
    bool m_streaming = false;
    QList<QByteArray> m_pieces;
    bool m_deliveryQueued = false;
    std::optional<Failure> m_failure; // found inside a curl callback
};

} // namespace curlqt
