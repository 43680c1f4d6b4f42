/*
 * Carries one request's answer to its connection, which is named by a guarded pointer and a
 * serial. The state goes from Pending to Done through send, or through Streaming with startStream
 * and end, and calls that don't fit the state do nothing. A connection that is gone turns the
 * sending calls into no-ops. Moving hands the duty to answer to the new object.
 */
#include "http_responder.h"

#include "http_connection.h"

#include <utility>

namespace quillora::server {

HttpResponder::HttpResponder(QPointer<HttpConnection> connection, quint64 serial)
    : m_connection(std::move(connection))
    , m_serial(serial)
    , m_state(State::Pending) {}

HttpResponder::HttpResponder(HttpResponder&& other) noexcept
    : m_connection(std::move(other.m_connection))
    , m_serial(other.m_serial)
    , m_state(std::exchange(other.m_state, State::Done)) {}

HttpResponder& HttpResponder::operator=(HttpResponder&& other) noexcept {
    if (this != &other) {
        // The request held so far is settled first, or its client would get no answer.
        abandon();
        m_connection = std::move(other.m_connection);
        m_serial = other.m_serial;
        // Done keeps the moved-from object's destructor from answering the same request again.
        m_state = std::exchange(other.m_state, State::Done);
    }
    return *this;
}

HttpResponder::~HttpResponder() {
    abandon();
}

void HttpResponder::abandon() {
    const State state = std::exchange(m_state, State::Done);
    if (!m_connection)
        return;
    if (state == State::Pending)
        m_connection->sendResponse(m_serial,
                                   HttpResponse::json(500, R"({"error":"internal error"})"));
    else if (state == State::Streaming)
        m_connection->endStream(m_serial, false);
}

qint64 HttpResponder::backlog() const {
    return m_state == State::Streaming && m_connection ? m_connection->backlog(m_serial) : 0;
}

bool HttpResponder::isValid() const {
    return m_state != State::Done && m_connection;
}

void HttpResponder::send(HttpResponse response) {
    if (m_state != State::Pending)
        return;
    m_state = State::Done;
    if (m_connection)
        m_connection->sendResponse(m_serial, std::move(response));
}

void HttpResponder::startStream(const HttpResponse& head) {
    if (m_state != State::Pending)
        return;
    // If the stream can't start, the state is Done, so the destructor adds no 500.
    m_state =
        m_connection && m_connection->startStream(m_serial, head) ? State::Streaming : State::Done;
}

void HttpResponder::write(const QByteArray& piece) {
    if (m_state == State::Streaming && m_connection)
        m_connection->writePiece(m_serial, piece);
}

void HttpResponder::end() {
    if (m_state != State::Streaming)
        return;
    m_state = State::Done;
    if (m_connection)
        m_connection->endStream(m_serial, true);
}

void HttpResponder::onPeerGone(std::function<void()> handler) {
    if (m_state == State::Done)
        return;
    // The handler is passed on as a copy because it may still have to run here.
    if (!m_connection || !m_connection->setPeerGoneHandler(m_serial, handler))
        handler();
}

} // namespace quillora::server
