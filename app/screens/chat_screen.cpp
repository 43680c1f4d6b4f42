#include "screens/chat_screen.h"

#include "screens/chat_settings.h"
#include "screens/conversation_history.h"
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

void ChatHistoryModel::prepend(SharedRecord record, RecordOrigin origin) {
    const bool unkept = !origin.kept;
    beginInsertRows({}, 0, 0);
    m_records.prepend(std::move(record));
    m_origins.prepend(std::move(origin));
    endInsertRows();
    emit countChanged();
    if (unkept) {
        ++m_unkept;
        emit unkeptCountChanged();
    }
}

void ChatHistoryModel::reset(SharedRecordList records, QList<RecordOrigin> origins) {
    origins.resize(records.size());
    beginResetModel();
    m_records = std::move(records);
    m_origins = std::move(origins);
    endResetModel();
    emit countChanged();
    const int unkept = int(std::count_if(m_origins.begin(), m_origins.end(),
                                         [](const RecordOrigin& o) { return !o.kept; }));
    if (unkept != m_unkept) {
        m_unkept = unkept;
        emit unkeptCountChanged();
    }
}

RecordOrigin* ChatHistoryModel::originOf(const QObject* record) {
    for (int i = 0; i < m_records.size(); ++i)
        if (m_records.at(i).data() == record)
            return &m_origins[i];
    return nullptr;
}

