/*
 * Runs the conversations panel: it asks the server whether conversations are kept, lists and
 * searches them, opens, renames and deletes them, and records new turns. start() asks the first
 * question; its answer sets the status, fills the list and may reopen the conversation remembered
 * for this user. Callers that need the outcome queue through whenKnown and run once neither the
 * question nor an opening is in flight. m_open holds the open conversation without its turns, and
 * an id of 0 means none is open, in which case recording a turn creates a conversation first.
 */
#include "screens/conversations_panel.h"

#include "screens/chat_settings.h"
#include "services/debug_log.h"

#include <QDateTime>

namespace {
// The time of a change made here, as the server writes its times.
QString nowIso() {
    // UTC with milliseconds, a form that relativeTime can parse like the times in the stored rows.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}
} // namespace

ConversationsPanelState::ConversationsPanelState(QObject* parent)
    : ScreenState(parent)
    , m_list(this)
    , m_hits(this)
    , m_folded(chat_settings::panelFolded()) {}

QString ConversationsPanelState::statusName() const {
    switch (m_status) {
    case Status::Off:
        return QStringLiteral("off");
    case Status::Asking:
        return QStringLiteral("asking");
    case Status::Kept:
        return QStringLiteral("kept");
    case Status::NotKept:
        return QStringLiteral("notKept");
    case Status::Unavailable:
        return QStringLiteral("unavailable");
    }
    return {};
}

void ConversationsPanelState::setStatus(Status status, const QString& note) {
    // A changed note counts as a change too, so a new failure text under the same status still
    // reaches listeners.
    if (m_status == status && m_note == note)
        return;
    m_status = status;
    m_note = note;
    emit statusChanged();
}

void ConversationsPanelState::setFolded(bool folded) {
    if (m_folded == folded)
        return;
    m_folded = folded;
    chat_settings::setPanelFolded(folded);
    emit foldedChanged();
}

void ConversationsPanelState::start(bool offered) {
    // Only the Off state starts the question, so a repeated call does nothing.
    if (!offered || m_status != Status::Off)
        return;
    setStatus(Status::Asking);
    ask(true);
}

// A quiet question is the panel's own: it goes out without the login expiry handler that a request
// of the user's carries.
void ConversationsPanelState::ask(bool quiet) {
    m_asking = true;
    std::optional<LoginExpiry> expiry;
    if (!quiet)
        expiry = loginExpiry();
    api().listConversations(
        1, kPageSize,
        [this, quiet](const Result<ConversationListPage>& result) {
            // Cleared before anything else, because runWaiting holds back while it is set.
            m_asking = false;
            if (result.ok()) {
                setStatus(Status::Kept);
                m_list.setPage(result.value().results, true);
                m_page = 1;
                m_totalPages = result.value().totalPages;
                emit pagesChanged();
                // Opening the remembered conversation sets m_opening, so the runWaiting below then
                // does nothing and the waiting calls run when that fetch ends. With nothing to
                // reopen they run at once.
                openLast();
                runWaiting(false);
                return;
            }
            const RequestError& error = result.error();
            debugLine(QStringLiteral("--@--conversations: ") + error.text());
            // A 404 means the server has no such service and is a settled answer: later sends go
            // ahead without asking again. Other failures leave the status Unavailable, and
            // whenKnown then retries.
            if (error.isStatus(404)) {
                setStatus(Status::NotKept, QStringLiteral("This server does not keep conversations "
                                                          "(此服务器不保存对话)"));
            } else {
                setStatus(
                    Status::Unavailable,
                    isExpiredLogin(error)
                        ? QString()
                        : QStringLiteral("Conversations could not be loaded (无法加载对话): ") +
                              error.text());
            }
            // A send waiting for the quiet question asks again, now as the user's own request.
            if (quiet && !m_waiting.isEmpty())
                return ask(false);
            // Tells the waiting calls whether the login was refused, so they can tell this from a
            // server that merely failed.
            runWaiting(isExpiredLogin(error));
        },
        expiry);
}

// Calls next at once when the state is settled, be it Off, Kept or NotKept, and otherwise queues
// it. While a request is in flight the call just joins the queue; if the last question failed and
// nothing is in flight, it asks again as a user's request.
void ConversationsPanelState::whenKnown(std::function<void(bool)> next) {
    if (!m_asking && !m_opening && m_status != Status::Unavailable && m_status != Status::Asking) {
        next(false);
        return;
    }
    m_waiting.append(std::move(next));
    if (!m_asking && !m_opening && m_status == Status::Unavailable)
        ask(false);
}

void ConversationsPanelState::runWaiting(bool loginRefused) {
    if (m_asking || m_opening)
        return;
    // The queue is emptied before the calls run, so one that queues itself again waits for the
    // next round and does not change the list being walked.
    const QList<std::function<void(bool)>> waiting = std::exchange(m_waiting, {});
    for (const auto& next : waiting)
        next(loginRefused);
}

void ConversationsPanelState::loadMore() {
    if (!kept() || !hasMore())
        return;
    // m_page moves on only when the page has arrived, so after a failure the next call asks for
    // the same page. Two overlapping calls ask for the same page too, and setPage skips the
    // conversations already listed.
    const qint64 next = m_page + 1;
    api().listConversations(
        int(next), kPageSize,
        [this, next](const Result<ConversationListPage>& result) {
            if (!result.ok())
                return showFailure(QStringLiteral("Loading Failed (加载失败): "), result.error());
            m_list.setPage(result.value().results, false);
            m_page = next;
            m_totalPages = result.value().totalPages;
            emit pagesChanged();
        },
        loginExpiry());
}

// ---- the open conversation -------------------------------------------------

void ConversationsPanelState::rememberOpen() {
    const UserIdResult user = session().userId();
    if (user.ok)
        chat_settings::setLastConversation(services().config().backendBaseUrl, user.id, m_open.id);
}

// The one place that replaces the open conversation as a whole: the list mark, the remembered id
// and the signal all follow from it. m_open is set first, so that listeners to openChanged read
// the new state.
void ConversationsPanelState::setOpen(const Conversation& conversation) {
    m_open = conversation;
    m_open.turns.clear();
    m_list.setOpenId(m_open.id);
    rememberOpen();
    emit openChanged();
}

void ConversationsPanelState::openLast() {
    const UserIdResult user = session().userId();
    if (!user.ok)
        return;
    const qint64 last =
        chat_settings::lastConversation(services().config().backendBaseUrl, user.id);
    if (last > 0)
        fetch(last, 0, true);
}

void ConversationsPanelState::newConversation() {
    // closed is emitted even when nothing was open, so the screen can still be cleared.
    if (m_open.id == 0)
        return emit closed();
    setOpen({});
    emit closed();
}

void ConversationsPanelState::open(qint64 id, qint64 atTurn) {
    if (kept() && id > 0)
        fetch(id, atTurn, false);
}

// Loads a conversation with its turns and holds the waiting calls until it ends. atTurn is passed
// through to opened untouched; openLast gives 0 for it. With quiet set, a failure shows no message
// and no login expiry handler is passed.
void ConversationsPanelState::fetch(qint64 id, qint64 atTurn, bool quiet) {
    m_opening = true;
    api().fetchConversation(
        id,
        [this, id, atTurn, quiet](const Result<Conversation>& result) {
            m_opening = false;
            if (result.ok()) {
                setOpen(result.value());
                // Hands out the full result, since m_open has dropped the turns. It comes after
                // setOpen so that listeners already find this conversation open.
                emit opened(result.value(), atTurn);
            } else if (result.error().isStatus(404)) {
                m_list.remove(id);
                // With nothing open, the missing id may be the remembered one; setOpen then writes
                // 0 over it, so the next start does not ask for it again.
                if (m_open.id == id || m_open.id == 0)
                    setOpen({}); // and the one remembered is forgotten
                if (!quiet)
                    snackBars().show(
                        QStringLiteral("This conversation no longer exists (此对话已不存在)"));
            } else if (!quiet && !isExpiredLogin(result.error())) {
                showFailure(QStringLiteral("Could not open the conversation (无法打开对话): "),
                            result.error());
            }
            // A login refused on a quiet fetch is reported as false: the user did not ask for it,
            // and a waiting send can still go ahead.
            runWaiting(!result.ok() && !quiet && isExpiredLogin(result.error()));
        },
        quiet ? std::nullopt : std::optional<LoginExpiry>(loginExpiry()));
}

void ConversationsPanelState::rename(qint64 id, const QString& title) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) {
        snackBars().show(QStringLiteral("Please enter a title (请输入标题)"));
        return;
    }
    // size() counts UTF-16 units, so a character outside the basic plane, such as many emoji,
    // counts as 2.
    if (trimmed.size() > kMaxTitle) {
        snackBars().show(
            QStringLiteral("A title has at most %1 characters (标题最多%1个字符)").arg(kMaxTitle));
        return;
    }
    ConversationChange change;
    change.title = trimmed;
    api().updateConversation(
        id, change,
        [this](const Result<Conversation>& result) {
            if (!result.ok()) {
                if (!isExpiredLogin(result.error()))
                    showFailure(QStringLiteral("Rename Failed (重命名失败): "), result.error());
                return;
            }
            // m_open is a copy of its own, so its title has to be updated beside the row in the
            // list.
            m_list.putFirst(result.value());
            if (m_open.id == result.value().id)
                m_open.title = result.value().title;
        },
        loginExpiry());
}

