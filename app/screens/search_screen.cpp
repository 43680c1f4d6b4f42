#include "screens/search_screen.h"

#include "screens/added_model_labels.h"

#include <catalogue/builtin_models.h>

#include <algorithm>
#include <cmath>

SearchScreenState::SearchScreenState(QObject* parent)
    : ScreenState(parent) {
    connect(&services(), &AppServices::catalogueChanged, this,
            &SearchScreenState::modelLabelsChanged);
}

QVariantMap SearchScreenState::modelLabels() const {
    return addedModelLabels(services().catalogue());
}

QList<QObject*> SearchScreenState::results() const {
    QList<QObject*> objects;
    objects.reserve(_results.size());
    for (const SharedRecord& record : _results)
        objects.append(record.get());
    return objects;
}

void SearchScreenState::startSearch() {
    const QString keywords = _searchController.trimmed();
    if (keywords.isEmpty())
        return;
    _keywords = keywords;
    setPages(1, _totalPages);
    setResults({});
    _search();
}

void SearchScreenState::previousPage() {
    setPages(_currentPage - 1, _totalPages);
    _search();
}

void SearchScreenState::nextPage() {
    setPages(_currentPage + 1, _totalPages);
    _search();
}

void SearchScreenState::pageByKey(int direction) {
    const QString field = _searchController.trimmed();
    if (!field.isEmpty() && field != _keywords) {
        startSearch();
        return;
    }
    if (direction < 0 && _currentPage > 1)
        previousPage();
    else if (direction > 0 && _currentPage < _totalPages)
        nextPage();
}

void SearchScreenState::_search() {
    if (_keywords.isEmpty()) {
        snackBars().show(SnackBarMessage{
            .text = QStringLiteral("Please enter keywords first (请先输入搜索关键词)"),
            .durationMs = 4000});
        return;
    }
    setIsLoading(true);
    setResults({});
    const QString keywords = _keywords;
    const qint64 page = _currentPage;
    // Answers may arrive in any order; only the one to the latest search counts.
    const quint64 search = ++m_latestSearch;
    api().search(
        keywords, int(page), _pageSize, guarded([this, search](const Result<SearchPage>& answer) {
            if (search != m_latestSearch)
                return;
            if (!answer.ok()) {
                fail(answer.error().text());
                return;
            }
            const SearchPage& found = answer.value();
            setResults(ChatRecord::fromArray(found.results));
            askForCatalogueIfNeeded();
            if (!found.hasPagination) {
                fail(RequestError::other(QStringLiteral("The search answer has no pagination"))
                         .text());
                return;
            }
            m_totalResults = found.total;
            setPages(found.page, found.totalPages);
            setIsLoading(false);
        }),
        guarded([this, search](const QString& noUser) {
            if (search == m_latestSearch)
                fail(noUser);
        }));
}

void SearchScreenState::askForCatalogueIfNeeded() {
    // Only hits of a model the client does not know need the catalogue for their label.
    const bool added = std::any_of(_results.begin(), _results.end(), [](const SharedRecord& r) {
        const QString model = r->value(QStringLiteral("api_name")).toString();
        return !model.isEmpty() && !quillora::catalogue::findModel(model);
    });
    if (added && !m_askedForCatalogue)
        m_askedForCatalogue = readServerCatalogue(services(), api());
}

void SearchScreenState::fail(const QString& text) {
    snackBars().show(QStringLiteral("Search failed (搜索失败): ") + text);
    setIsLoading(false);
}

void SearchScreenState::_showFullScreenDialog(QObject* entry) {
    navigator().pushPage(QStringLiteral("ChatRecordCardScreen"),
                         {{QStringLiteral("chat"), QVariant::fromValue(entry)},
                          {QStringLiteral("showSaveButton"), false}});
}

void SearchScreenState::setResults(SharedRecordList results) {
    _results = std::move(results);
    emit resultsChanged();
}

void SearchScreenState::setPages(qint64 current, qint64 total) {
    _currentPage = current;
    _totalPages = total;
    emit pageChanged();
}

QString SearchScreenState::formatTimestamp(const QVariant& createdAt) const {
    return _formatTimestamp(createdAt.toString(), QDateTime::currentDateTime());
}

QString SearchScreenState::_formatTimestamp(const QString& text, const QDateTime& now) {
    const QDateTime then = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!then.isValid())
        return QString();
    const double seconds = double(then.msecsTo(now)) / 1000.0;
    const double minutes = seconds / 60;
    const double hours = minutes / 60;
    const double days = hours / 24;
    const double months = days / 30;
    const double years = days / 365;
    auto n = [](double value) { return QString::number(std::llround(value)); };
    if (seconds < 45)
        return QStringLiteral("now");
    if (seconds < 90)
        return QStringLiteral("1m");
    if (minutes < 45)
        return n(minutes) + "m";
    if (minutes < 90)
        return QStringLiteral("~1h");
    if (hours < 24)
        return n(hours) + "h";
    if (hours < 48)
        return QStringLiteral("~1d");
    if (days < 30)
        return n(days) + "d";
    if (days < 60)
        return QStringLiteral("~1mo");
    if (days < 365)
        return n(months) + "mo";
    if (years < 2)
        return QStringLiteral("~1y");
    return n(years) + "y";
}