void ChatHistoryModel::markKept(const QObject* record) {
    RecordOrigin* origin = originOf(record);
    if (!origin || origin->kept)
        return;
    origin->kept = true;
    --m_unkept;
    emit unkeptCountChanged();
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

bool ChatScreenState::takesImages(const QString& model) const {
    const CatalogueModel* entry = m_catalogue.find(model);
    return entry && entry->images;
}

QString ChatScreenState::attachmentsNote() const {
    if (m_attachments.count() == 0 || _selectedModels.isEmpty())
        return {};
    const auto taking = std::count_if(_selectedModels.begin(), _selectedModels.end(),
                                      [this](const QString& id) { return takesImages(id); });
    if (taking == 0)
        return QStringLiteral("No selected model takes images: they will not be sent "
                              "(所选模型均不支持图片，图片不会发送)");
    if (taking < _selectedModels.size())
        return QStringLiteral("Images go to the %1 of %2 selected models that take them "
                              "(图片仅发送给支持图片的模型)")
            .arg(taking)
            .arg(_selectedModels.size());
    return {};
}

void ChatScreenState::attachImages(LiveRequest& request, const PromptImages& images) const {
    request.images = images;
    request.imagesWithheld = false;
    if (images.isEmpty())
        return;
    if (!takesImages(request.model)) {
        request.imagesWithheld = true;
        return;
    }
    for (auto it = request.messages.rbegin(); it != request.messages.rend(); ++it)
        if (it->role == u"user") {
            it->images = imageUrls(images);
            return;
        }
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
        services().setServerCatalogue(m_catalogue);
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
    , _messages{{QStringLiteral("system"), kSystemPrompt}}
    , m_conversations(new ConversationsPanelState(this)) {
    _availableModels = m_catalogue.ids();
    _loadUserEmail();
    if (services().config().modelsFromServer)
        loadCatalogue();

    connect(this, &ScreenState::screenChanged, m_conversations,
            [this] { m_conversations->setScreen(screen()); });
    connect(m_conversations, &ConversationsPanelState::opened, this,
            &ChatScreenState::showConversation);
    connect(m_conversations, &ConversationsPanelState::closed, this,
            &ChatScreenState::clearConversation);
    connect(m_conversations, &ConversationsPanelState::turnRequested, this, [this](qint64 turnId) {
        const int position = positionOfTurn(_chatHistory.origins(), turnId);
        if (position >= 0)
            emit historyPositionRequested(position);
    });
    for (const auto changed :
         {&ChatScreenState::selectedModelsChanged, &ChatScreenState::availableModelsChanged})
        connect(this, changed, this, &ChatScreenState::attachmentsNoteChanged);
    connect(&m_attachments, &PromptAttachments::countChanged, this,
            &ChatScreenState::attachmentsNoteChanged);
    connect(&m_attachments, &PromptAttachments::refused, this,
            [this](const QString& message) { snackBars().show(message); });
    connect(&_chatHistory, &ChatHistoryModel::unkeptCountChanged, this,
            &ChatScreenState::holdsUnsavedRecordsChanged);
    connect(&m_liveStrip, &LiveStripModel::countChanged, this,
            &ChatScreenState::holdsUnsavedRecordsChanged);
    connect(m_conversations, &ConversationsPanelState::statusChanged, this,
            &ChatScreenState::holdsUnsavedRecordsChanged);
    m_conversations->start(services().config().offerConversations);
    if (m_conversations->offered())
        restoreSettings();
}

ChatScreenState::~ChatScreenState() {
    // The prompt being written comes back with the next chat screen.
    if (m_conversations->offered())
        chat_settings::setDraft(_promptController);
}

void ChatScreenState::restoreSettings() {
    // Models of the server's catalogue are known once it has come (it drops the others).
    const bool catalogueToCome = services().config().modelsFromServer;
    for (const QString& id : chat_settings::selectedModels())
        if ((catalogueToCome || _availableModels.contains(id)) && !_selectedModels.contains(id))
            _selectedModels.append(id);
    const QString mode = chat_settings::mode();
    if (mode == u"new" || mode == u"continue" || mode == u"own")
        _conversationMode = mode;
    _promptController = chat_settings::draft();
}

void ChatScreenState::keepSelection() {
    if (!m_conversations->offered())
        return;
    chat_settings::setSelectedModels(_selectedModels);
    chat_settings::setMode(_conversationMode);
}

bool ChatScreenState::holdsUnsavedRecords() const {
    // With the conversation kept on the server, only what could not be recorded is at stake.
    if (!m_conversations->offered())
        return false;
    const bool running = !m_conversations->kept() && m_liveStrip.runningCount() > 0;
    return _chatHistory.unkeptCount() > 0 || running;
}

void ChatScreenState::setConversationMode(const QString& mode) {
    if (_conversationMode == mode || (mode != u"new" && mode != u"continue" && mode != u"own"))
        return;
    _conversationMode = mode;
    keepSelection();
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
    keepSelection();
    emit selectedModelsChanged();
}

void ChatScreenState::selectAllModels() {
    _selectedModels = _availableModels;
    keepSelection();
    emit selectedModelsChanged();
}

void ChatScreenState::cleanAllModels() {
    _selectedModels.clear();
    keepSelection();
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
    const SharedRecord record = _chatHistory.records().at(position);
    ::saveToNotebook(this, SaveVariant::Chat, record,
                     [this, saved = QPointer<ChatRecord>(record.data())](const QString&) {
                         if (saved)
                             _chatHistory.markKept(saved);
                     });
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
    // in the same event-loop turn as the press, before anything of the press is shown.
    m_pressToShow = true;
    session().whenReady(this, [this, prompt] {
        const UserIdResult user = session().userId();
        if (!user.ok) {
            // Reported from the event loop, like every failure of a request.
            QMetaObject::invokeMethod(
                this, [this, error = user.error] { failDispatch(error); }, Qt::QueuedConnection);
            return;
        }
        debugLine(QStringLiteral("--@--messages=") + printable(_messages));
        const QStringList models = _selectedModels;
        // What the turn records: the shared list, or in the "own" mode the first model's thread.
        const QList<ChatMessage> messages =
            m_turnShared ? _messages : nextOwnThread(models.value(0), prompt);
        if (!m_conversations->offered())
            return startDispatch(prompt, models, messages, {});
        // Against a server that keeps conversations the answers go into a new turn of the open
        // one, made before the requests start.
        m_conversations->whenKnown(
            guarded([this, prompt, models, messages, mode = _conversationMode](bool loginRefused) {
                if (loginRefused)
                    return endUnsent();
                if (!m_conversations->kept())
                    return startDispatch(prompt, models, messages, {});
                m_conversations->recordTurn(
                    prompt, messages, mode, models,
                    guarded([this, prompt, models,
                             messages](const Result<ConversationsPanelState::Turn>& turn) {
                        if (turn.ok())
                            return startDispatch(prompt, models, messages, turn.value());
                        if (isExpiredLogin(turn.error()))
                            return endUnsent();
                        // The answers still come, kept on this screen only.
                        debugLine(QStringLiteral("--@--turn not recorded: ") + turn.error().text());
                        snackBars().show(QStringLiteral("Not recorded (未记录): ") +
                                         turn.error().text());
                        startDispatch(prompt, models, messages, {});
                    }));
            }));
    });
    // A dispatch that waits (for the session, or for its turn to be recorded) is busy meanwhile.
    showPress();
}

void ChatScreenState::showPress() {
    if (!std::exchange(m_pressToShow, false))
        return;
    setIsLoading(true);
    m_liveStrip.removeFailed();
}

void ChatScreenState::startDispatch(const QString& prompt, const QStringList& models,
                                    const QList<ChatMessage>& messages,
                                    ConversationsPanelState::Turn turn) {
    // Every request is started now, without waiting for any other; the
    // dispatch ends when the last of them has ended.
    auto dispatch = std::make_shared<ChatDispatch>();
    dispatch->pending = models.size();
    dispatch->messages = messages;
    dispatch->conversationId = turn.conversationId;
    dispatch->turnId = turn.turnId;
    dispatch->images = m_attachments.images();
    // The requests go on the wire first; the busy state, the chips and the compare columns
    // that show them (QML items made at once) come after.
    struct Started {
        LiveRequest request;
        std::shared_ptr<int> key; // the chip's, known once it is made
    };
    QList<Started> started;
    int unsendable = 0;
    for (const QString& model : models) {
        // Read once for both the message list and the parameters (the settings file).
        const ModelOptions options = m_modelOptions.options(model);
        std::optional<LiveRequest> request = liveRequest(model, prompt, dispatch, options);
        if (!request) {
            ++unsendable;
            continue;
        }
        auto key = std::make_shared<int>(0);
        request->requestId = startRequest(*request, options, key);
        started.append({std::move(*request), std::move(key)});
    }
    showPress();
    m_compare.beginTurn(prompt);
    for (Started& s : started) {
        const QString model = s.request.model;
        const QList<ChatMessage> messages = s.request.messages;
        const bool own = !m_turnShared;
        *s.key = m_liveStrip.add(std::move(s.request));
        const CompareColumn* column =
            m_compare.addColumn(*s.key, model, cardLabel(model), messages,
                                own ? CompareColumn::Kind::OwnThread : CompareColumn::Kind::Shared);
        m_columnTurns.insert(column, {dispatch->conversationId, dispatch->turnId});
    }
    for (int i = 0; i < unsendable; ++i)
        finishOne(dispatch);
}

void ChatScreenState::endUnsent() {
    showPress();
    setIsLoading(false);
    emit dispatchFinished();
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
    if (!dispatch->keepsPrompt && (dispatch->answered || !dispatch->stopped)) {
        setPrompt(QString());
        m_attachments.clear();
    }
    setIsLoading(false);
    emit dispatchFinished();
}

std::optional<LiveRequest>
ChatScreenState::liveRequest(const QString& model, const QString& prompt,
                             const std::shared_ptr<ChatDispatch>& dispatch,
                             const ModelOptions& options) {
    if (!m_catalogue.endpointFor(model)) {
        debugLine(QStringLiteral("No API endpoint found for model: ") + model);
        return std::nullopt;
    }
    LiveRequest request;
    request.model = model;
    request.label = m_catalogue.cardLabel(model);
    request.prompt = prompt;
    request.messages =
        m_turnShared ? messagesFor(options, dispatch->messages) : ownThreadFor(model, prompt);
    request.conversationId = dispatch->conversationId;
    request.turnId = dispatch->turnId;
    request.dispatch = dispatch;
    attachImages(request, dispatch->images);
    return request;
}

void ChatScreenState::sendLive(int key) {
    // The parameters as they are set now (a retry takes a change made since).
    if (const LiveRequest* live = m_liveStrip.find(key))
        m_liveStrip.setRequestId(key, startRequest(*live, m_modelOptions.options(live->model),
                                                   std::make_shared<int>(key)));
}

HttpClient::RequestId ChatScreenState::startRequest(const LiveRequest& live,
                                                    const ModelOptions& options,
                                                    const std::shared_ptr<int>& key) {
    const std::optional<QString> endpoint = m_catalogue.endpointFor(live.model);
    if (!endpoint)
        return 0;
    // The record made of the answer, for the id the server gives the stored answer after it.
    auto made = std::make_shared<QPointer<ChatRecord>>();
    ChatRecording recording;
    if (live.turnId > 0) {
        recording.turnId = live.turnId;
        recording.answerId = [this, made, conversation = live.conversationId](qint64 answerId) {
            if (*made)
                onStoredAnswer(made->data(), conversation, answerId);
        };
    }
    // The pieces and the end come from the event loop (the driver hands over what curl has
    // read there), so the chip's key is known by then.
    return api().chatStream(
        *endpoint, live.messages, live.model,
        [this, key](const QString& piece) { onPiece(*key, piece); },
        [this, key, made](const Result<ChatAnswer>& result) { *made = onAnswer(*key, result); },
        ChatParameters{options.temperature, options.maxTokens}, std::move(recording));
}

bool ChatScreenState::showsHere(const LiveRequest& live) const {
    return live.conversationId == 0 || live.conversationId == m_conversations->openId();
}

void ChatScreenState::onStoredAnswer(ChatRecord* record, qint64 conversationId, qint64 answerId) {
    if (RecordOrigin* origin = _chatHistory.originOf(record))
        origin->answerId = answerId;
    if (record == m_carriedRecord)
        m_conversations->markCarried(conversationId, answerId);
    if (record->best()) // marked before the server had named it
        m_conversations->markBest(conversationId, answerId, true);
}

void ChatScreenState::markCarried(const SharedRecord& record) {
    m_carriedRecord = record.data();
    const RecordOrigin* origin = record ? _chatHistory.originOf(record.data()) : nullptr;
    if (origin && origin->conversationId > 0 && origin->answerId > 0)
        m_conversations->markCarried(origin->conversationId, origin->answerId);
}

void ChatScreenState::keepUnfinished(const LiveRequest& live, const QString& state,
                                     const QString& reason) {
    if (!showsHere(live))
        return; // kept in its own conversation on the server
    const SharedRecord record = ChatRecord::createChat(
        live.model, live.prompt, live.text, QJsonValue(QJsonValue::Null),
        TimedateUtilCls::nowLocalIsoTimestamp(), TimedateUtilCls::nowtimedatemillis());
    record->setAnswerMillis(live.clock.elapsed());
    record->setAnswerState(state, reason);
    record->setPromptImages(live.images, live.imagesWithheld);
    _chatHistory.prepend(record,
                         {live.messages, live.conversationId, live.turnId, 0, live.turnId > 0});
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

ChatRecord* ChatScreenState::onAnswer(int key, const Result<ChatAnswer>& result) {
    const LiveRequest* live = m_liveStrip.find(key);
    if (!live)
        return nullptr;
    const std::shared_ptr<ChatDispatch> dispatch = live->dispatch;
    const QString model = live->model;
    if (!result.ok()) {
        const QString text = result.error().text();
        // Our server refusing the login on a recorded request: the application says so once
        // for the whole dispatch, not once per model.
        const bool expired = live->turnId > 0 && isExpiredLogin(result.error());
        if (expired) {
            session().reportExpiredLogin(loginExpiry());
            dispatch->keepsPrompt = true; // nothing was answered: it can be sent again
        } else {
            debugLine(QStringLiteral("Error in model ") + model + QStringLiteral(": ") + text);
            // The built-in models are named by their id, as this message always has; a model
            // the server added is named by its label.
            const QString name =
                quillora::catalogue::findModel(model) ? model : m_catalogue.cardLabel(model);
            snackBars().show(QStringLiteral("API call failed for ") + name + QStringLiteral(": ") +
                             text);
        }
        const QString reason = result.error().bodyErrorMember();
        const QString failure = reason.isEmpty() ? text : text + QStringLiteral(" — ") + reason;
        // A recorded answer is stored with what had arrived; the screen shows it the same way.
        if (live->turnId > 0 && !expired)
            keepUnfinished(*live, QStringLiteral("failed"), reason.isEmpty() ? text : reason);
        m_liveStrip.setFailed(key, failure);
        setLiveViewState(key, QStringLiteral("failed"));
        if (CompareColumn* column = m_compare.columnForKey(key))
            column->fail(m_liveStrip.find(key)->reason);
        finishOne(dispatch);
        return nullptr;
    }
    const ChatAnswer& answer = result.value();
    const QString timestamp = TimedateUtilCls::nowLocalIsoTimestamp();
    const qint64 id = TimedateUtilCls::nowtimedatemillis();
    const SharedRecord record =
        ChatRecord::createChat(model, live->prompt, answer.response, answer.usage, timestamp, id);
    record->setAnswerMillis(live->clock.elapsed());
    record->setPromptImages(live->images, live->imagesWithheld);
    const bool here = showsHere(*live);
    RecordOrigin origin{live->messages, live->conversationId, live->turnId, 0, live->turnId > 0};
    const bool sentAgain = live->sentAgain;
    m_liveStrip.remove(key);
    if (key == m_liveViewKey && m_liveViewText != answer.response) {
        m_liveViewText = answer.response; // the complete answer as the server settled it
        emit liveViewTextChanged();
    }
    setLiveViewState(key, QStringLiteral("done"));
    CompareColumn* column = m_compare.columnForKey(key);
    if (column)
        column->finish(record, answer.response, answer.usage);
    dispatch->answered = true;
    if (!here) {
        // Recorded into a conversation no longer open here: it is there when that one opens.
        finishOne(dispatch);
        return nullptr;
    }
    _chatHistory.prepend(record, std::move(origin));
    // A card's answer asked for again carries nothing on (the compare view chooses which does).
    if (!sentAgain) {
        const qsizetype before = _messages.size();
        carryAnswer(column, model, answer.response);
        if (_messages.size() > before)
            m_carriedRecord = record.data();
    }
    finishOne(dispatch);
    return record.data();
}

void ChatScreenState::stopModel(int key) {
    const LiveRequest* live = m_liveStrip.find(key);
    if (!live || live->failed)
        return;
    debugLine(QStringLiteral("Stopped model ") + live->model);
    if (HttpClient* http = api().http())
        http->abort(live->requestId);
    // What was written stays: recorded by the server as a stopped answer, or kept here.
    if (m_conversations->offered() && (live->turnId > 0 || !live->text.isEmpty()))
        keepUnfinished(*live, QStringLiteral("stopped"), {});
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

// ---- regenerate and kept conversations ------------------------------------

void ChatScreenState::regenerate(int position) {
    if (!m_conversations->offered() || position < 0 || position >= _chatHistory.rowCount())
        return;
    const SharedRecord record = _chatHistory.records().at(position);
    const RecordOrigin origin = _chatHistory.origins().at(position);
    const QString model = record->value(QStringLiteral("api_name")).toString();
    if (!m_catalogue.endpointFor(model)) {
        debugLine(QStringLiteral("No API endpoint found for model: ") + model);
        return;
    }
    const QString prompt = record->value(QStringLiteral("prompt")).toString();
    QList<ChatMessage> messages = origin.messages;
    if (messages.isEmpty())
        messages = {{QStringLiteral("system"), kSystemPrompt}, {QStringLiteral("user"), prompt}};
    const int key = sendOneRequest(model, prompt, messages);
    if (LiveRequest* live = m_liveStrip.find(key)) {
        live->conversationId = origin.conversationId;
        live->turnId = origin.turnId;
        live->sentAgain = true;
        live->images = record->promptImages();
        live->imagesWithheld = record->imagesWithheld();
    }
    sendLive(key);
}

void ChatScreenState::recordInTurnOf(int key, const CompareColumn* column) {
    const ConversationsPanelState::Turn turn = m_columnTurns.value(column);
    if (LiveRequest* live = m_liveStrip.find(key)) {
        live->conversationId = turn.conversationId;
        live->turnId = turn.turnId;
    }
}

void ChatScreenState::showConversation(const Conversation& conversation, qint64 atTurn) {
    RestoredHistory restored = restoreHistory(conversation, kSystemPrompt, kMaxContinueMessages);
    m_carriedRecord = restored.carriedPosition >= 0
                          ? restored.records.at(restored.carriedPosition).data()
                          : nullptr;
    const int position = atTurn > 0 ? positionOfTurn(restored.origins, atTurn) : -1;
    _chatHistory.reset(std::move(restored.records), std::move(restored.origins));
    compareOpenConversation(conversation);
    _messages = std::move(restored.messages);
    m_opensWithSystemPrompt = !_messages.isEmpty() && _messages.first().role == u"system" &&
                              _messages.first().content == kSystemPrompt;
    m_ownThreads = std::move(restored.ownThreads);
    m_turnShared = conversation.mode != u"own";
    m_turnAnswerCarried = !m_carriedRecord.isNull();
    m_chosenAnswer.clear();
    setConversationMode(conversation.mode);
    QStringList models;
    for (const QString& id : conversation.models)
        if (_availableModels.contains(id) && !models.contains(id))
            models << id;
    if (!models.isEmpty() && models != _selectedModels) {
        _selectedModels = models;
        keepSelection();
        emit selectedModelsChanged();
    }
    emit selectionRestored();
    if (position >= 0)
        emit historyPositionRequested(position);
}

void ChatScreenState::clearConversation() {
    _chatHistory.reset({}, {});
    compareOpenConversation({});
    _messages = {{QStringLiteral("system"), kSystemPrompt}};
    m_opensWithSystemPrompt = true;
    m_ownThreads.clear();
    m_carriedRecord = nullptr;
    m_turnAnswerCarried = false;
    m_chosenAnswer.clear();
}

QList<ChatMessage> ChatScreenState::messagesFor(const ModelOptions& options,
                                                QList<ChatMessage> messages) const {
    if (m_opensWithSystemPrompt && !messages.isEmpty())
        messages.first().content = options.systemPrompt;
    return messages;
}