void ConversationsPanelState::remove(qint64 id) {
    api().deleteConversation(
        id,
        [this, id](const Result<HttpResponse>& result) {
            if (!result.ok() && !result.error().isStatus(404)) {
                if (!isExpiredLogin(result.error()))
                    showFailure(QStringLiteral("Delete Failed (删除失败): "), result.error());
                return;
            }
            // Gone either way: deleted now, or already.
            m_list.remove(id);
            if (m_open.id == id) {
                setOpen({});
                emit closed();
            }
            snackBars().show(QStringLiteral("Conversation deleted (对话已删除)"));
        },
        loginExpiry());
}

// ---- search ----------------------------------------------------------------

void ConversationsPanelState::search(const QString& keyword) {
    const QString trimmed = keyword.trimmed();
    if (trimmed.isEmpty())
        return clearSearch();
    if (!kept())
        return;
    // The old hits and page numbers go before the request is sent, so hits for the previous
    // keyword are not shown under the new one.
    m_keyword = trimmed;
    m_hitPage = 0;
    m_hitTotalPages = 0;
    m_hits.clear();
    emit searchChanged();
    fetchHits(1);
}

void ConversationsPanelState::searchMore() {
    if (!m_keyword.isEmpty() && hitsHaveMore())
        fetchHits(int(m_hitPage + 1));
}

