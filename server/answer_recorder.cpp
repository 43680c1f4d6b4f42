/*
 * Follows one answer to its single end and hands the result to the store. start checks the turn
 * and takes an id, piece gathers text and the time of the first piece, and complete, failed and
 * stopped each build an outcome for finish. finish adds the timings, queues the write and arranges
 * the callback. m_ended is set there once, and after that neither pieces nor further ends change
 * anything.
 */
#include "answer_recorder.h"

#include "answer_store.h"
#include "storage.h"

#include <QDateTime>
#include <QJsonDocument>

namespace quillora::server {

std::shared_ptr<AnswerRecorder> AnswerRecorder::start(Storage& storage, AnswerStore& store,
                                                      QObject* owner, qint64 userId, qint64 turnId,
                                                      const QString& model) {
    // Checked before an id is taken, so a refused turn uses up none of the store's reserved ids.
    if (!storage.ownsTurn(userId, turnId))
        return nullptr;
    return std::make_shared<AnswerRecorder>(store, owner, userId, turnId, store.nextId(storage),
                                            model);
}

AnswerRecorder::AnswerRecorder(AnswerStore& store, QObject* owner, qint64 userId, qint64 turnId,
                               qint64 answerId, QString model)
    : m_store(store)
    , m_owner(owner)
    , m_userId(userId)
    , m_turnId(turnId)
    , m_answerId(answerId)
    , m_model(std::move(model))
    , m_createdMs(QDateTime::currentMSecsSinceEpoch()) {
    m_clock.start();
}

AnswerRecorder::~AnswerRecorder() {
    // No callback is passed: the recorder is going away and nobody waits for this write.
    if (!m_ended)
        failed(QStringLiteral("the server stopped before the answer ended"), {});
}

HttpResponse AnswerRecorder::withHeader(HttpResponse response) const {
    response.headers.append(qMakePair(QByteArray(kAnswerHeader), QByteArray::number(m_answerId)));
    return response;
}

void AnswerRecorder::piece(const QString& text) {
    if (m_ended || text.isEmpty())
        return;
    // Tests whether a time is present, not its value, so a first piece at 0 ms still counts. It
    // stays empty when no piece arrived.
    if (!m_firstPieceMs)
        m_firstPieceMs = m_clock.elapsed();
    m_text += text;
}

void AnswerRecorder::complete(const QString& text, const std::optional<ChatUsage>& usage,
                              std::function<void()> then) {
    AnswerOutcome outcome;
    outcome.state = AnswerState::Complete;
    // The caller's text is stored here, whatever piece() gathered; the other two ends store
    // m_text.
    outcome.text = text;
    if (usage)
        outcome.usageJson = QJsonDocument(usage->toJson()).toJson(QJsonDocument::Compact);
    finish(std::move(outcome), std::move(then));
}

void AnswerRecorder::failed(const QString& reason, std::function<void()> then) {
    AnswerOutcome outcome;
    outcome.state = AnswerState::Failed;
    outcome.text = m_text;
    outcome.reason = reason;
    finish(std::move(outcome), std::move(then));
}

void AnswerRecorder::stopped() {
    AnswerOutcome outcome;
    outcome.state = AnswerState::Stopped;
    outcome.text = m_text;
    finish(std::move(outcome), {});
}

void AnswerRecorder::finish(AnswerOutcome outcome, std::function<void()> then) {
    if (m_ended)
        return;
    m_ended = true;
    outcome.firstPieceMs = m_firstPieceMs;
    outcome.durationMs = m_clock.elapsed();
    // Told on this thread once the store has written the answer; a receiver
    // that goes with the owner, so that nothing runs for work already gone.
    if (then && m_owner) {
        auto* receiver = new QObject(m_owner);
        // Connected before save() below, since the writer may emit saved() as soon as the answer
        // is queued. The receiver lives on this thread and the signal comes from the writer's, so
        // the call is queued to this event loop.
        QObject::connect(
            &m_store, &AnswerStore::saved, receiver,
            [receiver, id = m_answerId, then = std::move(then)](const QList<qint64>& ids) {
                // One signal names a whole batch, possibly of other recorders' answers, so each
                // receiver looks for its own id.
                if (!ids.contains(id))
                    return;
                receiver->deleteLater(); // an id is written once
                then();
            });
    }
    m_store.save(
        StoredAnswer{m_answerId, m_userId, m_turnId, m_model, std::move(outcome), m_createdMs});
}

} // namespace quillora::server
