// The chat screen's side of the compare view: the actions on one column, the answer the
// next "continue" prompt carries, the "own" conversation mode's threads and combining.
#include "screens/chat_screen.h"
#include "screens/save_to_notebook.h"

#include <catalogue/builtin_models.h>

namespace {
using quillora::catalogue::endpointFor;

// What a combining model is asked: the question and the answers, numbered and named.
QString combineInstruction(const QString& prompt, const QList<CompareColumn*>& columns) {
    QString text = QStringLiteral(
        "Several assistants answered the same question. Compare their answers: keep what is "
        "correct and useful in each, correct what is wrong, and write the best single answer "
        "to the question. Reply with that answer only.\n\nQuestion:\n");
    text += prompt;
    // Indexes start at 0, numbers at 1: the first column reads "Answer 1" with its label. The
    // answer's text is added outside arg(), so a %1 inside it stays as written.
    for (int i = 0; i < columns.size(); ++i)
        text += QStringLiteral("\n\nAnswer %1 (%2):\n").arg(i + 1).arg(columns.at(i)->label()) +
                columns.at(i)->text();
    return text;
}
} // namespace

QList<ChatMessage> ChatScreenState::nextOwnThread(const QString& model,
                                                  const QString& prompt) const {
    // Works on a copy: only ownThreadFor() stores the result. A model without a thread starts with
    // its system prompt.
    QList<ChatMessage> thread = m_ownThreads.value(model);
    if (thread.isEmpty())
        thread.append({QStringLiteral("system"), m_modelOptions.options(model).systemPrompt});
    thread.append({QStringLiteral("user"), prompt});
    // Keeps the newest messages: were the limit 10, a thread of 12 would lose its first 2. The
    // prompt, being last, stays.
    if (thread.size() > kMaxContinueMessages)
        thread = thread.mid(thread.size() - kMaxContinueMessages);
    return thread;
}

// Leaves the stored thread ending in the user's prompt, which is what carryAnswer() looks for
// before it adds an answer.
QList<ChatMessage> ChatScreenState::ownThreadFor(const QString& model, const QString& prompt) {
    return m_ownThreads[model] = nextOwnThread(model, prompt);
}

// Puts an answer where the next prompt will find it: in the model's own thread, or in the shared
// messages. A null column counts as a shared one.
void ChatScreenState::carryAnswer(const CompareColumn* column, const QString& model,
                                  const QString& answer) {
    if (column && column->kind() == CompareColumn::Kind::OwnThread) {
        // A thread waits for one answer to its last prompt; one sent again later does not
        // add a second.
        QList<ChatMessage>& thread = m_ownThreads[model];
        if (!thread.isEmpty() && thread.last().role == u"user")
            thread.append({QStringLiteral("system"), answer});
        return;
    }
    if (column && (column->combined() || column->resent()))
        return;
    // Only the first selected model's answer carries the conversation on.
    if (_selectedModels.value(0) == model) {
        _messages.append({QStringLiteral("system"), answer});
        // applyChosenAnswer() reads this flag to know that the last message is this turn's answer,
        // to be replaced rather than followed by another.
        if (!column || m_compare.isInLatestTurn(column))
            m_turnAnswerCarried = true;
    }
}

void ChatScreenState::applyChosenAnswer() {
    // The choice and the flag are copied and cleared first, so that each early return below also
    // leaves nothing over for the next turn.
    const QPointer<CompareColumn> chosen = m_chosenAnswer;
    const bool carried = m_turnAnswerCarried;
    m_chosenAnswer.clear();
    m_turnAnswerCarried = false;
    if (!chosen)
        return;
    chosen->setCarried(false);
    if (!m_turnShared || chosen->state() != u"done")
        return;
    // If A's answer was carried and B's chosen, B's text replaces A's as the last message; if A
    // gave none, B's is appended. Either way the turn adds one answer.
    if (carried)
        _messages.last().content = chosen->text();
    else
        _messages.append({QStringLiteral("system"), chosen->text()});
    markCarried(chosen->record());
}

// Only prepares the request in the live strip; the caller passes the returned key to sendLive()
// after tying it to a turn and a column.
int ChatScreenState::sendOneRequest(const QString& model, const QString& prompt,
                                    const QList<ChatMessage>& messages) {
    auto dispatch = std::make_shared<ChatDispatch>();
    dispatch->pending = 1;
    dispatch->keepsPrompt = true;
    LiveRequest request;
    request.model = model;
    request.label = cardLabel(model);
    request.prompt = prompt;
    request.messages = messages;
    request.dispatch = dispatch;
    const int key = m_liveStrip.add(std::move(request));
    setIsLoading(true);
    return key;
}

void ChatScreenState::stopColumn(int row) {
    if (const CompareColumn* column = m_compare.columnAt(row); column && column->running())
        stopModel(column->liveKey());
}

void ChatScreenState::retryColumn(int row) {
    CompareColumn* column = m_compare.columnAt(row);
    if (!column || column->running())
        return;
    // A failed request still in the strip is retried under its own key; otherwise the column's
    // messages go out as a new request.
    if (const LiveRequest* live = m_liveStrip.find(column->liveKey()); live && live->failed) {
        retryModel(column->liveKey());
        return;
    }
    const int key = sendOneRequest(column->model(), m_compare.prompt(), column->messages());
    // The turn and the column get the new key before sendLive(), so that they are in place when
    // the answer comes.
    recordInTurnOf(key, column);
    column->restart(key);
    sendLive(key);
}