void ConversationsPanelState::fetchHits(int page) {
    const QString keyword = m_keyword;
    api().searchConversations(
        keyword, page, kPageSize,
        [this, keyword, page](const Result<ConversationHitPage>& result) {
            // Compares the keyword the request was sent with to the current one. If "foo" is
            // answered after the user has typed "bar", its hits are dropped.
            if (keyword != m_keyword)
                return; // a newer search, or none any more
            if (!result.ok()) {
                if (!isExpiredLogin(result.error()))
                    showFailure(QStringLiteral("Search Failed (搜索失败): "), result.error());
                return;
            }
            m_hits.setHits(result.value().results, keyword, page == 1);
            m_hitPage = page;
            m_hitTotalPages = result.value().totalPages;
            emit searchChanged();
        },
        loginExpiry());
}

void ConversationsPanelState::clearSearch() {
    if (m_keyword.isEmpty())
        return;
    // An empty m_keyword also makes fetchHits drop replies still on their way.
    m_keyword.clear();
    m_hits.clear();
    m_hitPage = m_hitTotalPages = 0;
    emit searchChanged();
}

void ConversationsPanelState::openHit(int row) {
    const ConversationHit* hit = m_hits.at(row);
    if (!hit)
        return;
    if (hit->conversationId == m_open.id)
        emit turnRequested(hit->turnId); // shown already
    else
        open(hit->conversationId, hit->turnId);
}

// ---- recording -------------------------------------------------------------

