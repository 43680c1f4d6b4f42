/*
 * Holds the answers of several models side by side, with their timing, and offers one turn of them
 * at a time as list rows. A column starts its clock when made, grows by appendPiece while running,
 * and is ended by finish, fail or stop; settle fills in an answer that ended earlier. Its signals
 * carry text and figures on to the views. The session owns the columns, and m_shown picks the turn
 * whose columns are the model's rows, so changes to that turn go through the model's insert or
 * reset calls. beginTurn has to come before the addColumn calls of its prompt.
 */
#include "screens/compare_view.h"

#include "widgets/answer_view.h"

#include <QSettings>

namespace {
const QString kLayoutKey = QStringLiteral("compare/layout");
const QString kPerRowKey = QStringLiteral("compare/perRow");
const QString kScrollTogetherKey = QStringLiteral("compare/scrollTogether");

// Guards both the stored value and setLayout, so m_layout is one of these three names.
bool knownLayout(const QString& layout) {
    return layout == u"columns" || layout == u"grid" || layout == u"tabs";
}

// The tokens an answer wrote: usage.completion_tokens, else usage.total_tokens; -1 unknown.
int tokensOf(const QJsonValue& usage) {
    // Usage that is missing or no object becomes an empty object here, so both lookups fail and
    // the result is -1.
    const QJsonObject u = usage.toObject();
    const QJsonValue tokens = u.contains(QStringLiteral("completion_tokens"))
                                  ? u.value(QStringLiteral("completion_tokens"))
                                  : u.value(QStringLiteral("total_tokens"));
    return tokens.isDouble() ? tokens.toInt() : -1;
}

QString seconds(qint64 millis) {
    // One decimal: 6340 ms reads "6.3 s".
    return QString::number(double(millis) / 1000.0, 'f', 1) + QStringLiteral(" s");
}
} // namespace

// ---- column ----------------------------------------------------------------

CompareColumn::CompareColumn(int liveKey, QString model, QString label, QList<ChatMessage> messages,
                             Kind kind, QObject* parent)
    : QObject(parent)
    , m_liveKey(liveKey)
    , m_model(std::move(model))
    , m_label(std::move(label))
    , m_messages(std::move(messages))
    , m_kind(kind) {
    // Started at construction, so the wait before the first piece counts in the duration.
    m_clock.start();
}

qint64 CompareColumn::durationMillis() const {
    // A negative m_endMillis means not ended yet, and the duration keeps growing with the clock.
    return m_endMillis >= 0 ? m_endMillis : m_clock.elapsed();
}

// With the first piece at 1000 ms, the end at 5000 ms and 200 tokens, writing took 4000 ms and
// this gives "first 1.0 s · 5.0 s · 200 tok · 50 tok/s".
QString CompareColumn::figures() const {
    QStringList parts;
    if (m_firstPieceMillis >= 0)
        parts << QStringLiteral("first ") + seconds(m_firstPieceMillis);
    parts << seconds(durationMillis());
    if (m_tokens >= 0) {
        parts << QString::number(m_tokens) + QStringLiteral(" tok");
        // The rate of writing: from the first piece on when there was one.
        const qint64 writing = durationMillis() - (m_firstPieceMillis > 0 ? m_firstPieceMillis : 0);
        // An answer that came whole has its first piece at its end, so writing is 0; it gets no
        // rate, and nothing is divided by zero.
        if (writing > 0)
            parts << QString::number(qRound(m_tokens * 1000.0 / double(writing))) +
                         QStringLiteral(" tok/s");
    }
    return parts.join(QStringLiteral(" · "));
}

void CompareColumn::setTicked(bool ticked) {
    if (m_ticked == ticked)
        return;
    m_ticked = ticked;
    emit tickedChanged();
}

void CompareColumn::setCarried(bool carried) {
    if (m_carried == carried)
        return;
    m_carried = carried;
    emit carriedChanged();
}

