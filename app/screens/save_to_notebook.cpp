#include "screens/save_to_notebook.h"

#include "screens/screen_state.h"
#include "services/debug_log.h"

#include <QJsonArray>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

namespace {

const QString kSaveFailed = QStringLiteral("Save Failed (保存失败): ");

QString notebookName(const QJsonValue& notebook) {
    const QJsonValue name = notebook.toObject().value(QStringLiteral("name"));
    return name.isString() ? name.toString() : QStringLiteral("Unnamed Notebook");
}

// One run of the flow: from the press of Save until the dialog has closed and the last post
// has been answered. A child of the opener's state, so it goes with that state at the latest.
class SaveToNotebookFlow : public QObject {
    Q_OBJECT

public:
    SaveToNotebookFlow(ScreenState* opener, SaveVariant variant, SharedRecord record,
                       std::function<void(const QString&)> saved)
        : QObject(opener)
        , m_opener(opener)
        , m_variant(variant)
        , m_record(std::move(record))
        , m_saved(std::move(saved))
        , m_api(openerClient(opener), AppServices::instance()->config(),
                &AppServices::instance()->session()) {}

    void start() {
        // The notebook list. Any failure ends quietly.
        m_api.listNotebooks([this](const Result<QJsonArray>& result) {
            if (!result.ok()) {
                endQuietly(result.error().text());
                return;
            }
            m_notebooks = result.value();
            if (m_notebooks.isEmpty())
                showEmptyListMessage();
            else
                openDialog();
            finishIfDone();
        });
    }

public slots:
    void choose(int index) {
        if (index < 0 || index >= m_notebooks.size())
            return;
        const QJsonValue notebook = m_notebooks.at(index);
        const QString name = notebookName(notebook);
        const QJsonValue id = notebook.toObject().value(QStringLiteral("id"));
        if (m_variant == SaveVariant::Record)
            debugLine(QStringLiteral("--@--chat['api_name']=") +
                      m_record->printable(QStringLiteral("api_name")));
        if (!(id.isDouble() && id.toDouble() == double(id.toInteger()))) {
            // Nothing usable to send as notebook_id: fail before any request.
            showPlain(kSaveFailed +
                      RequestError::other(QStringLiteral("The notebook has no integer id")).text());
            return;
        }
        ++m_pending;
        if (m_variant == SaveVariant::Chat) {
            debugLine(
                QStringLiteral("--- text4savedchatresp=") +
                QStringList{QString::number(id.toInteger()),
                            m_record->printable(QStringLiteral("api")),
                            cutForSaveDebugLine(m_record->answerText()),
                            cutForSaveDebugLine(m_record->printable(QStringLiteral("prompt")))}
                    .join(QStringLiteral("---")));
        }
        // Saving from the chat screen takes a 401 as the end of the login; from the record
        // screen it is a failure like any other.
        std::optional<LoginExpiry> expiry;
        if (m_variant == SaveVariant::Chat && m_opener)
            expiry = LoginExpiry{
                .screen = m_opener->screen(), .redBackground = true, .requireShownAtEnd = true};
        m_api.addEntry(
            id, m_record->entryJson(),
            [this, name, answer = m_record->answerText()](const Result<HttpResponse>& result) {
                --m_pending;
                if (result.ok() && m_saved)
                    m_saved(answer);
                reportSave(result, name);
                finishIfDone();
            },
            expiry);
    }

    void dialogClosed() {
        m_dialogOpen = false;
        if (m_dialog)
            m_dialog->deleteLater();
        finishIfDone();
    }

private:
    static HttpClient* openerClient(ScreenState* opener) {
        // The screen's own client: requests of the flow belong to the screen.
        return opener->findChild<HttpClient*>(QString(), Qt::FindDirectChildrenOnly);
    }

    bool openerShown() const { return m_opener && m_opener->isShown(); }

    void endQuietly(const QString& text) {
        debugLine(QStringLiteral("Error fetching notebooks for saving: ") + text);
        deleteLater();
    }

    void finishIfDone() {
        if (!m_dialogOpen && m_pending == 0)
            deleteLater();
    }

