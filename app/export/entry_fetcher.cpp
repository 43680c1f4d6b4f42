#include "export/entry_fetcher.h"

#include <QJsonDocument>
#include <QPointer>

EntryFetcher::EntryFetcher(BackendApi* api, qint64 notebookId, QObject* parent)
    : QObject(parent)
    , m_api(api)
    , m_notebookId(notebookId) {}

void EntryFetcher::start() {
    m_running = true;
    m_page = 1;
    m_entries.clear();
    m_seenIds.clear();
    fetchPage();
}

void EntryFetcher::cancel() {
    m_running = false;
}

void EntryFetcher::fetchPage() {
    QPointer<EntryFetcher> self(this);
    const int page = m_page;
    m_api->entriesPage(
        m_notebookId, page, m_pageSize,
        [self, page](const Result<EntriesPage>& result) {
            if (!self || !self->m_running || self->m_page != page)
                return;
            if (!result.ok()) {
                self->m_running = false;
                emit self->failed(result.error());
                return;
            }
            const EntriesPage& answer = result.value();
            for (const QJsonValue& value : answer.results) {
                const QJsonObject entry = value.toObject();
                const QJsonValue id = entry.value(QStringLiteral("id"));
                if (!id.isUndefined() && !id.isNull()) {
                    const QString key = id.isString() ? u's' + id.toString()
                                                      : QString::number(id.toDouble(), 'g', 17);
                    if (self->m_seenIds.contains(key))
                        continue;
                    self->m_seenIds.insert(key);
                }
                self->m_entries.append(entry);
            }
            const bool last = answer.results.isEmpty() || page >= answer.totalPages;
            qint64 total = answer.total >= 0 ? answer.total : answer.totalPages * self->m_pageSize;
            if (last || total < self->m_entries.size())
                total =
                    last ? self->m_entries.size() : std::max<qint64>(total, self->m_entries.size());
            emit self->progress(self->m_entries.size(), total);
            if (!self || !self->m_running)
                return; // a progress handler cancelled or deleted the fetcher
            if (last) {
                self->m_running = false;
                emit self->finished(self->m_entries);
                return;
            }
            ++self->m_page;
            self->fetchPage();
        },
        m_expiry);
}
