#pragma once

#include "screens/chat_record.h"
#include "screens/compare_view.h"
#include "screens/conversations_panel.h"
#include "screens/live_strip.h"
#include "screens/model_options_state.h"
#include "screens/prompt_attachments.h"
#include "screens/record_origin.h"
#include "screens/screen_state.h"
#include "services/backend_api.h"
#include "services/model_catalogue.h"

#include <QAbstractListModel>
#include <QList>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>
#include <utility>

// The chat history as a list model for the card grid: newest first, one role
// "modelData" that gives the record object itself (shared, never a copy). Beside each record
// it keeps where the record came from (RecordOrigin).
class ChatHistoryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void prepend(SharedRecord record, RecordOrigin origin = {});
    // Another conversation opened: its records instead of these (origins parallel to records).
    void reset(SharedRecordList records, QList<RecordOrigin> origins);
    const SharedRecordList& records() const { return m_records; }
    const QList<RecordOrigin>& origins() const { return m_origins; }
    Q_INVOKABLE QObject* recordAt(int position) const;
    RecordOrigin* originOf(const QObject* record);
    // Records that would be lost with the screen (neither recorded nor saved).
    int unkeptCount() const { return m_unkept; }
    void markKept(const QObject* record);

signals:
    void countChanged();
    void unkeptCountChanged();

private:
    SharedRecordList m_records;
    QList<RecordOrigin> m_origins;
    int m_unkept = 0;
};

// The chat screen's state: the models offered (the server's catalogue, else the built-in one),
// their per-model settings, and the
// ordered selection, the conversation (mode and message list), the dispatch of
// one prompt to every selected model at once, the history of answers, the
// user's e-mail address and logout.
class ChatScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList availableModels READ availableModels NOTIFY availableModelsChanged)
    // The rows of the selection dialog: {id, label, provider} grouped by provider; `provider` is
    // set on the first row of each group only (its heading).
    Q_PROPERTY(QVariantList dialogRows READ dialogRows NOTIFY availableModelsChanged)
    Q_PROPERTY(ModelOptionsState* modelOptions READ modelOptions CONSTANT)
    Q_PROPERTY(QStringList selectedModels READ selectedModels NOTIFY selectedModelsChanged)
    Q_PROPERTY(QString conversationMode READ conversationMode WRITE setConversationMode NOTIFY
                   conversationModeChanged)
    // The text of the prompt field, bound by the view (and cleared by a dispatch).
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    // The images attached to the prompt (cleared with it by a dispatch), and what the row under
    // the prompt says of them when some selected models take text only ("" otherwise).
    Q_PROPERTY(PromptAttachments* attachments READ attachments CONSTANT)
    Q_PROPERTY(QString attachmentsNote READ attachmentsNote NOTIFY attachmentsNoteChanged)
    Q_PROPERTY(ChatHistoryModel* history READ history CONSTANT)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY userEmailChanged)
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
    // The models still working (and the failed ones) of every running dispatch.
    Q_PROPERTY(LiveStripModel* liveStrip READ liveStrip CONSTANT)
    // The live view: the growing answer of one chip's model. Key 0: closed. Its state is
    // "running", "done", "stopped" or "failed"; the text stays when the model ends.
    Q_PROPERTY(int liveViewKey READ liveViewKey NOTIFY liveViewChanged)
    Q_PROPERTY(QString liveViewLabel READ liveViewLabel NOTIFY liveViewChanged)
    Q_PROPERTY(QString liveViewState READ liveViewState NOTIFY liveViewChanged)
    Q_PROPERTY(QString liveViewText READ liveViewText NOTIFY liveViewTextChanged)
    // The conversations our server keeps (the panel beside the history).
    Q_PROPERTY(ConversationsPanelState* conversations READ conversations CONSTANT)
    // Whether the additions to the original chat screen are on: Regenerate on the cards, a
    // record for a stopped answer, the selection, mode and prompt kept between runs.
    Q_PROPERTY(bool offersConversations READ offersConversations CONSTANT)
    // Leaving would lose answers: the server keeps no conversation and they are not saved.
    Q_PROPERTY(bool holdsUnsavedRecords READ holdsUnsavedRecords NOTIFY holdsUnsavedRecordsChanged)
    // Every dispatch's answers side by side (chat_compare.cpp).
    Q_PROPERTY(CompareSession* compare READ compare CONSTANT)