void ConversationsPanelState::recordTurn(const QString& prompt, const QList<ChatMessage>& messages,
                                         const QString& mode, const QStringList& models,
                                         std::function<void(Result<Turn>)> done) {
    createTurn(prompt, messages, mode, models, true, std::move(done));
}

// Records a turn in the open conversation, creating one first if none is open, and ends each path
// with one call of done. If conversation 7 answers 404, it is dropped from the list and closed, a
// new one is created, say 12, and the turn is sent again there. mayReplace is false on that second
// try, so another 404 goes to done and cannot start an endless round.
void ConversationsPanelState::createTurn(const QString& prompt, const QList<ChatMessage>& messages,
                                         const QString& mode, const QStringList& models,
                                         bool mayReplace, std::function<void(Result<Turn>)> done) {
    if (m_open.id == 0) {
        api().createConversation(
            mode, models,
            [this, prompt, messages, mode, models, done](const Result<Conversation>& result) {
                if (!result.ok())
                    return done(result.error());
                m_list.putFirst(result.value());
                setOpen(result.value());
                createTurn(prompt, messages, mode, models, false, done);
            },
            loginExpiry());
        return;
    }
    followUser(mode, models);
    // Kept aside because another conversation may be open by the time the reply comes; the turn
    // belongs to the one it was sent to.
    const qint64 conversationId = m_open.id;
    api().createTurn(
        conversationId, prompt, messages,
        [this, conversationId, prompt, messages, mode, models, mayReplace,
         done](const Result<StoredTurn>& result) {
            if (!result.ok()) {
                if (result.error().isStatus(404) && mayReplace) {
                    // Deleted elsewhere: the dispatch goes into a new conversation.
                    m_list.remove(conversationId);
                    if (m_open.id == conversationId)
                        setOpen({});
                    return createTurn(prompt, messages, mode, models, false, done);
                }
                return done(result.error());
            }
            // The list shows the conversation as the server now has it: written to just now,
            // titled after its first prompt.
            if (const Conversation* listed = m_list.find(conversationId)) {
                // A copy, since listed points into the rows that putFirst moves and overwrites. A
                // conversation not in the loaded pages is left alone.
                Conversation moved = *listed;
                moved.updatedAt =
                    result.value().createdAt.isEmpty() ? nowIso() : result.value().createdAt;
                if (moved.title.isEmpty())
                    moved.title = prompt.left(60);
                m_list.putFirst(moved);
            }
            done(Turn{conversationId, result.value().id});
        },
        loginExpiry());
}

// Brings the stored mode and models in line with those of this turn, sending only the fields that
// differ and nothing when both match.
void ConversationsPanelState::followUser(const QString& mode, const QStringList& models) {
    ConversationChange change;
    if (m_open.mode != mode)
        change.mode = mode;
    if (m_open.models != models)
        change.models = models;
    if (!change.mode && !change.models)
        return;
    // Taken over before the reply, so the next turn with the same choice sends no second request.
    // A failure is only logged, as the turn itself does not depend on it.
    m_open.mode = mode;
    m_open.models = models;
    api().updateConversation(m_open.id, change, [](const Result<Conversation>& result) {
        if (!result.ok())
            debugLine(QStringLiteral("--@--conversation mode and models not kept: ") +
                      result.error().text());
    });
}

// A failure is only logged: restoreHistory can fall back to the first model's complete answer when
// no answer of the last turn is marked.
void ConversationsPanelState::markCarried(qint64 conversationId, qint64 answerId) {
    api().markAnswerCarried(conversationId, answerId, [](const Result<HttpResponse>& result) {
        if (!result.ok())
            debugLine(QStringLiteral("--@--carried answer not marked: ") + result.error().text());
    });
}

void ConversationsPanelState::markBest(qint64 conversationId, qint64 answerId, bool best) {
    api().markAnswerBest(conversationId, answerId, best, [](const Result<HttpResponse>& result) {
        if (!result.ok())
            debugLine(QStringLiteral("--@--best answer not marked: ") + result.error().text());
    });
}

void ConversationsPanelState::showFailure(const QString& prefix, const RequestError& error) {
    debugLine(prefix + error.text());
    snackBars().show(prefix + error.text());
}