void CompareColumn::setBest(bool best) {
    // Written before the early return, so the record gets the mark even when the column's own flag
    // already agrees.
    if (m_record)
        m_record->setBest(best);
    if (m_best == best)
        return;
    m_best = best;
    emit bestChanged();
}

// Emits even when the state is unchanged, because stateChanged also announces reason and
// hasRecord. Callers therefore set their other fields first and call this last.
void CompareColumn::setState(const QString& state) {
    m_state = state;
    emit stateChanged();
    emit figuresChanged();
}

void CompareColumn::showIn(QQuickItem* view) {
    // A null view or one of another type gives null here, and the call does nothing.
    auto* answer = qobject_cast<AnswerView*>(view);
    if (!answer)
        return;
    answer->setText(m_text);
    // Each view is handed the column once, when it is made; the connections go with it.
    connect(this, &CompareColumn::textAppended, answer, &AnswerView::appendText);
    // Reads m_text when the signal arrives, so whoever emits textReplaced must have stored the new
    // text already.
    connect(this, &CompareColumn::textReplaced, answer,
            [this, answer] { answer->setText(m_text); });
}

void CompareColumn::appendPiece(const QString& piece) {
    // Pieces that arrive after the answer ended are dropped, and an empty piece must not count as
    // the first one.
    if (piece.isEmpty() || !running())
        return;
    if (m_firstPieceMillis < 0) {
        m_firstPieceMillis = m_clock.elapsed();
        emit figuresChanged();
    }
    m_text += piece;
    emit textAppended(piece);
}

void CompareColumn::finish(const SharedRecord& record, const QString& answer,
                           const QJsonValue& usage) {
    m_endMillis = m_clock.elapsed();
    // No piece came before the end, so the whole answer counts as arriving now.
    if (m_firstPieceMillis < 0)
        m_firstPieceMillis = m_endMillis;
    m_tokens = tokensOf(usage);
    m_record = record;
    // When the pieces already add up to the answer, the views are left alone instead of being
    // given the same text again.
    if (m_text != answer) {
        m_text = answer; // the complete answer as the server settled it
        emit textReplaced();
    }
    setState(QStringLiteral("done"));
}

// Keeps the text written so far. The reason goes in before setState, whose signal tells views to
// read it.
void CompareColumn::fail(const QString& reason) {
    m_endMillis = m_clock.elapsed();
    m_reason = reason;
    setState(QStringLiteral("failed"));
}

void CompareColumn::stop() {
    m_endMillis = m_clock.elapsed();
    setState(QStringLiteral("stopped"));
}

void CompareColumn::settle(const SharedRecord& record, const QString& text, const QString& state,
                           const QString& reason, qint64 firstPieceMillis, qint64 durationMillis,
                           const QJsonValue& usage) {
    m_record = record;
    m_text = text;
    m_reason = reason;
    m_firstPieceMillis = firstPieceMillis;
    // An unknown duration of -1 becomes 0; left negative, it would make durationMillis read the
    // clock running since construction.
    m_endMillis = std::max<qint64>(durationMillis, 0);
    m_tokens = tokensOf(usage);
    // Taken from the record, which holds the mark, so it is not written back through setBest.
    m_best = record && record->best();
    emit textReplaced();
    emit bestChanged();
    setState(state);
}

void CompareColumn::restart(int liveKey) {
    // Compared before the key is overwritten, and it stays set: key 5 to 5 leaves it false, 5 to 8
    // makes it true, and a later retry under 8 keeps it.
    m_resent = m_resent || liveKey != m_liveKey;
    m_liveKey = liveKey;
    m_clock.start();
    m_firstPieceMillis = -1;
    // Back to -1, so that durationMillis follows the restarted clock again.
    m_endMillis = -1;
    m_tokens = -1;
    m_reason.clear();
    m_record.clear();
    m_text.clear();
    // The mark stays with the earlier answer's record.
    m_best = false;
    emit bestChanged();
    emit textReplaced();
    setState(QStringLiteral("running"));
}

void CompareColumn::tick() {
    if (running())
        emit figuresChanged();
}

// ---- session ---------------------------------------------------------------