public:
    // The labels of the built-in catalogue, for the selection dialog and the history cards.
    Q_INVOKABLE static QString dialogLabel(const QString& id);
    Q_INVOKABLE static QString cardLabel(const QString& id);
    // The same from the catalogue in use, which also names the models a server added.
    Q_INVOKABLE QString modelDialogLabel(const QString& id) const;
    Q_INVOKABLE QString modelCardLabel(const QString& id) const;

    static inline const QString kSystemPrompt = QStringLiteral("You are a helpful assistant.");
    static constexpr int kMaxContinueMessages = 20;

    explicit ChatScreenState(QObject* parent = nullptr);
    ~ChatScreenState() override;

    QStringList availableModels() const { return _availableModels; }
    QVariantList dialogRows() const;
    ModelOptionsState* modelOptions() { return &m_modelOptions; }
    QStringList selectedModels() const { return _selectedModels; }
    QString conversationMode() const { return _conversationMode; }
    void setConversationMode(const QString& mode);
    QString prompt() const { return _promptController; }
    void setPrompt(const QString& prompt);
    ChatHistoryModel* history() { return &_chatHistory; }
    PromptAttachments* attachments() { return &m_attachments; }
    QString attachmentsNote() const;
    QString userEmail() const { return _userEmail; }
    QString supportEmail() const;
    const QList<ChatMessage>& messages() const { return _messages; }
    LiveStripModel* liveStrip() { return &m_liveStrip; }
    int liveViewKey() const { return m_liveViewKey; }
    QString liveViewLabel() const { return m_liveViewLabel; }
    QString liveViewState() const { return m_liveViewState; }
    QString liveViewText() const { return m_liveViewText; }
    ConversationsPanelState* conversations() { return m_conversations; }
    bool offersConversations() const { return m_conversations->offered(); }
    bool holdsUnsavedRecords() const;
    CompareSession* compare() { return &m_compare; }
    // The message list each model keeps in the "own" conversation mode.
    QList<ChatMessage> ownThread(const QString& model) const { return m_ownThreads.value(model); }

    // Selection dialog.
    Q_INVOKABLE void setModelSelected(const QString& id, bool selected);
    Q_INVOKABLE void selectAllModels();
    Q_INVOKABLE void cleanAllModels();

    Q_INVOKABLE void sendPrompt() { _sendPrompt(); }
    Q_INVOKABLE void openUserManual();
    Q_INVOKABLE void logout();
    // "Save (保存)" of a history card: the save-to-notebook flow for the record at
    // that position of the history.
    Q_INVOKABLE void saveToNotebook(int position) { _saveToNotebook(position); }
    // "View (查看)" of a history card: the record screen with its save action, over this one.
    Q_INVOKABLE void showFullScreen(int position);

    // Live strip: stop one running model (no record, no message), stop every running one,
    // send a failed model again with the message list its request carried.
    Q_INVOKABLE void stopModel(int key);
    Q_INVOKABLE void stopAll();
    Q_INVOKABLE void retryModel(int key);
    // Retries every failed model, each with the messages its failed request carried.
    Q_INVOKABLE void retryFailed();
    Q_INVOKABLE void openLiveView(int key);
    Q_INVOKABLE void closeLiveView();
    // "Regenerate (重新生成)" of a card: that model asked again with the prompt and the message
    // list of the record; the new answer comes as a new record (in a kept conversation, beside
    // the earlier one in the same turn).
    Q_INVOKABLE void regenerate(int position);

    // The compare view's actions on one column of the turn it shows: stop it; send it again
    // (a failed one under its chip, a finished or stopped one as a new request with the
    // same messages); make its answer the one the next "continue" prompt carries; save its
    // record. combine sends the prompt and the ticked columns' answers to one model.
    Q_INVOKABLE void stopColumn(int row);
    Q_INVOKABLE void retryColumn(int row);
    Q_INVOKABLE void continueWithColumn(int row);
    Q_INVOKABLE void saveColumn(int row);
    Q_INVOKABLE void combine(const QString& model);
    // "Best (最佳)": marks the column's answer the best of its turn (one per turn: the mark
    // moves), or unmarks it; kept on the server with the conversation when it keeps them.
    Q_INVOKABLE void markBestColumn(int row);

signals:
    void availableModelsChanged();
    void selectedModelsChanged();
    void conversationModeChanged();
    void promptChanged();
    void attachmentsNoteChanged();
    void userEmailChanged();
    // Every dispatch has ended (for tests and benchmarks).
    void dispatchFinished();
    void liveViewChanged();
    // Every change of liveViewText; a piece added at its end is announced first by
    // liveViewTextAppended, so that a view can add the piece instead of taking the whole text.
    void liveViewTextAppended(const QString& piece);
    void liveViewTextChanged();
    void holdsUnsavedRecordsChanged();
    // The selection was set from a kept conversation or from the settings.
    void selectionRestored();
    // The view brings this position of the history into sight (a search hit's turn).
    void historyPositionRequested(int position);

