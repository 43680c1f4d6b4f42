#include "screens/chat_screen.h"

#include "screens/save_to_notebook.h"
#include "services/debug_log.h"
#include "widgets/timedateutilcls.h"

#include <catalogue/builtin_models.h>
#include <catalogue/model_labels.h>

#include <QVariantMap>
#include <memory>

namespace {

// The message list as the debug line prints it: [{role: r, content: c}, ...].
QString printable(const QList<ChatMessage>& messages) {
    QStringList parts;
    parts.reserve(messages.size());
    for (const ChatMessage& m : messages)
        parts << QStringLiteral("{role: %1, content: %2}").arg(m.role, m.content);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}
} // namespace

// ---- history model ---------------------------------------------------------

int ChatHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_records.size());
}

QVariant ChatHistoryModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::UserRole || !index.isValid() || index.row() >= m_records.size())
        return {};
    return QVariant::fromValue<QObject*>(m_records.at(index.row()).data());
}

QHash<int, QByteArray> ChatHistoryModel::roleNames() const {
    return {{Qt::UserRole, "modelData"}};
}

void ChatHistoryModel::prepend(SharedRecord record) {
    beginInsertRows({}, 0, 0);
    m_records.prepend(std::move(record));
    endInsertRows();
    emit countChanged();
}

QObject* ChatHistoryModel::recordAt(int position) const {
    if (position < 0 || position >= m_records.size())
        return nullptr;
    return m_records.at(position).data();
}

// ---- catalogue -------------------------------------------------------------

QString ChatScreenState::dialogLabel(const QString& id) {
    return quillora::catalogue::dialogLabel(id);
}

QString ChatScreenState::cardLabel(const QString& id) {
    return quillora::catalogue::cardLabel(id);
}

QString ChatScreenState::modelDialogLabel(const QString& id) const {
    return m_catalogue.dialogLabel(id);
}

QString ChatScreenState::modelCardLabel(const QString& id) const {
    return m_catalogue.cardLabel(id);
}

QVariantList ChatScreenState::dialogRows() const {
    QVariantList rows;
    QString provider;
    for (const CatalogueModel& m : m_catalogue.groupedByProvider()) {
        const bool heading = rows.isEmpty() || m.provider != provider;
        provider = m.provider;
        rows.append(QVariantMap{
            {QStringLiteral("id"), m.id},
            {QStringLiteral("label"), m_catalogue.dialogLabel(m.id)},
            {QStringLiteral("provider"),
             heading ? ModelCatalogue::providerName(m.provider) : QString()},
        });
    }
    return rows;
}

void ChatScreenState::loadCatalogue() {
    api().listModels([this](const Result<HttpResponse>& result) {
        // Anything but a readable catalogue (a server without one answers 404) leaves the
        // built-in one in place, without a word.
        if (!result.ok() || result.value().statusCode != 200)
            return;
        std::optional<ModelCatalogue> catalogue = ModelCatalogue::fromServer(result.value().body);
        if (!catalogue)
            return;
        m_catalogue = std::move(*catalogue);
        _availableModels = m_catalogue.ids();
        emit availableModelsChanged();
        const qsizetype before = _selectedModels.size();
        _selectedModels.removeIf([this](const QString& id) { return !m_catalogue.find(id); });
        if (_selectedModels.size() != before)
            emit selectedModelsChanged();
    });
}

// ---- state -----------------------------------------------------------------

ChatScreenState::ChatScreenState(QObject* parent)
    : ScreenState(parent)
    , _messages{{QStringLiteral("system"), kSystemPrompt}} {
    _availableModels = m_catalogue.ids();
    _loadUserEmail();
    if (services().config().modelsFromServer)
        loadCatalogue();
}

void ChatScreenState::setConversationMode(const QString& mode) {
    if (_conversationMode == mode || (mode != u"new" && mode != u"continue" && mode != u"own"))
        return;
    _conversationMode = mode;
    emit conversationModeChanged();
}