    void showEmptyListMessage() {
        if (m_variant == SaveVariant::Chat && !openerShown())
            return;
        SnackBarMessage message{
            .text = QStringLiteral(
                "No notebooks found. Create one first. (未找到笔记本。请先创建一个。)"),
            .durationMs = 10000,
            .actionLabel = QStringLiteral("Create a new notebook (点击创建新笔记本)"),
            .actionColor = QColor(QStringLiteral("#FFEB3B")),
            .actionFramed = true,
            .onAction = [] { Navigator::instance()->pushNamed(QStringLiteral("/notebooks")); }};
        SnackBarHost::instance()->show(std::move(message));
    }

    void openDialog() {
        QQuickItem* screen = m_opener ? m_opener->screen() : nullptr;
        QQmlEngine* engine = screen ? qmlEngine(screen) : nullptr;
        if (!engine || !screen->window()) {
            debugLine(QStringLiteral("Save to notebook: the screen has no window"));
            return;
        }
        QStringList names;
        for (const QJsonValue& notebook : std::as_const(m_notebooks))
            names.append(notebookName(notebook));
        QQmlComponent component(
            engine, QUrl(QStringLiteral("qrc:/qt/qml/Quillora/screens/SaveToNotebookDialog.qml")));
        QObject* dialog = component.createWithInitialProperties(
            {{QStringLiteral("parent"), QVariant::fromValue(screen->window()->contentItem())},
             {QStringLiteral("names"), names}},
            qmlContext(screen));
        if (!dialog) {
            debugLine(QStringLiteral("Save to notebook: ") + component.errorString());
            return;
        }
        dialog->setParent(screen); // goes with the screen if that closes first
        m_dialog = dialog;
        m_dialogOpen = true;
        connect(dialog, SIGNAL(chosen(int)), this, SLOT(choose(int)));
        connect(dialog, SIGNAL(closed()), this, SLOT(dialogClosed()));
        QMetaObject::invokeMethod(dialog, "open");
    }

    void closeDialog() {
        if (m_dialog && m_dialogOpen)
            QMetaObject::invokeMethod(m_dialog, "close");
    }

    void showPlain(const QString& text) { SnackBarHost::instance()->show(text); }

    void showRed(const QString& text) {
        SnackBarHost::instance()->show(SnackBarMessage{.text = text, .background = Qt::red});
    }

    void reportSave(const Result<HttpResponse>& result, const QString& name) {
        if (m_variant == SaveVariant::Chat && !openerShown())
            return;
        if (result.ok()) {
            closeDialog();
            showPlain(QStringLiteral("Saved to ") + name + QStringLiteral(" (已保存到 ") + name +
                      QStringLiteral(")"));
            return;
        }
        const RequestError& error = result.error();
        if (m_variant == SaveVariant::Record) {
            showPlain(kSaveFailed + error.text());
            return;
        }
        closeDialog();
        if (isExpiredLogin(error))
            return; // the application shows the expired login
        if (error.hasResponse() || error.isNoResponse()) {
            const QString status = error.statusCode ? QString::number(*error.statusCode)
                                                    : QStringLiteral("No response");
            showRed(QStringLiteral("Error: ") + status + QStringLiteral(" - ") + error.message);
        } else {
            showRed(QStringLiteral("Unexpected error: ") + error.text());
        }
    }

    QPointer<ScreenState> m_opener;
    SaveVariant m_variant;
    SharedRecord m_record;
    std::function<void(const QString&)> m_saved;
    BackendApi m_api;
    QJsonArray m_notebooks;
    QPointer<QObject> m_dialog;
    bool m_dialogOpen = false;
    int m_pending = 0;
};

} // namespace

void saveToNotebook(ScreenState* opener, SaveVariant variant, SharedRecord record,
                    std::function<void(const QString& answer)> saved) {
    if (!opener || !record)
        return;
    if (variant == SaveVariant::Chat && !opener->isShown())
        return;
    auto* flow = new SaveToNotebookFlow(opener, variant, std::move(record), std::move(saved));
    flow->start();
}

QString cutForSaveDebugLine(const QString& text) {
    return text.size() > 30 ? text.left(20) : text;
}

#include "save_to_notebook.moc"
