/*
 * Turns a stored conversation back into what the chat screen works with. restoreHistory walks the
 * turns once in stored order, building a record and an origin per answer and extending the threads
 * by model, then reverses both lists so the newest answer comes first. It also picks the answer
 * that ends the message list for the next prompt.
 */
#include "screens/conversation_history.h"

#include <QDateTime>
#include <algorithm>

SharedRecord recordOfStoredAnswer(const StoredTurn& turn, const StoredAnswer& answer) {
    QDateTime at = QDateTime::fromString(answer.createdAt, Qt::ISODateWithMs);
    // An answer without a readable time takes its turn's time; if neither parses, the record gets
    // an empty timestamp and 0 milliseconds.
    if (!at.isValid())
        at = QDateTime::fromString(turn.createdAt, Qt::ISODateWithMs);
    const QDateTime local = at.isValid() ? at.toLocalTime() : QDateTime();
    const SharedRecord record = ChatRecord::createChat(
        answer.model, turn.prompt, answer.text, answer.usage,
        local.isValid() ? local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) : QString(),
        local.isValid() ? local.toMSecsSinceEpoch() : 0);
    if (answer.durationMs >= 0)
        record->setAnswerMillis(answer.durationMs);
    if (answer.state == u"stopped" || answer.state == u"failed")
        record->setAnswerState(answer.state, answer.reason);
    record->setBest(answer.best);
    return record;
}

namespace {

void addOwnTurn(QHash<QString, QList<ChatMessage>>& threads, const StoredTurn& turn,
                const QString& systemPrompt, int maxThread) {
    // Lists each model once, so with answers from A, B and A again the prompt goes into A's thread
    // one time, not two.
    QStringList asked;
    for (const StoredAnswer& answer : turn.answers)
        if (!asked.contains(answer.model))
            asked << answer.model;
    for (const QString& model : asked) {
        QList<ChatMessage>& thread = threads[model];
        if (thread.isEmpty())
            thread.append({QStringLiteral("system"), systemPrompt});
        thread.append({QStringLiteral("user"), turn.prompt});
        // The last complete match in stored order wins, so a regenerated answer replaces the
        // earlier one; with none, the prompt stays without an answer.
        const StoredAnswer* newest = nullptr;
        for (const StoredAnswer& answer : turn.answers)
            if (answer.model == model && answer.state == u"complete")
                newest = &answer;
        if (newest)
            thread.append({QStringLiteral("system"), newest->text});
        // Cuts from the front: with maxThread 4 and 5 messages, the oldest one goes.
        if (thread.size() > maxThread)
            thread = thread.mid(thread.size() - maxThread);
    }
}

} // namespace

RestoredHistory restoreHistory(const Conversation& conversation, const QString& systemPrompt,
                               int maxThread) {
    RestoredHistory history;
    const StoredAnswer* carried = nullptr;
    const StoredTurn* last = conversation.turns.isEmpty() ? nullptr : &conversation.turns.last();
    for (const StoredTurn& turn : conversation.turns) {
        addOwnTurn(history.ownThreads, turn, systemPrompt, maxThread);
        for (const StoredAnswer& answer : turn.answers) {
            history.records.append(recordOfStoredAnswer(turn, answer));
            history.origins.append({turn.messages, conversation.id, turn.id, answer.id, true});
            // Comparing addresses works because last points into the same list that the loop walks
            // by reference.
            if (&turn == last && answer.carried)
                carried = &answer;
        }
    }
    if (last && !carried) {
        const QString first = conversation.models.value(0);
        for (const StoredAnswer& answer : last->answers)
            if (answer.model == first && answer.state == u"complete")
                carried = &answer; // the newest of them
    }
    // Both lists are reversed together so that index i still means the same answer in each: a, b,
    // c becomes c, b, a.
    std::reverse(history.records.begin(), history.records.end());
    std::reverse(history.origins.begin(), history.origins.end());

    if (!last) {
        history.messages = {{QStringLiteral("system"), systemPrompt}};
        return history;
    }
    history.messages = last->messages;
    if (carried) {
        history.messages.append({QStringLiteral("system"), carried->text});
        // Searched after the reversal, since carriedPosition must index the final order.
        for (int i = 0; i < history.origins.size(); ++i)
            if (history.origins.at(i).answerId == carried->id)
                history.carriedPosition = i;
    }
    return history;
}

int positionOfTurn(const QList<RecordOrigin>& origins, qint64 turnId) {
    for (int i = 0; i < origins.size(); ++i)
        if (origins.at(i).turnId == turnId)
            return i;
    return -1;
}