void ChatScreenState::setPrompt(const QString& prompt) {
    if (_promptController == prompt)
        return;
    _promptController = prompt;
    emit promptChanged();
}

QString ChatScreenState::supportEmail() const {
    return services().config().supportEmail;
}

void ChatScreenState::setModelSelected(const QString& id, bool selected) {
    if (selected) {
        if (_selectedModels.contains(id) || !_availableModels.contains(id))
            return;
        _selectedModels.append(id);
    } else if (_selectedModels.removeAll(id) == 0) {
        return;
    }
    emit selectedModelsChanged();
}

void ChatScreenState::selectAllModels() {
    _selectedModels = _availableModels;
    emit selectedModelsChanged();
}

void ChatScreenState::cleanAllModels() {
    _selectedModels.clear();
    emit selectedModelsChanged();
}

void ChatScreenState::_loadUserEmail() {
    session().loadUserEmail(this, [this](const QString& email) {
        _userEmail = email.isEmpty() ? QStringLiteral("No email found") : email;
        emit userEmailChanged();
    });
}

void ChatScreenState::openUserManual() {
    ::openUserManual(services().urlLauncher(), services().config().manualUrl);
}

void ChatScreenState::logout() {
    session().removeToken(this, [this] {
        if (isShown())
            navigator().pushNamedAndRemoveAll(QStringLiteral("/login"));
    });
}

void ChatScreenState::showFullScreen(int position) {
    QObject* record = _chatHistory.recordAt(position);
    if (!record)
        return;
    navigator().pushPage(QStringLiteral("ChatRecordCardScreen"),
                         {{QStringLiteral("chat"), QVariant::fromValue(record)},
                          {QStringLiteral("showSaveButton"), true}});
}

void ChatScreenState::_saveToNotebook(int position) {
    if (!isShown() || position < 0 || position >= _chatHistory.records().size())
        return;
    // The record is taken now: answers that arrive meanwhile go in front of it and do not
    // change what is saved.
    ::saveToNotebook(this, SaveVariant::Chat, _chatHistory.records().at(position));
}

// ---- dispatch --------------------------------------------------------------

void ChatScreenState::_sendPrompt() {
    const QString prompt = _promptController.trimmed();
    if (prompt.isEmpty()) {
        snackBars().show(QStringLiteral("Please enter a prompt (请输入提示语)"));
        return;
    }
    if (_selectedModels.isEmpty()) {
        snackBars().show(QStringLiteral("Please select at least one model (请至少选择一个模型)"));
        return;
    }
    setIsLoading(true);
    m_liveStrip.removeFailed();
    applyChosenAnswer();
    m_turnShared = _conversationMode != u"own";

    if (_conversationMode == u"continue") {
        _messages.append({QStringLiteral("user"), prompt});
        if (_messages.size() > kMaxContinueMessages) {
            _messages = _messages.mid(_messages.size() - kMaxContinueMessages);
            m_opensWithSystemPrompt = false;
        }
    } else if (m_turnShared) {
        _messages = {{QStringLiteral("system"), kSystemPrompt}, {QStringLiteral("user"), prompt}};
        m_opensWithSystemPrompt = true;
    } // in the "own" mode each model's thread is carried on as its request is made

    // Once the session has been loaded this runs at once, so that the requests go on the wire
    // in the same event-loop turn as the press.
    session().whenReady(this, [this, prompt] {
        const UserIdResult user = session().userId();
        if (!user.ok) {
            // Reported from the event loop, like every failure of a request.
            QMetaObject::invokeMethod(
                this, [this, error = user.error] { failDispatch(error); }, Qt::QueuedConnection);
            return;
        }
        debugLine(QStringLiteral("--@--messages=") + printable(_messages));

        // Every request is started now, without waiting for any other; the
        // dispatch ends when the last of them has ended.
        const QStringList models = _selectedModels;
        auto dispatch = std::make_shared<ChatDispatch>();
        dispatch->pending = models.size();
        m_compare.beginTurn(prompt);
        for (const QString& model : models)
            _sendModelRequest(model, prompt, dispatch);
    });
}

