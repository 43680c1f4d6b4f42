#include "answer_store.h"

#include "storage.h"

#include <atomic>

namespace quillora::server {

namespace {

// Ids reserved at a time: one write per this many answers.
constexpr qint64 kIdBlock = 100;

} // namespace

AnswerStore::AnswerStore(const QString& database) {
    static std::atomic<int> serial{0};
    m_thread.setObjectName(QStringLiteral("answer-store"));
    m_thread.start();
    m_writer = new QObject;
    m_writer->moveToThread(&m_thread);
    // The connection belongs to the thread that opens it.
    QMetaObject::invokeMethod(
        m_writer,
        [this, database] {
            m_storage = std::make_unique<Storage>(
                database, QStringLiteral("quillora-answers-%1").arg(serial++));
            // An answer's end waits for its write: a commit that waits for
            // the disk too would hold every answer back by an fsync.
            m_storage->setLazyCommits(true);
            QString problem;
            if (!m_storage->open(&problem))
                qWarning("answers: %s; trying again with the first answer", qPrintable(problem));
        },
        Qt::BlockingQueuedConnection);
}

AnswerStore::~AnswerStore() {
    QMetaObject::invokeMethod(
        m_writer,
        [this] {
            drain();
            m_storage.reset();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_writer;
}

qint64 AnswerStore::nextId(Storage& storage) {
    QMutexLocker lock(&m_idMutex);
    if (m_nextId == m_endId) {
        m_nextId = storage.reserveAnswerIds(kIdBlock);
        m_endId = m_nextId + kIdBlock;
    }
    return m_nextId++;
}

void AnswerStore::save(StoredAnswer answer) {
    QMutexLocker lock(&m_mutex);
    m_waiting.append(std::move(answer));
    if (!m_draining) {
        m_draining = true;
        QMetaObject::invokeMethod(
            m_writer, [this] { drain(); }, Qt::QueuedConnection);
    }
}

void AnswerStore::drain() {
    for (;;) {
        QList<StoredAnswer> batch;
        {
            QMutexLocker lock(&m_mutex);
            if (m_waiting.isEmpty()) {
                m_draining = false;
                return;
            }
            batch.swap(m_waiting);
        }
        QList<qint64> ids;
        for (const StoredAnswer& a : std::as_const(batch))
            ids.append(a.id);
        // Whatever happens here, the answers themselves reach their clients.
        try {
            m_storage->storeAnswers(batch);
        } catch (const std::exception& e) {
            qWarning("answers: %lld answers could not be stored: %s", qint64(batch.size()),
                     e.what());
        }
        emit saved(ids);
    }
}

} // namespace quillora::server
