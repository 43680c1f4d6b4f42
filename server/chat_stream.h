// The answer to a chat request that asked for Server-Sent Events: "delta"
// events with the pieces of the answer as they come, then "done" with the
// object the JSON reply would have held, or "error" when the answer breaks
// off; a comment whenever the stream has been quiet for a while. Until the
// first piece, a failure is answered as JSON with its status instead.
#pragma once

#include "http.h"
#include "models.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QTimer;

namespace quillora::server {

class AnswerRecorder;

// True when the request's Accept header lists text/event-stream.
bool acceptsEventStream(const HttpRequest& request);

// The JSON bodies of a chat reply, shared by both forms of the answer.
QJsonObject chatSuccessJson(const QString& response, const QJsonValue& usage);
QJsonObject chatErrorJson(const QString& message);

class ChatEventStream : public QObject {
    Q_OBJECT
public:
    ChatEventStream(HttpResponder&& responder, int keepAliveMs, QObject* parent);
    ~ChatEventStream() override;
    // QObject's own event(QEvent*) stays callable beside the private event() that writes one.
    using QObject::event;

    // Sends the head of the stream unless it is out already.
    void begin();
    bool hasBegun() const { return m_begun; }
    qint64 backlog() const { return m_responder.backlog(); }
    void delta(const QString& text);
    // The answer is complete: "done", then the response ends. Deletes itself.
    void done(const QString& response, const ChatUsage& usage);
    // The answer failed: as JSON with this status (and Retry-After when
    // given) before the stream began, as an "error" event after. Deletes itself.
    void fail(int status, const QString& error, int retryAfterSeconds = 0);
    // Runs once when the client goes away before the end.
    void onClientGone(std::function<void()> handler);
    // Stores the answer as it passes: the pieces, then how it ended; the
    // head (or the JSON failure) names the stored answer.
    void record(std::shared_ptr<AnswerRecorder> recorder) { m_recorder = std::move(recorder); }
    // Kept until the stream is gone (the account's stream slot).
    void hold(std::shared_ptr<void> slot) { m_slot = std::move(slot); }

private:
    void event(QByteArrayView type, const QJsonObject& data);
    void finish();

    HttpResponder m_responder;
    std::shared_ptr<void> m_slot;
    QTimer* m_keepAlive;
    std::shared_ptr<AnswerRecorder> m_recorder;
    bool m_begun = false;
    bool m_finished = false;
};

// Streams a ready answer in pieces of a few words, one every delayMs (the
// offline model's way of answering a stream request), then "done".
void streamPieces(ChatEventStream* stream, const QString& text, const ChatUsage& usage,
                  int delayMs);

} // namespace quillora::server