CompareSession::CompareSession(QObject* parent)
    : QAbstractListModel(parent) {
    const QSettings settings;
    m_layout = settings.value(kLayoutKey).toString();
    if (!knownLayout(m_layout))
        m_layout = QStringLiteral("columns");
    // A missing value gives 3, text that is no number converts to 0 and is raised to 2, and 9 is
    // cut to 4.
    m_perRow = std::clamp(settings.value(kPerRowKey, 3).toInt(), 2, 4);
    m_scrollTogether = settings.value(kScrollTogetherKey, false).toBool();
    // Running durations refresh four times a second; the timer itself is started by addColumn.
    m_ticker.setInterval(250);
    connect(&m_ticker, &QTimer::timeout, this, &CompareSession::tick);
}

int CompareSession::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent has no rows, and with no turn shown the model is empty.
    return parent.isValid() || m_shown < 0 ? 0 : int(m_turns.at(m_shown).columns.size());
}

QVariant CompareSession::data(const QModelIndex& index, int role) const {
    if (role != Qt::UserRole || !index.isValid())
        return {};
    return QVariant::fromValue<QObject*>(columnAt(index.row()));
}

QHash<int, QByteArray> CompareSession::roleNames() const {
    return {{Qt::UserRole, "column"}};
}

QString CompareSession::prompt() const {
    return m_shown < 0 ? QString() : m_turns.at(m_shown).prompt;
}

void CompareSession::setLayout(const QString& layout) {
    if (m_layout == layout || !knownLayout(layout))
        return;
    m_layout = layout;
    QSettings().setValue(kLayoutKey, layout);
    emit settingsChanged();
}

void CompareSession::setPerRow(int perRow) {
    // Clamped before the comparison, so asking for 9 when 4 is set stores and emits nothing.
    perRow = std::clamp(perRow, 2, 4);
    if (m_perRow == perRow)
        return;
    m_perRow = perRow;
    QSettings().setValue(kPerRowKey, perRow);
    emit settingsChanged();
}

void CompareSession::setScrollTogether(bool together) {
    if (m_scrollTogether == together)
        return;
    m_scrollTogether = together;
    QSettings().setValue(kScrollTogetherKey, together);
    emit settingsChanged();
}

CompareColumn* CompareSession::columnAt(int row) const {
    if (m_shown < 0 || row < 0 || row >= m_turns.at(m_shown).columns.size())
        return nullptr;
    return m_turns.at(m_shown).columns.at(row);
}

// An index out of range is ignored, which the callers rely on: openLatest passes -1 when there are
// no turns, and openForKey passes -1 for an unknown key.
void CompareSession::show(int turn) {
    if (turn < 0 || turn >= m_turns.size())
        return;
    if (turn != m_shown) {
        // The rows belong to a single turn, so changing turns replaces them all and needs a model
        // reset.
        beginResetModel();
        m_shown = turn;
        endResetModel();
        emit shownChanged();
    }
    if (!m_open) {
        m_open = true;
        emit isOpenChanged();
    }
}

void CompareSession::openLatest() {
    show(int(m_turns.size()) - 1);
}

void CompareSession::openForRecord(QObject* record) {
    // Searches from the newest turn back. Columns without a record are skipped, so a null argument
    // matches nothing.
    for (int t = int(m_turns.size()) - 1; t >= 0; --t)
        for (const CompareColumn* column : m_turns.at(t).columns)
            if (column->record() && column->record().data() == record) {
                show(t);
                return;
            }
}

void CompareSession::openForKey(int liveKey) {
    show(turnOfKey(liveKey));
}

void CompareSession::close() {
    if (!m_open)
        return;
    // m_shown is kept, so opening the same turn again needs no reset.
    m_open = false;
    emit isOpenChanged();
}

void CompareSession::beginTurn(const QString& prompt) {
    m_turns.append({prompt, {}});
    emit turnsChanged();
    // The shown turn doesn't move. With turn 1 shown, appending turn 2 makes the size 3, and 3 - 2
    // = 1 means the shown turn has just stopped being the latest.
    if (m_shown == m_turns.size() - 2 || m_shown < 0)
        emit shownChanged(); // shownIsLatest changes
}

