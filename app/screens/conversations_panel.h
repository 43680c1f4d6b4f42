#pragma once

#include "screens/conversation_list.h"
#include "screens/screen_state.h"

#include <QList>
#include <functional>

// The conversations our server keeps, as the chat screen offers them (its panel beside the
// history), and the requests a dispatch is recorded with.
//
// When the chat screen opens it asks for the first page of the list. A 404 says the server keeps
// no conversations: the panel says so once, in grey, and the chat screen goes on as the original
// one. Any other failure leaves the question open; the next send asks again. Against a server that
// keeps them: the list page by page (newest updated first), the search over prompts and answers
// whose hits open a conversation at a turn, New conversation, rename and delete (the view asks
// first), and the conversation open on the screen. The one last open for this server and user is
// opened again when the chat screen opens. What opening shows is the chat screen's business
// (opened(), closed()).
//
// Requests a user starts here take a 401 as the end of the login (the application's message);
// the first question when the screen opens is quiet.
class ConversationsPanelState : public ScreenState {
    Q_OBJECT
    QML_ANONYMOUS
    // "off" (not offered), "asking", "kept", "notKept", "unavailable" (to be asked again).
    Q_PROPERTY(QString status READ statusName NOTIFY statusChanged)
    Q_PROPERTY(bool kept READ kept NOTIFY statusChanged)
    // The grey line of the panel: why there is no list, or "".
    Q_PROPERTY(QString note READ note NOTIFY statusChanged)
    Q_PROPERTY(ConversationListModel* list READ list CONSTANT)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY pagesChanged)
    // The search shown instead of the list while keyword is not empty.
    Q_PROPERTY(QString keyword READ keyword NOTIFY searchChanged)
    Q_PROPERTY(ConversationHitModel* hits READ hits CONSTANT)
    Q_PROPERTY(bool hitsHaveMore READ hitsHaveMore NOTIFY searchChanged)
    Q_PROPERTY(qint64 openId READ openId NOTIFY openChanged)
    Q_PROPERTY(bool folded READ folded WRITE setFolded NOTIFY foldedChanged)

public:
    enum class Status { Off, Asking, Kept, NotKept, Unavailable };
    static constexpr int kPageSize = 20;
    static constexpr int kMaxTitle = 200;

    explicit ConversationsPanelState(QObject* parent = nullptr);

    // Asks the server (the list's first page) unless `offered` is false, which leaves the chat
    // screen the original one for good.
    void start(bool offered);

    Status status() const { return m_status; }
    QString statusName() const;
    bool kept() const { return m_status == Status::Kept; }
    // The chat screen records and restores: the feature is on, whatever the server says.
    bool offered() const { return m_status != Status::Off; }
    QString note() const { return m_note; }
    ConversationListModel* list() { return &m_list; }
    bool hasMore() const { return m_page < m_totalPages; }
    QString keyword() const { return m_keyword; }
    ConversationHitModel* hits() { return &m_hits; }
    bool hitsHaveMore() const { return m_hitPage < m_hitTotalPages; }
    qint64 openId() const { return m_open.id; }
    bool folded() const { return m_folded; }
    void setFolded(bool folded);

    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void newConversation();
    // Opens a conversation; with a turn, the chat screen shows that turn's answers.
    Q_INVOKABLE void open(qint64 id, qint64 atTurn = 0);
    Q_INVOKABLE void rename(qint64 id, const QString& title);
    Q_INVOKABLE void remove(qint64 id);
    Q_INVOKABLE void search(const QString& keyword);
    Q_INVOKABLE void searchMore();
    Q_INVOKABLE void clearSearch();
    Q_INVOKABLE void openHit(int row);

    // For a dispatch: runs `next` once the server has said whether it keeps conversations and
    // the conversation being opened is open (at once when both are known). When the question is
    // open it is asked again; `loginRefused` is true when the server then refused the login (the
    // application has told the user).
    void whenKnown(std::function<void(bool loginRefused)> next);
    // The turn the chat requests of one dispatch are recorded into, in the open conversation
    // (made first when none is open, with this mode and selection; the open one follows the mode
    // and the selection of the user). A conversation gone meanwhile is replaced by a new one.
    struct Turn {
        qint64 conversationId = 0;
        qint64 turnId = 0;
    };
    void recordTurn(const QString& prompt, const QList<ChatMessage>& messages, const QString& mode,
                    const QStringList& models, std::function<void(Result<Turn>)> done);
    // The stored answer the conversation carries on with.
    void markCarried(qint64 conversationId, qint64 answerId);
    // The stored answer the user marked the best of its turn, or no longer.
    void markBest(qint64 conversationId, qint64 answerId, bool best);

signals:
    void statusChanged();
    void pagesChanged();
    void searchChanged();
    void openChanged();
    void foldedChanged();
    // A conversation was read to be shown (atTurn 0: from its newest answer).
    void opened(const Conversation& conversation, qint64 atTurn);
    // The open conversation's turn is to be brought into sight.
    void turnRequested(qint64 turnId);
    // The chat screen holds no conversation any more (New conversation, or the open one deleted).
    void closed();

private:
    void setStatus(Status status, const QString& note = {});
    // The list's first page; `quiet`: no expired-login reaction (the question on opening).
    void ask(bool quiet);
    void runWaiting(bool loginRefused);
    void openLast();
    // Reads a conversation and opens it; `quiet`: nothing is shown when that fails (the one last
    // open, opened again by itself).
    void fetch(qint64 id, qint64 atTurn, bool quiet);
    void setOpen(const Conversation& conversation);
    void rememberOpen();
    void createTurn(const QString& prompt, const QList<ChatMessage>& messages, const QString& mode,
                    const QStringList& models, bool mayReplace,
                    std::function<void(Result<Turn>)> done);
    void followUser(const QString& mode, const QStringList& models);
    void fetchHits(int page);
    void showFailure(const QString& prefix, const RequestError& error);

    Status m_status = Status::Off;
    QString m_note;
    bool m_asking = false;
    bool m_opening = false;
    QList<std::function<void(bool)>> m_waiting;
    ConversationListModel m_list;
    qint64 m_page = 0;
    qint64 m_totalPages = 0;
    QString m_keyword;
    ConversationHitModel m_hits;
    qint64 m_hitPage = 0;
    qint64 m_hitTotalPages = 0;
    Conversation m_open; // id 0: none; no turns kept here
    bool m_folded = false;
};
