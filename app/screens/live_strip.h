#pragma once

#include "screens/prompt_image.h"
#include "services/backend_api.h"
#include "services/http_client.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <memory>

// One dispatch of the chat screen: how many of its models are still running, and whether
// an answer arrived or the user stopped one (which decides what its end does).
struct ChatDispatch {
    qsizetype pending = 0;
    bool answered = false;
    bool stopped = false;
    bool keepsPrompt = false;    // a retry: the prompt field is not its business
    QList<ChatMessage> messages; // what every request of the dispatch carries
    PromptImages images;         // attached to the prompt, for the models that take images
    // The turn of a kept conversation the answers are recorded into (0: not recorded).
    qint64 conversationId = 0;
    qint64 turnId = 0;
};

// One model's request while it runs, and after it failed until the next dispatch starts.
struct LiveRequest {
    int key = 0; // unique on the screen
    QString model;
    QString label;
    QString prompt;
    QList<ChatMessage> messages; // as the request carried them: a retry sends them again
    PromptImages images;         // the prompt's images (whether or not this model got them)
    bool imagesWithheld = false; // the model takes text only: the images were left out
    qint64 conversationId = 0;   // the turn it is recorded into, if any
    qint64 turnId = 0;
    // Regenerate of a card: its answer carries nothing on.
    bool sentAgain = false;
    std::shared_ptr<ChatDispatch> dispatch;
    // The prompt's dispatch the chip belongs to (set by the strip; a retry keeps it).
    int group = 0;
    HttpClient::RequestId requestId = 0;
    QElapsedTimer clock;
    QString text; // the answer received so far
    bool failed = false;
    QString reason;
    int shownSeconds = 0;
};

// The live strip of the chat screen: one chip per model that has not finished, in the
// order the requests started, and the failed ones. Roles: key, model, label, seconds,
// characters, failed, reason, group (the dispatch, counted from 1), prompt (the
// dispatch's prompt) and note (that the prompt's images were not sent to the model, or ""). The
// seconds of running chips tick while any runs. `groups` lists the dispatches that have chips, in
// order, each as {group, prompt}; it changes only when chips come and go, never while text arrives.
class LiveStripModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int runningCount READ runningCount NOTIFY countChanged)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY countChanged)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY groupsChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole,
        ModelRole,
        LabelRole,
        SecondsRole,
        CharactersRole,
        FailedRole,
        ReasonRole,
        GroupRole,
        PromptRole,
        NoteRole
    };

    explicit LiveStripModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_entries.size()); }
    int runningCount() const;
    int failedCount() const { return count() - runningCount(); }
    QVariantList groups() const { return m_groups; }

    LiveRequest* find(int key);
    const QList<LiveRequest>& entries() const { return m_entries; }
    // A new running chip at the end, in the group of its dispatch (a new group when the
    // dispatch is not the last chip's); returns its key.
    int add(LiveRequest request);
    void remove(int key);
    void removeFailed();
    void appendText(int key, const QString& piece);
    void setFailed(int key, const QString& reason);
    // Back to running (a retry): clock, text and reason start afresh.
    void restart(int key);
    void setRequestId(int key, HttpClient::RequestId id);

signals:
    void countChanged();
    void groupsChanged();

private:
    int rowOf(int key) const;
    void tick();
    void changed(int row, const QList<int>& roles);
    // After chips came or went: the groups anew, announced only when they differ.
    void updateGroups();

    QList<LiveRequest> m_entries;
    int m_lastKey = 0;
    int m_lastGroup = 0;
    std::weak_ptr<ChatDispatch> m_lastDispatch;
    QVariantList m_groups;
    QTimer m_ticker;
};