void ChatScreenState::failDispatch(const QString& text) {
    debugLine(QStringLiteral("Error calling AI API: ") + text);
    snackBars().show(QStringLiteral("API call failed (API调用失败): ") + text);
    setIsLoading(false);
    emit dispatchFinished();
}

void ChatScreenState::finishOne(const std::shared_ptr<ChatDispatch>& dispatch) {
    if (--dispatch->pending > 0)
        return;
    // A dispatch the user stopped entirely keeps its prompt, so it can be sent again.
    if (!dispatch->keepsPrompt && (dispatch->answered || !dispatch->stopped))
        setPrompt(QString());
    setIsLoading(false);
    emit dispatchFinished();
}

void ChatScreenState::_sendModelRequest(const QString& model, const QString& prompt,
                                        const std::shared_ptr<ChatDispatch>& dispatch) {
    if (!m_catalogue.endpointFor(model)) {
        debugLine(QStringLiteral("No API endpoint found for model: ") + model);
        finishOne(dispatch);
        return;
    }
    LiveRequest request;
    request.model = model;
    request.label = m_catalogue.cardLabel(model);
    request.prompt = prompt;
    const bool own = !m_turnShared;
    request.messages = own ? ownThreadFor(model, prompt) : messagesFor(model);
    request.dispatch = dispatch;
    const QList<ChatMessage> messages = request.messages;
    const int key = m_liveStrip.add(std::move(request));
    m_compare.addColumn(key, model, cardLabel(model), messages,
                        own ? CompareColumn::Kind::OwnThread : CompareColumn::Kind::Shared);
    sendLive(key);
}

void ChatScreenState::sendLive(int key) {
    const LiveRequest* live = m_liveStrip.find(key);
    if (!live)
        return;
    const std::optional<QString> endpoint = m_catalogue.endpointFor(live->model);
    if (!endpoint)
        return;
    // The parameters as they are set now (a retry takes a change made since).
    const ModelOptions options = m_modelOptions.options(live->model);
    const HttpClient::RequestId id = api().chatStream(
        *endpoint, live->messages, live->model,
        [this, key](const QString& piece) { onPiece(key, piece); },
        [this, key](const Result<ChatAnswer>& result) { onAnswer(key, result); },
        ChatParameters{options.temperature, options.maxTokens});
    m_liveStrip.setRequestId(key, id);
}

void ChatScreenState::onPiece(int key, const QString& piece) {
    m_liveStrip.appendText(key, piece);
    if (CompareColumn* column = m_compare.columnForKey(key))
        column->appendPiece(piece);
    if (key == m_liveViewKey && !piece.isEmpty()) {
        m_liveViewText += piece;
        emit liveViewTextAppended(piece);
        emit liveViewTextChanged();
    }
}

