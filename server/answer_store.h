// Writes the answers of conversations for every worker thread of the
// process. Answers are written once, when they end, on a thread of their own
// with its own database connection, all those waiting in one transaction: a
// dozen models ending together share one commit, and no worker's event loop
// waits for the database meanwhile. Its commits do not wait for the disk
// (lazy commits): an answer survives the server crashing, and a power cut
// may take the last second of answers. Ids are handed out when an answer
// begins, from blocks the process reserves in the database.
#pragma once

#include "conversation_records.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <memory>

namespace quillora::server {

class Storage;

class AnswerStore : public QObject {
    Q_OBJECT
public:
    explicit AnswerStore(const QString& database);
    // Writes what is still waiting, then stops the thread.
    ~AnswerStore() override;

    // A new answer id. storage: the calling thread's connection, which
    // reserves the next block when this one is used up (throws StorageError
    // when it cannot).
    qint64 nextId(Storage& storage);
    // Queues the answer; saved() names it once it is written (or could not be).
    void save(StoredAnswer answer);

signals:
    // The answers of one transaction, emitted on the writer's thread.
    void saved(const QList<qint64>& ids);

private:
    void drain();

    QThread m_thread;
    QObject* m_writer = nullptr; // lives in m_thread, with the connection
    std::unique_ptr<Storage> m_storage;
    QMutex m_mutex;
    QList<StoredAnswer> m_waiting;
    bool m_draining = false; // a drain is queued or running
    QMutex m_idMutex;
    qint64 m_nextId = 0;
    qint64 m_endId = 0;
};

} // namespace quillora::server
