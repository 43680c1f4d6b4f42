/*
 * Deletes conversations older than the retention time from a storage connection of its own. The
 * first run is queued by the constructor and starts once the event loop does; a timer repeats it.
 * A storage error is logged and left to the next run.
 */
#include "conversation_pruner.h"

#include "storage.h"

#include <QDateTime>
#include <QTimer>
#include <atomic>

namespace quillora::server {

namespace {

// Conversations per statement; each goes with its turns and answers.
constexpr qint64 kBatch = 100;
// Batches per run; what is left waits for the next run.
constexpr int kBatchesPerRun = 20;

} // namespace

ConversationPruner::ConversationPruner(const QString& database, int retentionDays, int intervalMs,
                                       QObject* parent)
    : QObject(parent)
    , m_retentionMs(qint64(retentionDays) * 86'400'000)
    , m_timer(new QTimer(this)) {
    static std::atomic<int> serial{0};
    // The serial gives each instance a distinct connection name.
    m_storage =
        std::make_unique<Storage>(database, QStringLiteral("quillora-prune-%1").arg(serial++));
    QString problem;
    if (!m_storage->open(&problem))
        qWarning("conversation retention: %s; trying again later", qPrintable(problem));
    connect(m_timer, &QTimer::timeout, this, &ConversationPruner::prune);
    m_timer->start(intervalMs);
    QTimer::singleShot(0, this, &ConversationPruner::prune);
}

// Defined here because the unique_ptr needs the complete Storage type, which the header only
// declares.
ConversationPruner::~ConversationPruner() = default;

void ConversationPruner::prune() {
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - m_retentionMs;
    qint64 total = 0;
    try {
        for (int i = 0; i < kBatchesPerRun; ++i) {
            const qint64 deleted = m_storage->pruneConversations(cutoff, kBatch);
            total += deleted;
            // A short batch means nothing is left; otherwise a run ends after 20 × 100 = 2000
            // conversations.
            if (deleted < kBatch)
                break;
        }
    } catch (const StorageError& e) {
        qWarning("conversation retention: %s; trying again later", e.what());
    }
    // Stands after the catch, so batches deleted before an error are still reported.
    if (total > 0)
        qInfo("conversation retention: deleted %lld conversations", total);
}

} // namespace quillora::server
