/*
 * Supplies the list models behind the conversations panel and the two text helpers they use.
 * Conversations and search hits each sit in a plain list, and insertions, moves, removals and
 * resets are bracketed by the matching begin and end calls of the Qt model, so that attached views
 * stay in step. Relative times are worked out when a view asks for them, which is why the shared
 * base class has a timer that announces the time role as changed.
 */
#include "screens/conversation_list.h"

#include <QRegularExpression>

QString relativeTime(const QString& isoTime, const QDateTime& now) {
    const QDateTime then = QDateTime::fromString(isoTime, Qt::ISODateWithMs);
    if (!then.isValid())
        return {};
    // A time ahead of now, as when two clocks differ, counts as 0 seconds and reads "just now".
    const qint64 seconds = std::max<qint64>(0, then.secsTo(now));
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    const QDate day = then.toLocalTime().date();
    // Days are calendar days in local time, while minutes and hours are elapsed time. From 23:00
    // to 01:30 is 2 hours but 1 day, so it reads "yesterday"; from 23:50 to 00:20 the minutes are
    // tested first, so it reads "30 min ago".
    const qint64 days = day.daysTo(now.toLocalTime().date());
    if (minutes < 1)
        return QStringLiteral("just now (刚刚)");
    if (hours < 1)
        return QStringLiteral("%1 min ago (%1分钟前)").arg(minutes);
    if (days < 1)
        return QStringLiteral("%1 h ago (%1小时前)").arg(hours);
    if (days == 1)
        return QStringLiteral("yesterday (昨天)");
    if (days < 7)
        return QStringLiteral("%1 days ago (%1天前)").arg(days);
    return day.toString(Qt::ISODate);
}

// Folds the text onto one line, then cuts a window of width characters around the match. With
// width 90, a line of 200 and a match at 100, the window starts at 70 and ends before 160, with an
// ellipsis on both sides; the ellipses come on top of width.
QString hitSnippet(const QString& text, const QString& keyword, int width) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString line = text;
    line.replace(blanks, QStringLiteral(" "));
    line = line.trimmed();
    if (line.size() <= width)
        return line;
    const qsizetype at = keyword.isEmpty() ? -1 : line.indexOf(keyword, 0, Qt::CaseInsensitive);
    // The match a third of the way in, so that what leads to it shows too.
    qsizetype start = at < 0 ? 0 : std::max<qsizetype>(0, at - width / 3);
    // Keeps the window full near the end of the line: a match at 190 of 200 would start at 160 and
    // is pulled back to 110. The line is longer than width here, so the limit is above 0.
    start = std::min<qsizetype>(start, line.size() - width);
    QString snippet = line.mid(start, width);
    if (start > 0)
        snippet.prepend(u'…');
    if (start + width < line.size())
        snippet.append(u'…');
    return snippet;
}

// ---- relative times --------------------------------------------------------

RelativeTimeList::RelativeTimeList(QObject* parent)
    : QAbstractListModel(parent) {
    m_minutes.setInterval(60 * 1000);
    // whenRole() is pure virtual in this class, so it may be called when the timer fires but not
    // while this constructor runs.
    connect(&m_minutes, &QTimer::timeout, this, [this] {
        if (rowCount() > 0)
            emit dataChanged(index(0), index(rowCount() - 1), {whenRole()});
    });
    m_minutes.start();
}

// ---- conversations ---------------------------------------------------------

int ConversationListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Conversation& c = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return c.id;
    case TitleRole:
        return c.title.trimmed().isEmpty() ? QStringLiteral("New conversation (新对话)") : c.title;
    case WhenRole:
        return relativeTime(c.updatedAt, QDateTime::currentDateTime());
    // Derived from m_openId and not stored in the row, so setOpenId has to announce the change
    // itself.
    case IsOpenRole:
        return c.id == m_openId;
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const {
    return {{IdRole, "conversationId"},
            {TitleRole, "title"},
            {WhenRole, "when"},
            {IsOpenRole, "isOpen"}};
}

int ConversationListModel::rowOf(qint64 id) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).id == id)
            return i;
    return -1;
}

// The pointer goes into m_rows and holds only until the rows change; copy the conversation before
// calling putFirst or remove.
const Conversation* ConversationListModel::find(qint64 id) const {
    const int row = rowOf(id);
    return row < 0 ? nullptr : &m_rows.at(row);
}

