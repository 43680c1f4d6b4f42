#pragma once

#include "screens/chat_record.h"
#include "screens/screen_state.h"

#include <QDateTime>

// Searches every saved entry of the user for a keyword, six hits a page.
// Paging reuses the keywords of the search last started, whatever the field
// holds now; the page keys start a search of a changed field instead. Only the answer to the search
// (or page) asked for last is shown; answers to earlier ones are dropped whenever they arrive.
class SearchScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The keyword field's text, bound by the view.
    Q_PROPERTY(QString searchText MEMBER _searchController NOTIFY searchTextChanged)
    Q_PROPERTY(QList<QObject*> results READ results NOTIFY resultsChanged)
    Q_PROPERTY(int currentPage READ currentPage NOTIFY pageChanged)
    Q_PROPERTY(int totalPages READ totalPages NOTIFY pageChanged)
    // The hits in all pages as the server counts them; -1 when its answer does not say.
    Q_PROPERTY(qint64 totalResults READ totalResults NOTIFY pageChanged)
    // How the cards name the models a server added (id → label, from its catalogue); a built-in
    // model is named by its api_name, as it always has been.
    Q_PROPERTY(QVariantMap modelLabels READ modelLabels NOTIFY modelLabelsChanged)

public:
    static constexpr int _pageSize = 6;

    explicit SearchScreenState(QObject* parent = nullptr);

    QList<QObject*> results() const;
    int currentPage() const { return int(_currentPage); }
    int totalPages() const { return int(_totalPages); }
    qint64 totalResults() const { return m_totalResults; }
    QVariantMap modelLabels() const;

    // The search button and Enter: blank keywords do nothing.
    Q_INVOKABLE void startSearch();
    Q_INVOKABLE void previousPage();
    Q_INVOKABLE void nextPage();
    // Page Up (-1) and Page Down (+1): a page of the keywords searched, or, when the field
    // holds other keywords now, a search of those from page 1.
    Q_INVOKABLE void pageByKey(int direction);
    Q_INVOKABLE void showFullScreenDialog(QObject* entry) { _showFullScreenDialog(entry); }
    Q_INVOKABLE QString formatTimestamp(const QVariant& createdAt) const;

    // The time from `text` (ISO 8601; without a zone it is local time) until
    // `now`, as "now", "5m", "~1h", "3h", "~1d", "10d", "~1mo", "3mo", "~1y", "2y".
    static QString _formatTimestamp(const QString& text, const QDateTime& now);

signals:
    void searchTextChanged();
    void resultsChanged();
    void pageChanged();
    void modelLabelsChanged();

private:
    void _search();
    void _showFullScreenDialog(QObject* entry);
    void setResults(SharedRecordList results);
    // Reads the server's catalogue once, when a hit is of a model a server added and no screen
    // has read it yet.
    void askForCatalogueIfNeeded();
    void setPages(qint64 current, qint64 total);
    void fail(const QString& text);

    QString _searchController;
    QString _keywords;
    SharedRecordList _results;
    qint64 _currentPage = 1;
    qint64 _totalPages = 1;
    quint64 m_latestSearch = 0; // counts searches and pages asked for
    qint64 m_totalResults = -1;
    bool m_askedForCatalogue = false;
};