void ChatScreenState::continueWithColumn(int row) {
    CompareColumn* column = m_compare.columnAt(row);
    if (!column || column->state() != u"done" || !m_compare.isInLatestTurn(column))
        return;
    // One answer at most is chosen. Choosing only marks the column; its text reaches the messages
    // in applyChosenAnswer().
    if (m_chosenAnswer)
        m_chosenAnswer->setCarried(false);
    m_chosenAnswer = column;
    column->setCarried(true);
}

void ChatScreenState::saveColumn(int row) {
    const CompareColumn* column = m_compare.columnAt(row);
    if (column && column->record() && isShown())
        ::saveToNotebook(this, SaveVariant::Chat, column->record());
}

void ChatScreenState::combine(const QString& model) {
    QList<CompareColumn*> ticked;
    // A tick alone is not enough: a column still running, failed or without text is left out.
    for (CompareColumn* column : m_compare.shownColumns())
        if (column->ticked() && column->state() == u"done" && !column->text().isEmpty())
            ticked << column;
    if (ticked.isEmpty()) {
        snackBars().show(
            QStringLiteral("Tick at least one finished answer to combine (请至少勾选一个回答)"));
        return;
    }
    if (!endpointFor(model)) {
        snackBars().show(QStringLiteral("Choose a model to combine with (请选择合并用的模型)"));
        return;
    }
    const QString prompt = m_compare.prompt();
    const QList<ChatMessage> messages{{QStringLiteral("system"), kSystemPrompt},
                                      {QStringLiteral("user"), combineInstruction(prompt, ticked)}};
    const int key = sendOneRequest(model, prompt, messages);
    // The combined answer joins the turn of the first ticked column; the new column copies that
    // column's entry in m_columnTurns too.
    recordInTurnOf(key, ticked.first());
    const CompareColumn* column =
        m_compare.addColumn(key, model, cardLabel(model), messages, CompareColumn::Kind::Combined);
    m_columnTurns.insert(column, m_columnTurns.value(ticked.first()));
    sendLive(key);
}

void ChatScreenState::markBestColumn(int row) {
    CompareColumn* column = m_compare.columnAt(row);
    if (!column || !column->record())
        return;
    // A second press takes the mark away. With A best, marking B clears A first and then sends
    // only B's mark.
    const bool best = !column->best();
    if (best)
        for (CompareColumn* other : m_compare.turnColumnsOf(column))
            if (other != column && other->best())
                other->setBest(false); // the server moves the mark by itself
    column->setBest(best);
    // Sends the mark as the record has it, so it must follow setBest().
    keepBestMark(column->record());
}

void ChatScreenState::keepBestMark(const SharedRecord& record) {
    const RecordOrigin* origin = _chatHistory.originOf(record.data());
    // Without an answer id yet, onStoredAnswer tells the server; without a conversation, the
    // mark lasts as long as the screen.
    if (origin && origin->conversationId > 0 && origin->answerId > 0)
        m_conversations->markBest(origin->conversationId, origin->answerId, record->best());
}

void ChatScreenState::compareOpenConversation(const Conversation& conversation) {
    // The history's record of each stored answer.
    QHash<qint64, SharedRecord> records;
    const SharedRecordList& history = _chatHistory.records();
    const QList<RecordOrigin>& origins = _chatHistory.origins();
    // Records and origins are parallel lists: the same index means the same answer.
    for (int i = 0; i < origins.size() && i < history.size(); ++i)
        if (origins.at(i).answerId > 0)
            records.insert(origins.at(i).answerId, history.at(i));
    const auto kind =
        conversation.mode == u"own" ? CompareColumn::Kind::OwnThread : CompareColumn::Kind::Shared;
    // Maps the stored states to the column states tested elsewhere, such as "done" in combine(); a
    // state not listed is shown as failed.
    static const QHash<QString, QString> states{
        {QStringLiteral("complete"), QStringLiteral("done")},
        {QStringLiteral("stopped"), QStringLiteral("stopped")},
        {QStringLiteral("failed"), QStringLiteral("failed")}};
    QList<CompareSession::Turn> turns;
    m_columnTurns.clear();
    for (const StoredTurn& stored : conversation.turns) {
        CompareSession::Turn turn{stored.prompt, {}};
        for (const StoredAnswer& answer : stored.answers) {
            auto* column = new CompareColumn(0, answer.model, modelCardLabel(answer.model),
                                             stored.messages, kind, &m_compare);
            // An answer the history does not hold gets a null record, and markBestColumn() and
            // saveColumn() then do nothing with it.
            column->settle(records.value(answer.id), answer.text,
                           states.value(answer.state, QStringLiteral("failed")), answer.reason,
                           answer.firstPieceMs, answer.durationMs, answer.usage);
            m_columnTurns.insert(column, {conversation.id, stored.id});
            turn.columns << column;
        }
        turns << turn;
    }
    m_compare.replaceTurns(std::move(turns));
}
