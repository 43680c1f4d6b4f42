#include "screens/live_strip.h"

LiveStripModel::LiveStripModel(QObject* parent)
    : QAbstractListModel(parent) {
    m_ticker.setInterval(250);
    connect(&m_ticker, &QTimer::timeout, this, &LiveStripModel::tick);
}

int LiveStripModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant LiveStripModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const LiveRequest& e = m_entries.at(index.row());
    switch (role) {
    case KeyRole:
        return e.key;
    case ModelRole:
        return e.model;
    case LabelRole:
        return e.label;
    case SecondsRole:
        return e.shownSeconds;
    case CharactersRole:
        return int(e.text.size());
    case FailedRole:
        return e.failed;
    case ReasonRole:
        return e.reason;
    case GroupRole:
        return e.group;
    case PromptRole:
        return e.prompt;
    case NoteRole:
        return e.imagesWithheld ? kImagesNotSentNote : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> LiveStripModel::roleNames() const {
    return {{KeyRole, "key"},         {ModelRole, "model"},           {LabelRole, "label"},
            {SecondsRole, "seconds"}, {CharactersRole, "characters"}, {FailedRole, "failed"},
            {ReasonRole, "reason"},   {GroupRole, "group"},           {PromptRole, "prompt"},
            {NoteRole, "note"}};
}

void LiveStripModel::updateGroups() {
    QVariantList groups;
    int last = 0;
    for (const LiveRequest& e : m_entries) {
        if (e.group == last)
            continue;
        last = e.group;
        groups.append(
            QVariantMap{{QStringLiteral("group"), e.group}, {QStringLiteral("prompt"), e.prompt}});
    }
    if (groups == m_groups)
        return;
    m_groups = groups;
    emit groupsChanged();
}

int LiveStripModel::runningCount() const {
    return int(std::count_if(m_entries.begin(), m_entries.end(),
                             [](const LiveRequest& e) { return !e.failed; }));
}

int LiveStripModel::rowOf(int key) const {
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).key == key)
            return i;
    return -1;
}

LiveRequest* LiveStripModel::find(int key) {
    const int row = rowOf(key);
    return row < 0 ? nullptr : &m_entries[row];
}

int LiveStripModel::add(LiveRequest request) {
    request.key = ++m_lastKey;
    if (!request.dispatch || m_lastDispatch.lock() != request.dispatch)
        ++m_lastGroup;
    m_lastDispatch = request.dispatch;
    request.group = m_lastGroup;
    request.clock.start();
    const int row = int(m_entries.size());
    beginInsertRows({}, row, row);
    m_entries.append(std::move(request));
    endInsertRows();
    m_ticker.start();
    updateGroups();
    emit countChanged();
    return m_lastKey;
}

void LiveStripModel::remove(int key) {
    const int row = rowOf(key);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    m_entries.removeAt(row);
    endRemoveRows();
    if (runningCount() == 0)
        m_ticker.stop();
    updateGroups();
    emit countChanged();
}

void LiveStripModel::removeFailed() {
    for (int row = int(m_entries.size()) - 1; row >= 0; --row)
        if (m_entries.at(row).failed)
            remove(m_entries.at(row).key);
}

void LiveStripModel::appendText(int key, const QString& piece) {
    const int row = rowOf(key);
    if (row < 0 || piece.isEmpty())
        return;
    m_entries[row].text += piece;
    changed(row, {CharactersRole});
}

void LiveStripModel::setFailed(int key, const QString& reason) {
    const int row = rowOf(key);
    if (row < 0)
        return;
    m_entries[row].failed = true;
    m_entries[row].reason = reason;
    m_entries[row].requestId = 0;
    changed(row, {FailedRole, ReasonRole});
    if (runningCount() == 0)
        m_ticker.stop();
    emit countChanged();
}

void LiveStripModel::restart(int key) {
    const int row = rowOf(key);
    if (row < 0)
        return;
    LiveRequest& e = m_entries[row];
    e.failed = false;
    e.reason.clear();
    e.text.clear();
    e.shownSeconds = 0;
    e.clock.start();
    changed(row, {FailedRole, ReasonRole, CharactersRole, SecondsRole});
    m_ticker.start();
    emit countChanged();
}

void LiveStripModel::setRequestId(int key, HttpClient::RequestId id) {
    if (LiveRequest* e = find(key))
        e->requestId = id;
}

void LiveStripModel::tick() {
    for (int row = 0; row < m_entries.size(); ++row) {
        LiveRequest& e = m_entries[row];
        if (e.failed)
            continue;
        const int seconds = int(e.clock.elapsed() / 1000);
        if (seconds != e.shownSeconds) {
            e.shownSeconds = seconds;
            changed(row, {SecondsRole});
        }
    }
}

void LiveStripModel::changed(int row, const QList<int>& roles) {
    const QModelIndex at = index(row);
    emit dataChanged(at, at, roles);
}
