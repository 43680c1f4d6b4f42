#include "answer_recorder.h"

#include "storage.h"

#include <QDateTime>
#include <QJsonDocument>

namespace quillora::server {

namespace {

// What an answer is until its end is written, and stays if the server
// stops first.
const char* const kUnfinished = "the server stopped before the answer ended";

} // namespace

std::shared_ptr<AnswerRecorder> AnswerRecorder::start(Storage& storage, qint64 userId,
                                                      qint64 turnId, const QString& model) {
    const auto id = storage.startAnswer(userId, turnId, model, QString::fromLatin1(kUnfinished),
                                        QDateTime::currentMSecsSinceEpoch());
    if (!id)
        return nullptr;
    return std::make_shared<AnswerRecorder>(storage, userId, *id);
}

AnswerRecorder::AnswerRecorder(Storage& storage, qint64 userId, qint64 answerId)
    : m_storage(storage)
    , m_userId(userId)
    , m_answerId(answerId) {
    m_clock.start();
}

AnswerRecorder::~AnswerRecorder() {
    if (!m_ended)
        failed(QString::fromLatin1(kUnfinished));
}

HttpResponse AnswerRecorder::withHeader(HttpResponse response) const {
    response.headers.append(qMakePair(QByteArray(kAnswerHeader), QByteArray::number(m_answerId)));
    return response;
}

void AnswerRecorder::piece(const QString& text) {
    if (m_ended || text.isEmpty())
        return;
    if (!m_firstPieceMs)
        m_firstPieceMs = m_clock.elapsed();
    m_text += text;
}

void AnswerRecorder::complete(const QString& text, const std::optional<ChatUsage>& usage) {
    AnswerOutcome outcome;
    outcome.state = AnswerState::Complete;
    outcome.text = text;
    if (usage)
        outcome.usageJson = QJsonDocument(usage->toJson()).toJson(QJsonDocument::Compact);
    finish(std::move(outcome));
}

void AnswerRecorder::stopped() {
    AnswerOutcome outcome;
    outcome.state = AnswerState::Stopped;
    outcome.text = m_text;
    finish(std::move(outcome));
}

void AnswerRecorder::failed(const QString& reason) {
    AnswerOutcome outcome;
    outcome.state = AnswerState::Failed;
    outcome.text = m_text;
    outcome.reason = reason;
    finish(std::move(outcome));
}

void AnswerRecorder::finish(AnswerOutcome outcome) {
    if (m_ended)
        return;
    m_ended = true;
    outcome.firstPieceMs = m_firstPieceMs;
    outcome.durationMs = m_clock.elapsed();
    // The answer itself has gone out (or is going) to the client whatever
    // happens here; a database that fails now costs the stored copy only.
    try {
        m_storage.finishAnswer(m_userId, m_answerId, outcome);
    } catch (const std::exception& e) {
        qWarning("answer %lld could not be stored: %s", m_answerId, e.what());
    }
}

} // namespace quillora::server
