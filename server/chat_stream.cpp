#include "chat_stream.h"

#include "answer_pieces.h"
#include "answer_recorder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <sse/event_stream.h>

namespace quillora::server {

namespace {
// Well within what the kernel takes for a connection before it refuses more,
// so that a slow reader's bytes wait there and the socket's own buffer stays
// unused (see HttpConnection::writeStreamBytes).
constexpr qint64 kMaxOfflineBacklog = 8 * 1024;
} // namespace

bool acceptsEventStream(const HttpRequest& request) {
    // Media ranges separated by commas, each possibly with parameters; a
    // quality of 0 ("q=0") says the type is not acceptable.
    for (const QByteArray& range : request.header("accept").split(',')) {
        const QList<QByteArray> parts = range.split(';');
        if (parts.first().trimmed().compare("text/event-stream", Qt::CaseInsensitive) != 0)
            continue;
        bool acceptable = true;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray& parameter = parts.at(i);
            const qsizetype eq = parameter.indexOf('=');
            if (eq < 0 || parameter.left(eq).trimmed().compare("q", Qt::CaseInsensitive) != 0)
                continue;
            bool ok = false;
            const double quality = parameter.mid(eq + 1).trimmed().toDouble(&ok);
            acceptable = ok && quality > 0;
        }
        return acceptable;
    }
    return false;
}

QJsonObject chatSuccessJson(const QString& response, const QJsonValue& usage) {
    return QJsonObject{{QStringLiteral("success"), true},
                       {QStringLiteral("response"), response},
                       {QStringLiteral("usage"), usage}};
}

QJsonObject chatErrorJson(const QString& message) {
    return QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("error"), message}};
}

ChatEventStream::ChatEventStream(HttpResponder&& responder, int keepAliveMs, QObject* parent)
    : QObject(parent)
    , m_responder(std::move(responder))
    , m_keepAlive(new QTimer(this)) {
    m_keepAlive->setInterval(keepAliveMs);
    connect(m_keepAlive, &QTimer::timeout, this,
            [this] { m_responder.write(sse::formatComment("keep-alive")); });
}

ChatEventStream::~ChatEventStream() = default;

void ChatEventStream::begin() {
    if (m_begun || m_finished)
        return;
    m_begun = true;
    HttpResponse head;
    head.status = 200;
    head.contentType = "text/event-stream; charset=utf-8";
    head.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache")));
    // Reverse proxies such as nginx would otherwise hold the events back.
    head.headers.append(qMakePair(QByteArray("X-Accel-Buffering"), QByteArray("no")));
    m_responder.startStream(m_recorder ? m_recorder->withHeader(std::move(head)) : head);
    m_keepAlive->start();
}

void ChatEventStream::delta(const QString& text) {
    if (m_finished || text.isEmpty())
        return;
    begin();
    if (m_recorder)
        m_recorder->piece(text);
    event("delta", QJsonObject{{QStringLiteral("text"), text}});
}

void ChatEventStream::done(const QString& response, const ChatUsage& usage) {
    if (m_finished)
        return;
    begin();
    const auto send = [this, response, usage] {
        event("done", chatSuccessJson(response, usage.toJson()));
        finish();
    };
    if (!m_recorder) {
        send();
        return;
    }
    // Stored before the client hears of the end, so that what it reads next
    // holds the whole answer; nothing else is sent meanwhile.
    m_finished = true;
    m_recorder->complete(response, usage, [self = QPointer(this), send] {
        if (self)
            send();
    });
}

void ChatEventStream::fail(int status, const QString& error, int retryAfterSeconds) {
    if (m_finished)
        return;
    const auto send = [this, status, error, retryAfterSeconds] {
        if (m_begun) {
            event("error", chatErrorJson(error));
        } else {
            HttpResponse r = HttpResponse::json(
                status, QJsonDocument(chatErrorJson(error)).toJson(QJsonDocument::Compact));
            if (retryAfterSeconds > 0)
                r.headers.append(
                    qMakePair(QByteArray("Retry-After"), QByteArray::number(retryAfterSeconds)));
            m_responder.send(m_recorder ? m_recorder->withHeader(std::move(r)) : std::move(r));
        }
        finish();
    };
    if (!m_recorder) {
        send();
        return;
    }
    m_finished = true;
    m_recorder->failed(error, [self = QPointer(this), send] {
        if (self)
            send();
    });
}

void ChatEventStream::onClientGone(std::function<void()> handler) {
    m_responder.onPeerGone([this, handler = std::move(handler)] {
        m_finished = true;
        m_keepAlive->stop();
        if (m_recorder)
            m_recorder->stopped();
        handler();
        deleteLater();
    });
}

void streamPieces(ChatEventStream* stream, const QString& text, const ChatUsage& usage,
                  int delayMs) {
    // The answer waits in its compact form and the next piece is cut from
    // it when its turn comes: a list of all the pieces of a long answer
    // would take several times its size.
    auto pieces = std::make_shared<AnswerPieces>(text);
    auto* timer = new QTimer(stream); // goes with the stream, also when the client leaves
    auto next = [stream, timer, pieces, usage] {
        // A client that has not taken the last pieces gets no new ones
        // meanwhile: a slow reader holds the answer, not a growing pile of
        // events.
        if (stream->backlog() > kMaxOfflineBacklog)
            return;
        if (pieces->atEnd()) {
            timer->stop();
            stream->done(pieces->text(), usage);
            return;
        }
        stream->delta(pieces->next());
    };
    stream->onClientGone([timer] { timer->stop(); });
    QObject::connect(timer, &QTimer::timeout, stream, next);
    next(); // the first piece at once
    timer->start(delayMs);
}

void ChatEventStream::event(QByteArrayView type, const QJsonObject& data) {
    m_responder.write(sse::formatEvent(type, QJsonDocument(data).toJson(QJsonDocument::Compact)));
    m_keepAlive->start(); // the quiet time counts from the last event
}

void ChatEventStream::finish() {
    m_finished = true;
    m_keepAlive->stop();
    m_responder.end();
    deleteLater();
}

} // namespace quillora::server
