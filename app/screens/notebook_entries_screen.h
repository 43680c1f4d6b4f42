#pragma once

#include "screens/chat_record.h"
#include "screens/screen_state.h"

#include <QVariantList>
#include <QVariantMap>

// The entries of one notebook, six per page. The entries are the records of the last page
// fetched, shared with the record screen that "View" opens (an edit there shows here). A failed
// fetch keeps the page number that was asked for and the entries of the page before.
class NotebookEntriesScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 notebookId READ notebookId WRITE setNotebookId NOTIFY notebookIdChanged)
    // The records of the page (ChatRecord objects), in the backend's order.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(qint64 currentPage READ currentPage NOTIFY pageChanged)
    Q_PROPERTY(qint64 totalPages READ totalPages NOTIFY pageChanged)
    // How the cards name the models a server added (id → label, from its catalogue); a built-in
    // model is named by its api_name, as it always has been.
    Q_PROPERTY(QVariantMap modelLabels READ modelLabels NOTIFY modelLabelsChanged)

public:
    static constexpr int _pageSize = 6;

    explicit NotebookEntriesScreenState(QObject* parent = nullptr);

    qint64 notebookId() const { return m_notebookId; }
    void setNotebookId(qint64 id);
    QVariantList entries() const;
    const SharedRecordList& entryRecords() const { return _entries; }
    qint64 currentPage() const { return _currentPage; }
    qint64 totalPages() const { return _totalPages; }
    QVariantMap modelLabels() const;

    Q_INVOKABLE void fetchEntries() { _fetchEntries(); }
    Q_INVOKABLE void nextPage() { _nextPage(); }
    Q_INVOKABLE void previousPage() { _previousPage(); }
    // Opens the record screen for one of this page's records, with Save offered.
    Q_INVOKABLE void showFullScreenDialog(ChatRecord* entry) { _showFullScreenDialog(entry); }

signals:
    void notebookIdChanged();
    void entriesChanged();
    void pageChanged();
    void modelLabelsChanged();

private:
    void _fetchEntries();
    void _nextPage();
    void _previousPage();
    void _showFullScreenDialog(ChatRecord* entry);
    // Reads the server's catalogue when no screen has yet.
    void askForCatalogue();

    qint64 m_notebookId = 0;
    SharedRecordList _entries;
    qint64 _currentPage = 1;
    qint64 _totalPages = 1;
    bool m_askedForCatalogue = false;
};
