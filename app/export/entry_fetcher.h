#pragma once

#include "services/backend_api.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>

// Fetches every entry of one notebook, one page after the other (newest first, as the
// notebook shows them), reporting progress after each page. An entry that a later page
// repeats (entries added while the export runs move the pages) is kept once.
//
// Ends exactly once with finished() or failed(), unless cancelled first; after cancel() nothing
// more is reported and answers still on their way are ignored.
class EntryFetcher : public QObject {
    Q_OBJECT

public:
    static constexpr int kPageSize = 100;

    // The pages are requested with the api's login.
    EntryFetcher(BackendApi* api, qint64 notebookId, QObject* parent = nullptr);

    void setPageSize(int size) { m_pageSize = size; }
    // Makes a 401 on any page the end of the login (see BackendApi).
    void setLoginExpiry(std::optional<LoginExpiry> expiry) { m_expiry = std::move(expiry); }
    void start();
    void cancel();
    bool isRunning() const { return m_running; }

signals:
    // total is the backend's count of entries, or an estimate from the page count when the
    // backend gives none.
    void progress(qint64 fetched, qint64 total);
    void finished(const QList<QJsonObject>& entries);
    void failed(const RequestError& error);

private:
    void fetchPage();

    BackendApi* m_api;
    qint64 m_notebookId;
    std::optional<LoginExpiry> m_expiry;
    int m_pageSize = kPageSize;
    int m_page = 1;
    bool m_running = false;
    QList<QJsonObject> m_entries;
    QSet<QString> m_seenIds;
};
