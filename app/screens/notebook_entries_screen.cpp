#include "screens/notebook_entries_screen.h"

#include "screens/added_model_labels.h"
#include "services/debug_log.h"

NotebookEntriesScreenState::NotebookEntriesScreenState(QObject* parent)
    : ScreenState(parent) {
    connect(&services(), &AppServices::catalogueChanged, this,
            &NotebookEntriesScreenState::modelLabelsChanged);
}

QVariantMap NotebookEntriesScreenState::modelLabels() const {
    return addedModelLabels(services().catalogue());
}

void NotebookEntriesScreenState::askForCatalogue() {
    if (!m_askedForCatalogue)
        m_askedForCatalogue = readServerCatalogue(services(), api());
}

void NotebookEntriesScreenState::setNotebookId(qint64 id) {
    if (m_notebookId == id)
        return;
    m_notebookId = id;
    emit notebookIdChanged();
}

QVariantList NotebookEntriesScreenState::entries() const {
    QVariantList list;
    list.reserve(_entries.size());
    for (const SharedRecord& entry : _entries)
        list.append(QVariant::fromValue(entry.data()));
    return list;
}

void NotebookEntriesScreenState::_fetchEntries() {
    askForCatalogue();
    setIsLoading(true);
    api().entriesPage(
        m_notebookId, int(_currentPage), _pageSize,
        guarded([this](const Result<EntriesPage>& result) {
            if (result.ok()) {
                _entries = ChatRecord::fromArray(result.value().results);
                _totalPages = result.value().totalPages;
                emit entriesChanged();
                emit pageChanged();
            } else {
                const QString text = result.error().text();
                debugLine(QStringLiteral("Error fetching entries: ") + text);
                snackBars().show(QStringLiteral("Failed to fetch entries (获取条目失败): ") + text);
            }
            setIsLoading(false);
        }));
}

void NotebookEntriesScreenState::_nextPage() {
    if (_currentPage >= _totalPages)
        return;
    ++_currentPage;
    emit pageChanged();
    _fetchEntries();
}

void NotebookEntriesScreenState::_previousPage() {
    if (_currentPage <= 1)
        return;
    --_currentPage;
    emit pageChanged();
    _fetchEntries();
}

void NotebookEntriesScreenState::_showFullScreenDialog(ChatRecord* entry) {
    if (!entry)
        return;
    navigator().pushPage(QStringLiteral("ChatRecordCardScreen"),
                         {{QStringLiteral("chat"), QVariant::fromValue(entry)},
                          {QStringLiteral("showSaveButton"), true},
                          {QStringLiteral("showUpdateButton"), true},
                          {QStringLiteral("notebookName"),
                           screen() ? screen()->property("notebookName") : QVariant()}});
}