void ChatScreenState::onAnswer(int key, const Result<ChatAnswer>& result) {
    const LiveRequest* live = m_liveStrip.find(key);
    if (!live)
        return;
    const std::shared_ptr<ChatDispatch> dispatch = live->dispatch;
    const QString model = live->model;
    if (!result.ok()) {
        const QString text = result.error().text();
        debugLine(QStringLiteral("Error in model ") + model + QStringLiteral(": ") + text);
        snackBars().show(QStringLiteral("API call failed for ") + m_catalogue.cardLabel(model) +
                         QStringLiteral(": ") + text);
        const QString reason = result.error().bodyErrorMember();
        m_liveStrip.setFailed(key, reason.isEmpty() ? text : text + QStringLiteral(" — ") + reason);
        setLiveViewState(key, QStringLiteral("failed"));
        if (CompareColumn* column = m_compare.columnForKey(key))
            column->fail(m_liveStrip.find(key)->reason);
        finishOne(dispatch);
        return;
    }
    const ChatAnswer& answer = result.value();
    const QString timestamp = TimedateUtilCls::nowLocalIsoTimestamp();
    const qint64 id = TimedateUtilCls::nowtimedatemillis();
    const SharedRecord record =
        ChatRecord::createChat(model, live->prompt, answer.response, answer.usage, timestamp, id);
    record->setAnswerMillis(live->clock.elapsed());
    m_liveStrip.remove(key);
    if (key == m_liveViewKey && m_liveViewText != answer.response) {
        m_liveViewText = answer.response; // the complete answer as the server settled it
        emit liveViewTextChanged();
    }
    setLiveViewState(key, QStringLiteral("done"));
    _chatHistory.prepend(record);
    CompareColumn* column = m_compare.columnForKey(key);
    if (column)
        column->finish(record, answer.response, answer.usage);
    carryAnswer(column, model, answer.response);
    dispatch->answered = true;
    finishOne(dispatch);
}

void ChatScreenState::stopModel(int key) {
    const LiveRequest* live = m_liveStrip.find(key);
    if (!live || live->failed)
        return;
    debugLine(QStringLiteral("Stopped model ") + live->model);
    if (HttpClient* http = api().http())
        http->abort(live->requestId);
    const std::shared_ptr<ChatDispatch> dispatch = live->dispatch;
    m_liveStrip.remove(key);
    setLiveViewState(key, QStringLiteral("stopped"));
    if (CompareColumn* column = m_compare.columnForKey(key))
        column->stop();
    dispatch->stopped = true;
    finishOne(dispatch);
}

void ChatScreenState::stopAll() {
    QList<int> running;
    for (const LiveRequest& live : m_liveStrip.entries())
        if (!live.failed)
            running << live.key;
    for (int key : running)
        stopModel(key);
}

void ChatScreenState::retryModel(int key) {
    LiveRequest* live = m_liveStrip.find(key);
    if (!live || !live->failed)
        return;
    auto dispatch = std::make_shared<ChatDispatch>();
    dispatch->pending = 1;
    dispatch->keepsPrompt = true;
    live->dispatch = dispatch;
    m_liveStrip.restart(key);
    setLiveViewState(key, QStringLiteral("running"));
    if (CompareColumn* column = m_compare.columnForKey(key))
        column->restart(key);
    if (key == m_liveViewKey) {
        m_liveViewText.clear();
        emit liveViewTextChanged();
    }
    setIsLoading(true);
    sendLive(key);
}

void ChatScreenState::retryFailed() {
    QList<int> failed;
    for (const LiveRequest& live : m_liveStrip.entries())
        if (live.failed)
            failed << live.key;
    for (int key : failed)
        retryModel(key);
}

void ChatScreenState::openLiveView(int key) {
    const LiveRequest* live = m_liveStrip.find(key);
    if (!live)
        return;
    m_liveViewKey = key;
    m_liveViewLabel = live->label;
    m_liveViewState = live->failed ? QStringLiteral("failed") : QStringLiteral("running");
    m_liveViewText = live->text;
    emit liveViewChanged();
    emit liveViewTextChanged();
}

void ChatScreenState::closeLiveView() {
    if (m_liveViewKey == 0)
        return;
    m_liveViewKey = 0;
    m_liveViewText.clear();
    emit liveViewChanged();
    emit liveViewTextChanged();
}

void ChatScreenState::setLiveViewState(int key, const QString& state) {
    if (key != m_liveViewKey || m_liveViewState == state)
        return;
    m_liveViewState = state;
    emit liveViewChanged();
}

QList<ChatMessage> ChatScreenState::messagesFor(const QString& model) const {
    QList<ChatMessage> messages = _messages;
    if (m_opensWithSystemPrompt && !messages.isEmpty())
        messages.first().content = m_modelOptions.options(model).systemPrompt;
    return messages;
}
