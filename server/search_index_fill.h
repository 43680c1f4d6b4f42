// Fills PostgreSQL's index of short sequences for the entries made before
// it existed, in batches of their own transactions, on a thread of its own
// after the server has started: the migration that adds it takes no lock on
// the entries and no time. One server fills at a time (an advisory lock);
// until the index is complete, searches for short keywords do without it.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>

namespace quillora::server {

class SearchIndexFill : public QThread {
public:
    SearchIndexFill(QString database, int retryMs);
    ~SearchIndexFill() override; // stops between two batches

protected:
    void run() override;

private:
    QString m_database;
    int m_retryMs;
    std::atomic<bool> m_stop{false};
};

} // namespace quillora::server
