#pragma once

#include "services/conversation_readers.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// How long ago an ISO 8601 time was, as the conversations panel says it: "just now (刚刚)",
// "5 min ago (5分钟前)", "3 h ago (3小时前)", "yesterday (昨天)", "4 days ago (4天前)", and the
// local date (2025-04-21) from a week on. An unreadable time gives "".
QString relativeTime(const QString& isoTime, const QDateTime& now);

// The relative times of a list move on by themselves: once a minute every row's `when` is
// announced as changed.
class RelativeTimeList : public QAbstractListModel {
    Q_OBJECT

public:
    explicit RelativeTimeList(QObject* parent = nullptr);

protected:
    virtual int whenRole() const = 0;

private:
    QTimer m_minutes;
};

// The conversations of the list, newest updated first as the server gives them, page after page.
// Roles: conversationId, title (a conversation not titled yet reads "New conversation (新对话)"),
// when (see relativeTime), isOpen (the one open on the chat screen).
class ConversationListModel : public RelativeTimeList {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole, TitleRole, WhenRole, IsOpenRole };

    using RelativeTimeList::RelativeTimeList;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }

    // Page 1 replaces the rows, later pages add theirs (a conversation already listed, moved
    // meanwhile, is not listed twice).
    void setPage(const QList<Conversation>& conversations, bool first);
    // A conversation created, renamed or written to: at the top with its new title and time.
    void putFirst(const Conversation& conversation);
    void remove(qint64 id);
    void setOpenId(qint64 id);
    const Conversation* find(qint64 id) const;

signals:
    void countChanged();

protected:
    int whenRole() const override { return WhenRole; }

private:
    int rowOf(qint64 id) const;

    QList<Conversation> m_rows;
    qint64 m_openId = 0;
};

// The hits of a search over the conversations, newest first. Roles: conversationId, turnId,
// title, answerModel (empty when the prompt matched), snippet (the matching text around its first
// match, on one line), when.
class ConversationHitModel : public RelativeTimeList {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ConversationIdRole = Qt::UserRole,
        TurnIdRole,
        TitleRole,
        ModelRole,
        SnippetRole,
        WhenRole
    };

    using RelativeTimeList::RelativeTimeList;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }

    void setHits(const QList<ConversationHit>& hits, const QString& keyword, bool first);
    void clear();
    const ConversationHit* at(int row) const;

signals:
    void countChanged();

protected:
    int whenRole() const override { return WhenRole; }

private:
    struct Row {
        ConversationHit hit;
        QString snippet;
    };
    QList<Row> m_rows;
};

// The text around the first case-insensitive match of keyword, at most about `width`
// characters, on one line, with "…" where it was cut.
QString hitSnippet(const QString& text, const QString& keyword, int width = 90);