private:
    void _sendPrompt();
    // Starts every model of one dispatch (recorded into `turn` when it has an id).
    void startDispatch(const QString& prompt, const QStringList& models,
                       const QList<ChatMessage>& messages, ConversationsPanelState::Turn turn);
    // What the press shows, once: the busy state, and the failed chips of earlier dispatches
    // go. After the requests have started, or at once when the dispatch waits.
    void showPress();
    // A dispatch that ends before any request: the prompt stays.
    void endUnsent();
    // The request of one model in a dispatch, none when the model has no endpoint.
    std::optional<LiveRequest> liveRequest(const QString& model, const QString& prompt,
                                           const std::shared_ptr<ChatDispatch>& dispatch,
                                           const ModelOptions& options);
    // Sends the request of this chip (new or retried).
    void sendLive(int key);
    // Starts the request; its pieces and its end go to the chip `key` holds by then.
    HttpClient::RequestId startRequest(const LiveRequest& live, const ModelOptions& options,
                                       const std::shared_ptr<int>& key);
    void onPiece(int key, const QString& piece);
    // Returns the record made of the answer, if one was.
    ChatRecord* onAnswer(int key, const Result<ChatAnswer>& result);
    void onStoredAnswer(ChatRecord* record, qint64 conversationId, qint64 answerId);
    // This record's answer is the one the conversation carries on with (told to the server once
    // it has named the stored answer).
    void markCarried(const SharedRecord& record);
    // A record for an answer that did not complete, with the text that had arrived.
    void keepUnfinished(const LiveRequest& live, const QString& state, const QString& reason);
    // The live request's answers belong on this screen: not recorded, or recorded into the
    // conversation open now.
    bool showsHere(const LiveRequest& live) const;
    void showConversation(const Conversation& conversation, qint64 atTurn);
    void clearConversation();
    void restoreSettings();
    void keepSelection();
    // One model of the dispatch has ended; the last one ends the dispatch.
    void finishOne(const std::shared_ptr<ChatDispatch>& dispatch);
    void setLiveViewState(int key, const QString& state);
    void _loadUserEmail();
    // Asks the server for its catalogue; a server without one keeps the built-in catalogue.
    void loadCatalogue();
    // The message list of one model's request: the model's own system prompt in place of the
    // default one that opens the conversation.
    QList<ChatMessage> messagesFor(const ModelOptions& options, QList<ChatMessage> messages) const;
    // Whether the catalogue says the model takes images.
    bool takesImages(const QString& model) const;
    // The prompt's images on one model's request: on its last user message when the model takes
    // images, else left out with a note on its chip and record.
    void attachImages(LiveRequest& request, const PromptImages& images) const;
    void _saveToNotebook(int position);
    void failDispatch(const QString& text);
    // The messages this prompt sends to a model in the "own" mode (its thread carried on).
    QList<ChatMessage> ownThreadFor(const QString& model, const QString& prompt);
    // The same without carrying the thread on (what a turn records).
    QList<ChatMessage> nextOwnThread(const QString& model, const QString& prompt) const;
    // A request sent again for a compare column goes into that column's turn.
    void recordInTurnOf(int key, const CompareColumn* column);
    // Where a finished answer goes: its model's own thread, nowhere for a combined or sent
    // again one, else the shared list when it is the first selected model's.
    void carryAnswer(const CompareColumn* column, const QString& model, const QString& answer);
    // Puts the answer chosen with continueWithColumn in the place of the turn's carried one.
    void applyChosenAnswer();
    // Sends one request of its own (a combined or regenerated answer); returns its chip's key.
    int sendOneRequest(const QString& model, const QString& prompt,
                       const QList<ChatMessage>& messages);
    // The compare view follows the conversation open now: its turns, finished, with the
    // history's records of their answers (none after clearConversation).
    void compareOpenConversation(const Conversation& conversation);
    // Tells the server the record's best mark once it has named the stored answer.
    void keepBestMark(const SharedRecord& record);

    ModelCatalogue m_catalogue;
    ModelOptionsState m_modelOptions;
    QStringList _availableModels;
    QStringList _selectedModels;
    QString _conversationMode = QStringLiteral("new");
    QList<ChatMessage> _messages;
    // Whether _messages still begins with the system prompt of a new conversation.
    bool m_opensWithSystemPrompt = true;
    ChatHistoryModel _chatHistory;
    QString _promptController;
    PromptAttachments m_attachments;
    QString _userEmail = QStringLiteral("No email found");
    LiveStripModel m_liveStrip;
    int m_liveViewKey = 0;
    QString m_liveViewLabel;
    QString m_liveViewState;
    QString m_liveViewText;
    ConversationsPanelState* m_conversations;
    // The record whose answer ends _messages (what "continue" carries on with), if any.
    QPointer<ChatRecord> m_carriedRecord;
    CompareSession m_compare;
    QHash<QString, QList<ChatMessage>> m_ownThreads;
    // The newest turn's answer that the shared list carries (appended by onAnswer), and the
    // one the user chose instead.
    bool m_turnAnswerCarried = false;
    bool m_turnShared = false;  // the newest turn was sent with the shared list
    bool m_pressToShow = false; // a press whose busy state is not shown yet
    QPointer<CompareColumn> m_chosenAnswer;
    // The turn of a kept conversation each compare column's answer went into.
    QHash<const CompareColumn*, ConversationsPanelState::Turn> m_columnTurns;
};
