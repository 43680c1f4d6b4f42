// How a request's handler answers it: the one answer of one request, now or
// later, whole or as a stream, without holding on to the connection itself.
#pragma once

#include "http_message.h"

#include <QPointer>
#include <functional>
#include <optional>

namespace quillora::server {

class HttpConnection;

// Sends the one answer of one request, now or later, from the connection's
// thread: whole (send), or as a head followed by body pieces over time
// (startStream, write, end). Dropping it without sending answers 500, and
// dropping it in the middle of a stream cuts the connection, so no request
// hangs and no cut-off answer looks complete.
class HttpResponder {
public:
    HttpResponder() = default;
    HttpResponder(QPointer<HttpConnection> connection, quint64 serial);
    HttpResponder(HttpResponder&& other) noexcept;
    HttpResponder& operator=(HttpResponder&& other) noexcept;
    HttpResponder(const HttpResponder&) = delete;
    HttpResponder& operator=(const HttpResponder&) = delete;
    ~HttpResponder();

    void send(HttpResponse response);
    // Sends the head (status, content type, headers; the body is ignored).
    void startStream(const HttpResponse& head);
    // Sends one piece of the body at once; empty pieces are skipped.
    void write(const QByteArray& piece);
    // Ends the body; the connection then serves its next request.
    void end();
    // The handler runs once if the client goes away before the answer is
    // complete (at once if it already has), so the work for it can stop.
    // A request has one such handler; a later call replaces it.
    void onPeerGone(std::function<void()> handler);

    // Bytes of the stream written but not yet taken by the peer (0 when it
    // keeps up): a stream that can wait should.
    qint64 backlog() const;
    // Still to answer, to a connection still there.
    bool isValid() const;
    bool isStreaming() const { return m_state == State::Streaming; }

private:
    enum class State { Pending, Streaming, Done };
    void abandon();

    QPointer<HttpConnection> m_connection;
    quint64 m_serial = 0;
    State m_state = State::Done;
};

using RequestHandler = std::function<void(HttpRequest&&, HttpResponder&&)>;
// Looks at a request's head before its body is read: an answer refuses the
// request there (its body is then dropped unread, or the connection closed),
// nullopt lets it go on.
using HeadCheck = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;

// The path as the request log shows it (a raw path in, the logged form out).
using LogPath = std::function<QByteArray(const QByteArray& rawPath)>;

struct RequestHandlers {
    RequestHandler handle;
    HeadCheck checkHead; // may be empty
    LogPath logPath;     // may be empty: the raw path is logged
};

} // namespace quillora::server
