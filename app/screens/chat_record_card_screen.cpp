#include "screens/chat_record_card_screen.h"

#include "screens/lasting_request.h"
#include "screens/save_to_notebook.h"
#include "services/debug_log.h"

namespace {

const QString kDeleteFailed = QStringLiteral("Failed to delete entry (删除条目失败)");

QString tagged(int line, const QString& name, const QString& value) {
    return QStringLiteral("[chat_record_card_screen.cpp:%1] %2=%3").arg(line).arg(name, value);
}

bool present(const QJsonValue& value) {
    return !value.isUndefined() && !value.isNull();
}

// Stores the answer in the saved entry the record is and says how that went; `stored` runs
// after a success (the caller guards it when it may be gone by then).
void updateEntry(const SharedRecord& record, const QString& answer, std::function<void()> stored) {
    SnackBarHost* snackBars = SnackBarHost::instance();
    auto* request = new LastingRequest(snackBars);
    const QJsonValue id = record->value(QStringLiteral("id"));
    request->api().updateEntry(
        id, answer, request->finishing([=](const Result<HttpResponse>& result) {
            if (result.ok() && result.value().statusCode == 200) {
                if (stored)
                    stored();
                snackBars->show(QStringLiteral("Saved (已保存)"));
                return;
            }
            QString detail;
            if (result.ok())
                detail = QStringLiteral("status %1").arg(result.value().statusCode);
            else if (result.error().hasResponse() && !result.error().bodyErrorMember().isEmpty())
                detail = result.error().bodyErrorMember();
            else
                detail = result.error().text();
            snackBars->show(QStringLiteral("Update failed (更新失败): ") + detail);
        }));
}

} // namespace

ChatRecordCardScreenState::ChatRecordCardScreenState(QObject* parent)
    : ScreenState(parent) {
    connect(Navigator::instance(), &Navigator::changed, this,
            &ChatRecordCardScreenState::noticeLeaving);
}

void ChatRecordCardScreenState::setChat(ChatRecord* chat) {
    if (m_chat.data() == chat)
        return;
    // Hold the opener's own object (shared), never a copy.
    m_chat = chat ? chat->sharedFromThis() : SharedRecord();
    _answerController = m_chat ? m_chat->answerText() : QString();
    m_savedAnswer = _answerController;
    emit chatChanged();
    emit answerTextChanged();
    emit isModifiedChanged();
    if (m_chat)
        logOpening();
}

void ChatRecordCardScreenState::logOpening() const {
    debugLine(QStringLiteral("ChatRecordCardScreen received chat data with ID: ") +
              m_chat->printable(QStringLiteral("id")));
    debugLine(tagged(__LINE__, QStringLiteral("api"), m_chat->printable(QStringLiteral("api"))));
    debugLine(
        tagged(__LINE__, QStringLiteral("prompt"), m_chat->printable(QStringLiteral("prompt"))));
    const QString answer = m_chat->contains(QStringLiteral("answer"))
                               ? m_chat->printable(QStringLiteral("answer")).left(30)
                               : QStringLiteral("null");
    debugLine(tagged(__LINE__, QStringLiteral("answer"), answer));
    debugLine(
        tagged(__LINE__, QStringLiteral("usage"), m_chat->printable(QStringLiteral("usage"))));
    debugLine(tagged(__LINE__, QStringLiteral("timestampmillisasid"),
                     m_chat->printable(QStringLiteral("timestampmillisasid"))));
}

void ChatRecordCardScreenState::setAnswerText(const QString& text) {
    if (_answerController == text)
        return;
    const bool wasModified = isModified();
    _answerController = text;
    if (m_chat)
        m_chat->setAnswer(text);
    emit answerTextChanged();
    if (isModified() != wasModified)
        emit isModifiedChanged();
}

void ChatRecordCardScreenState::setSavedAnswer(const QString& answer) {
    const bool wasModified = isModified();
    m_savedAnswer = answer;
    if (isModified() != wasModified)
        emit isModifiedChanged();
}

bool ChatRecordCardScreenState::hasEntryId() const {
    return m_chat && present(m_chat->value(QStringLiteral("id")));
}

QString ChatRecordCardScreenState::usageLine() const {
    if (!m_chat || !m_chat->hasUsage())
        return {};
    const QJsonObject usage = m_chat->value(QStringLiteral("usage")).toObject();
    auto number = [&usage](const char* key) {
        const QJsonValue value = usage.value(QLatin1String(key));
        if (value.isDouble())
            return value.toDouble() == double(value.toInteger())
                       ? QString::number(value.toInteger())
                       : QString::number(value.toDouble());
        return value.isString() ? value.toString() : QStringLiteral("null");
    };
    return QStringLiteral("Total: ") + number("total_tokens") + QStringLiteral(" (Prompt: ") +
           number("prompt_tokens") + QStringLiteral(", Completion: ") +
           number("completion_tokens") + QStringLiteral(")");
}

