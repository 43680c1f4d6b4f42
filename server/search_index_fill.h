// Fills PostgreSQL's index of sequences (search_grams.h) for the entries and
// conversation texts made before it existed, in batches of their own
// transactions, on a thread of its own after the server has started: the
// migrations that add it take no lock on the entries and no time. One server
// fills at a time (an advisory lock); until a part of the index is complete,
// the searches it would serve do without it.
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
