// Deletes the conversations nobody has touched for the retention time
// (--conversation-retention-days): once at start, then periodically, a
// bounded batch at a time so that the thread it runs on stays responsive.
#pragma once

#include <QObject>
#include <memory>

class QTimer;

namespace quillora::server {

class Storage;

class ConversationPruner : public QObject {
    Q_OBJECT
public:
    ConversationPruner(const QString& database, int retentionDays, int intervalMs, QObject* parent);
    ~ConversationPruner() override;

private:
    void prune();

    std::unique_ptr<Storage> m_storage;
    qint64 m_retentionMs;
    QTimer* m_timer;
};

} // namespace quillora::server