void ChatRecordCardScreenState::toggleEditing() {
    _isEditing = !_isEditing;
    emit isEditingChanged();
}

void ChatRecordCardScreenState::copyAnswer() {
    services().clipboard().setText(_answerController);
    snackBars().show(QStringLiteral("Response copied (回答已复制)"));
}

void ChatRecordCardScreenState::requestDelete() {
    if (!m_chat || !present(m_chat->value(QStringLiteral("id")))) {
        snackBars().show(QStringLiteral(
            "Error: Entry ID not found. Cannot delete. (错误：未找到条目ID，无法删除。)"));
        return;
    }
    emit confirmDeleteRequested();
}

void ChatRecordCardScreenState::save() {
    if (m_chat)
        saveToNotebook(this, SaveVariant::Record, m_chat,
                       [this](const QString& answer) { setSavedAnswer(answer); });
}

void ChatRecordCardScreenState::update() {
    if (!hasEntryId())
        return;
    const QString answer = _answerController;
    updateEntry(m_chat, answer, [self = QPointer<ChatRecordCardScreenState>(this), answer] {
        if (self)
            self->setSavedAnswer(answer);
    });
}

void ChatRecordCardScreenState::noticeLeaving() {
    if (isShown()) {
        m_wasShown = true;
        return;
    }
    if (!m_wasShown)
        return;
    m_wasShown = false;
    if (!m_offersUpdate || m_deleteSent || !hasEntryId() || !isModified())
        return;
    // The edit stays in the opener's record; the message offers to store it on the server,
    // with the answer as it is when the action is pressed.
    const SharedRecord record = m_chat;
    snackBars().show(SnackBarMessage{
        .text = QStringLiteral("Not saved on the server (未保存到服务器)"),
        .durationMs = 10000,
        .actionLabel = QStringLiteral("Update (更新)"),
        .onAction = [record] { updateEntry(record, record->answerText(), {}); },
    });
}

void ChatRecordCardScreenState::_deleteEntry() {
    if (!m_chat)
        return;
    m_deleteSent = true;
    // The entry is gone on the server whether this screen is still open or not: the outcome
    // is told either way, and only an open screen moves on.
    auto* request = new LastingRequest(&snackBars());
    const QJsonValue id = m_chat->value(QStringLiteral("id"));
    const QJsonValue notebookId = m_chat->value(QStringLiteral("notebook_id"));
    const QPointer<ChatRecordCardScreenState> self(this);
    request->api().deleteEntry(id, request->finishing([notebookId,
                                                       self](const Result<HttpResponse>& result) {
        SnackBarHost& snackBars = *SnackBarHost::instance();
        if (result.ok()) {
            if (result.value().statusCode == 200) {
                snackBars.show(QStringLiteral("Entry deleted successfully (条目删除成功)"));
                if (self)
                    self->afterDeleted(notebookId);
                return;
            }
            const QJsonValue error = result.value().body.toObject().value(QStringLiteral("error"));
            snackBars.show(QStringLiteral("Failed to delete entry: ") +
                           (error.isString() ? error.toString() : QStringLiteral("Unknown error")) +
                           QStringLiteral(" (删除条目失败)"));
        } else {
            const RequestError& error = result.error();
            debugLine(QStringLiteral("Delete error: ") + error.text());
            QString detail = error.text();
            if (error.hasResponse()) {
                detail = error.bodyErrorMember();
                if (detail.isEmpty())
                    detail = error.message;
            }
            snackBars.show(kDeleteFailed + QStringLiteral(": ") + detail);
        }
        // Not deleted: an edit may still be stored.
        if (self)
            self->m_deleteSent = false;
    }));
}

void ChatRecordCardScreenState::afterDeleted(const QJsonValue& notebookId) {
    // Leave only while this screen is the one shown on top.
    if (!isShown() || navigator().currentItem() != screen())
        return;
    if (notebookId.isDouble()) {
        // The notebook's name, where the screen was opened from its entries, titles them.
        navigator().replacePage(
            QStringLiteral("NotebookEntriesScreen"),
            {{QStringLiteral("notebookId"), notebookId.toInteger()},
             {QStringLiteral("notebookName"), screen()->property("notebookName")}});
        return;
    }
    snackBars().show(
        QStringLiteral("Notebook ID not found, returning. (未找到笔记本ID，正在返回。)"));
    navigator().pop();
}
