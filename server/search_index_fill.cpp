#include "search_index_fill.h"

#include "storage.h"

#include <atomic>

namespace quillora::server {

namespace {
constexpr int kBatch = 500;
} // namespace

SearchIndexFill::SearchIndexFill(QString database, int retryMs)
    : m_database(std::move(database))
    , m_retryMs(retryMs) {
    setObjectName(QStringLiteral("search-index-fill"));
}

SearchIndexFill::~SearchIndexFill() {
    m_stop = true;
    wait();
}

void SearchIndexFill::run() {
    static std::atomic<int> serial{0};
    Storage storage(m_database, QStringLiteral("quillora-index-fill-%1").arg(serial++));
    QString error;
    if (!storage.open(&error)) {
        qWarning("search index: cannot fill it now: %s", qPrintable(error));
        return;
    }
    try {
        if (!storage.searchIndexMissing() || !storage.claimSearchIndexFill())
            return;
        qWarning("search index: indexing the existing entries and conversations");
        qint64 afterEntry = 0;
        qint64 afterTurn = 0;
        qint64 afterAnswer = 0;
        qint64 batches = 0;
        while (!m_stop) {
            try {
                if (!storage.searchIndexMissing())
                    break;
                if (storage.entryIndexMissing())
                    storage.fillEntryIndex(&afterEntry, kBatch);
                else
                    storage.fillConversationIndex(&afterTurn, &afterAnswer, kBatch);
                ++batches;
            } catch (const StorageError&) {
                // The database went away for a while: the next batch tries again.
                QThread::msleep(uint(m_retryMs));
            }
        }
        if (!m_stop)
            qWarning("search index: complete (%lld batches)", batches);
    } catch (const StorageError& e) {
        qWarning("search index: cannot fill it now: %s", e.what());
    }
}

} // namespace quillora::server
