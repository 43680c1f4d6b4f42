#pragma once

#include "screens/chat_record.h"
#include "screens/screen_state.h"

// One record full screen. The record is the opener's own object (`chat`): while the answer is
// edited every change goes into that object at once, so the opener shows the edit; nothing is
// sent to the backend except through saving, which posts a new entry, and updating, which
// replaces the answer of the saved entry the record is. Copy puts the answer as shown on the
// clipboard; delete removes the record's backend entry after confirmation and then goes to a
// fresh first page of the entry's notebook (or back, for a record without one). Leaving asks
// nothing and keeps the edit in the opener; where updating is offered and the answer was
// edited since it was opened or last stored, the message "Not saved on the server" offers the
// update once more after the screen has gone. The outcome of a delete or an update is told
// even when the screen has closed before the answer came.
//
// Opening it from a list screen (the record handed over, not copied):
//     Navigator.pushPage("ChatRecordCardScreen", {chat: record, showSaveButton: true})
// or from C++:
//     navigator().pushPage("ChatRecordCardScreen",
//                          {{"chat", QVariant::fromValue(record.data())}, {"showSaveButton",
//                          true}});
class ChatRecordCardScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatRecord* chat READ chat WRITE setChat NOTIFY chatChanged)
    // The answer as shown, edited and copied.
    Q_PROPERTY(QString answerText READ answerText WRITE setAnswerText NOTIFY answerTextChanged)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY isEditingChanged)
    // "Total: … (Prompt: …, Completion: …)" when the record's usage is an object, else "".
    Q_PROPERTY(QString usageLine READ usageLine NOTIFY chatChanged)
    // The record is a saved entry (it has an id), which updating can change.
    Q_PROPERTY(bool hasEntryId READ hasEntryId NOTIFY chatChanged)
    Q_PROPERTY(bool isModified READ isModified NOTIFY isModifiedChanged)
    // The screen offers updating the saved entry (opened from a notebook's entries).
    Q_PROPERTY(bool offersUpdate MEMBER m_offersUpdate NOTIFY offersUpdateChanged)

public:
    explicit ChatRecordCardScreenState(QObject* parent = nullptr);

    ChatRecord* chat() const { return m_chat.data(); }
    void setChat(ChatRecord* chat);
    SharedRecord sharedChat() const { return m_chat; }
    QString answerText() const { return _answerController; }
    void setAnswerText(const QString& text);
    bool isEditing() const { return _isEditing; }
    QString usageLine() const;
    bool hasEntryId() const;
    bool isModified() const { return m_chat && _answerController != m_savedAnswer; }

    Q_INVOKABLE void toggleEditing();
    Q_INVOKABLE void copyAnswer();
    // Asks for confirmation (confirmDeleteRequested) when the record has an id, else says so.
    Q_INVOKABLE void requestDelete();
    // After the confirmation: sends the delete.
    Q_INVOKABLE void deleteEntry() { _deleteEntry(); }
    Q_INVOKABLE void save();
    // PUT /api/notebooks/entry/{id} with the answer as edited; "Saved (已保存)" on success.
    Q_INVOKABLE void update();

signals:
    void chatChanged();
    void answerTextChanged();
    void isEditingChanged();
    void isModifiedChanged();
    void offersUpdateChanged();
    void confirmDeleteRequested();

private:
    void _deleteEntry();
    void logOpening() const;
    // After a delete the server confirmed: on to the notebook's first page, or back.
    void afterDeleted(const QJsonValue& notebookId);
    void setSavedAnswer(const QString& answer);
    // Follows the navigator: once the screen has left the stack, says what was not stored.
    void noticeLeaving();

    SharedRecord m_chat;
    bool _isEditing = false;
    QString _answerController;
    QString m_savedAnswer; // the answer as opened or last saved
    bool m_offersUpdate = false;
    bool m_wasShown = false;
    bool m_deleteSent = false; // the entry is being deleted or is gone: nothing to update
};
