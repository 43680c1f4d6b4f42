#include "screens/chat_record_card_screen.h"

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

} // namespace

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

void ChatRecordCardScreenState::discardChanges() {
    setAnswerText(m_savedAnswer);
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
    const QJsonValue id = m_chat->value(QStringLiteral("id"));
    const QString answer = _answerController;
    api().updateEntry(id, answer, guarded([this, answer](const Result<HttpResponse>& result) {
                          if (result.ok() && result.value().statusCode == 200) {
                              setSavedAnswer(answer);
                              snackBars().show(QStringLiteral("Saved (已保存)"));
                              return;
                          }
                          QString detail;
                          if (result.ok())
                              detail = QStringLiteral("status %1").arg(result.value().statusCode);
                          else if (result.error().hasResponse() &&
                                   !result.error().bodyErrorMember().isEmpty())
                              detail = result.error().bodyErrorMember();
                          else
                              detail = result.error().text();
                          snackBars().show(QStringLiteral("Update failed (更新失败): ") + detail);
                      }));
}

void ChatRecordCardScreenState::_deleteEntry() {
    if (!m_chat)
        return;
    const QJsonValue id = m_chat->value(QStringLiteral("id"));
    api().deleteEntry(id, guarded([this](const Result<HttpResponse>& result) {
                          if (result.ok()) {
                              if (result.value().statusCode == 200) {
                                  afterDeleted();
                                  return;
                              }
                              const QJsonValue error =
                                  result.value().body.toObject().value(QStringLiteral("error"));
                              snackBars().show(QStringLiteral("Failed to delete entry: ") +
                                               (error.isString()
                                                    ? error.toString()
                                                    : QStringLiteral("Unknown error")) +
                                               QStringLiteral(" (删除条目失败)"));
                              return;
                          }
                          const RequestError& error = result.error();
                          debugLine(QStringLiteral("Delete error: ") + error.text());
                          QString detail = error.text();
                          if (error.hasResponse()) {
                              detail = error.bodyErrorMember();
                              if (detail.isEmpty())
                                  detail = error.message;
                          }
                          snackBars().show(kDeleteFailed + QStringLiteral(": ") + detail);
                      }));
}

void ChatRecordCardScreenState::afterDeleted() {
    snackBars().show(QStringLiteral("Entry deleted successfully (条目删除成功)"));
    // Leave only while this screen is the one shown on top.
    if (!isShown() || navigator().currentItem() != screen())
        return;
    const QJsonValue notebookId = m_chat->value(QStringLiteral("notebook_id"));
    if (notebookId.isDouble()) {
        navigator().replacePage(QStringLiteral("NotebookEntriesScreen"),
                                {{QStringLiteral("notebookId"), notebookId.toInteger()}});
        return;
    }
    snackBars().show(
        QStringLiteral("Notebook ID not found, returning. (未找到笔记本ID，正在返回。)"));
    navigator().pop();
}