CompareColumn* CompareSession::addColumn(int liveKey, const QString& model, const QString& label,
                                         const QList<ChatMessage>& messages,
                                         CompareColumn::Kind kind) {
    if (m_turns.isEmpty())
        return nullptr;
    // A combined answer joins the turn it was made from on screen, even an older one; other kinds
    // go to the newest turn.
    const int turn =
        kind == CompareColumn::Kind::Combined && m_shown >= 0 ? m_shown : int(m_turns.size()) - 1;
    auto* column = new CompareColumn(liveKey, model, label, messages, kind, this);
    QList<CompareColumn*>& columns = m_turns[turn].columns;
    const bool shown = turn == m_shown;
    // Only the shown turn is visible to the model. Qt wants the insert announced before the list
    // changes: with two columns present, the new row is 2.
    if (shown)
        beginInsertRows({}, int(columns.size()), int(columns.size()));
    columns.append(column);
    if (shown) {
        endInsertRows();
        // The count property is notified through shownChanged.
        emit shownChanged();
    }
    m_ticker.start();
    return column;
}

// Goes from the newest turn back, so if a key occurs in several turns the latest wins; -1 when
// none has it.
int CompareSession::turnOfKey(int liveKey) const {
    for (int t = int(m_turns.size()) - 1; t >= 0; --t)
        for (const CompareColumn* column : m_turns.at(t).columns)
            if (column->liveKey() == liveKey)
                return t;
    return -1;
}

CompareColumn* CompareSession::columnForKey(int liveKey) const {
    const int t = turnOfKey(liveKey);
    if (t < 0)
        return nullptr;
    for (CompareColumn* column : m_turns.at(t).columns)
        if (column->liveKey() == liveKey)
            return column;
    return nullptr;
}

QList<CompareColumn*> CompareSession::latestColumns() const {
    return m_turns.isEmpty() ? QList<CompareColumn*>{} : m_turns.last().columns;
}

bool CompareSession::isInLatestTurn(const CompareColumn* column) const {
    return !m_turns.isEmpty() && m_turns.last().columns.contains(column);
}

QList<CompareColumn*> CompareSession::shownColumns() const {
    return m_shown < 0 ? QList<CompareColumn*>{} : m_turns.at(m_shown).columns;
}

// Matches by pointer; a column that belongs to no turn gives an empty list.
QList<CompareColumn*> CompareSession::turnColumnsOf(const CompareColumn* column) const {
    for (const Turn& turn : m_turns)
        if (turn.columns.contains(column))
            return turn.columns;
    return {};
}

void CompareSession::replaceTurns(QList<Turn> turns) {
    beginResetModel();
    for (const Turn& turn : std::as_const(m_turns))
        for (CompareColumn* column : turn.columns)
            column->deleteLater(); // a view may still hold it until the reset is through
    m_turns = std::move(turns);
    // The new columns were made elsewhere; as the session's children they are deleted with it.
    for (const Turn& turn : std::as_const(m_turns))
        for (CompareColumn* column : turn.columns)
            column->setParent(this);
    // Set inside the reset, so views never pair the old index with the new turns. An open view
    // given four turns shows index 3; a closed one gets -1 and no rows until a turn is opened.
    m_shown = m_open ? int(m_turns.size()) - 1 : -1;
    endResetModel();
    emit turnsChanged();
    emit shownChanged();
    if (m_open && m_turns.isEmpty())
        close();
}

void CompareSession::tick() {
    bool running = false;
    // Goes through all turns, since an answer in a turn not shown may still be running. Once none
    // runs, the timer stops until addColumn starts it again.
    for (const Turn& turn : std::as_const(m_turns))
        for (CompareColumn* column : turn.columns)
            if (column->running()) {
                column->tick();
                running = true;
            }
    if (!running)
        m_ticker.stop();
}