void ConversationListModel::setPage(const QList<Conversation>& conversations, bool first) {
    if (first) {
        beginResetModel();
        m_rows.clear();
        // rowOf sees the rows appended so far, so an id repeated within the page is kept once.
        for (const Conversation& c : conversations)
            if (rowOf(c.id) < 0)
                m_rows.append(c);
        endResetModel();
        emit countChanged();
        return;
    }
    // New rows are gathered first because beginInsertRows must be told the exact range before the
    // list grows. With 20 rows listed and 5 new ones the range is 20 to 24, both included.
    QList<Conversation> added;
    for (const Conversation& c : conversations)
        if (rowOf(c.id) < 0 && std::none_of(added.begin(), added.end(),
                                            [&c](const Conversation& a) { return a.id == c.id; }))
            added.append(c);
    if (added.isEmpty())
        return;
    const int from = int(m_rows.size());
    beginInsertRows({}, from, from + int(added.size()) - 1);
    m_rows.append(added);
    endInsertRows();
    emit countChanged();
}

void ConversationListModel::putFirst(const Conversation& conversation) {
    Conversation row = conversation;
    row.turns.clear(); // the list holds no turns
    const int at = rowOf(row.id);
    if (at < 0) {
        beginInsertRows({}, 0, 0);
        m_rows.prepend(row);
        endInsertRows();
        emit countChanged();
        return;
    }
    // Qt refuses a move of a row onto its own place, so a conversation already at the top is only
    // updated.
    if (at > 0) {
        beginMoveRows({}, at, at, {}, 0);
        m_rows.move(at, 0);
        endMoveRows();
    }
    m_rows[0] = row;
    emit dataChanged(index(0), index(0), {TitleRole, WhenRole});
}

void ConversationListModel::remove(qint64 id) {
    const int at = rowOf(id);
    if (at < 0)
        return;
    beginRemoveRows({}, at, at);
    m_rows.removeAt(at);
    endRemoveRows();
    emit countChanged();
}

void ConversationListModel::setOpenId(qint64 id) {
    if (m_openId == id)
        return;
    // Looked up before m_openId changes, so that the row losing the mark is announced as well as
    // the one gaining it. Either is -1 when that conversation is not listed.
    const int before = rowOf(m_openId);
    m_openId = id;
    for (int row : {before, rowOf(id)})
        if (row >= 0)
            emit dataChanged(index(row), index(row), {IsOpenRole});
}

// ---- search hits -----------------------------------------------------------

int ConversationHitModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ConversationHitModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& r = m_rows.at(index.row());
    switch (role) {
    case ConversationIdRole:
        return r.hit.conversationId;
    case TurnIdRole:
        return r.hit.turnId;
    case TitleRole:
        return r.hit.title.trimmed().isEmpty() ? QStringLiteral("New conversation (新对话)")
                                               : r.hit.title;
    case ModelRole:
        return r.hit.answerId > 0 ? r.hit.model : QString();
    case SnippetRole:
        return r.snippet;
    case WhenRole:
        return relativeTime(r.hit.createdAt, QDateTime::currentDateTime());
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationHitModel::roleNames() const {
    return {{ConversationIdRole, "conversationId"},
            {TurnIdRole, "turnId"},
            {TitleRole, "title"},
            {ModelRole, "answerModel"},
            {SnippetRole, "snippet"},
            {WhenRole, "when"}};
}

void ConversationHitModel::setHits(const QList<ConversationHit>& hits, const QString& keyword,
                                   bool first) {
    QList<Row> rows;
    rows.reserve(hits.size());
    // The snippet is cut once, when the hits arrive, because the keyword is not kept for data() to
    // use later. An answerId above 0 means the answer matched; otherwise the prompt did.
    for (const ConversationHit& hit : hits)
        rows.append({hit, hitSnippet(hit.answerId > 0 ? hit.text : hit.prompt, keyword)});
    if (first) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        emit countChanged();
        return;
    }
    if (rows.isEmpty())
        return;
    const int from = int(m_rows.size());
    beginInsertRows({}, from, from + int(rows.size()) - 1);
    m_rows.append(rows);
    endInsertRows();
    emit countChanged();
}

void ConversationHitModel::clear() {
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
    emit countChanged();
}

// Gives null for a row out of range; the pointer holds until the hits are replaced, extended or
// cleared.
const ConversationHit* ConversationHitModel::at(int row) const {
    return row < 0 || row >= m_rows.size() ? nullptr : &m_rows.at(row).hit;
}
