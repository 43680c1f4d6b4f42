#include "screens/notebooks_screen.h"

#include "services/debug_log.h"

#include <QJsonDocument>

namespace {

const QString kFetchFailed = QStringLiteral("Failed to fetch notebooks (获取笔记本失败): ");
const QString kDeleteFailed = QStringLiteral("Failed to delete notebook (删除笔记本失败): ");

// A notebook id as the list gave it: an integral number (or its decimal text).
std::optional<qint64> integerId(const QVariant& value) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || number != double(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

QString bodyText(const QJsonValue& body) {
    if (body.isObject())
        return QString::fromUtf8(QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact));
    if (body.isArray())
        return QString::fromUtf8(QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact));
    if (body.isString())
        return body.toString();
    return body.isDouble() ? QString::number(body.toDouble()) : QStringLiteral("null");
}

} // namespace

void NotebooksScreenState::showIfShown(SnackBarMessage message) {
    if (isShown())
        snackBars().show(std::move(message));
}

void NotebooksScreenState::_fetchNotebooks() {
    if (!isShown())
        return;
    setIsLoading(true);
    auto fail = [this](const QString& consoleText, const QString& shownText) {
        debugLine(QStringLiteral("Error fetching notebooks: ") + consoleText);
        showIfShown({.text = kFetchFailed + shownText});
    };
    auto finish = [this] {
        if (isShown())
            setIsLoading(false);
    };
    api().listNotebooks(guarded([this, fail, finish](const Result<QJsonArray>& result) {
                            if (result.ok()) {
                                if (isShown()) {
                                    _notebooks = result.value();
                                    emit notebooksChanged();
                                }
                            } else if (!isExpiredLogin(result.error())) {
                                // (the application shows an expired login itself)
                                const RequestError& error = result.error();
                                if (error.hasResponse() || error.isNoResponse())
                                    fail(error.text(), error.message);
                                else
                                    fail(error.text(), error.text());
                            }
                            finish();
                        }),
                        loginExpiry());
}

void NotebooksScreenState::_createNotebook() {
    if (_notebookNameController.isEmpty()) {
        snackBars().show(
            {.text = QStringLiteral("Notebook name cannot be empty (笔记本名称不能为空)"),
             .durationMs = 4000});
        return;
    }
    const QString name = _notebookNameController;
    api().createNotebook(
        name, guarded([this](const Result<HttpResponse>& result) {
            if (!result.ok()) {
                showIfShown(
                    {.text = QStringLiteral("Create Failed (创建失败): ") + result.error().text()});
                return;
            }
            if (result.value().statusCode != 201)
                return; // another success status changes nothing
            debugLine(QStringLiteral("--@--_createNotebook resp=") + bodyText(result.value().body));
            _notebookNameController.clear();
            emit notebookNameChanged();
            emit clearNameField();
            _fetchNotebooks();
        }),
        [](const QString&) {}); // no user id: nothing to report before the request
}

void NotebooksScreenState::deleteNotebook(const QVariant& notebookId) {
    const std::optional<qint64> id = integerId(notebookId);
    if (!id) {
        showIfShown(
            {.text = kDeleteFailed +
                     RequestError::other(QStringLiteral("The notebook has no integer id")).text()});
        return;
    }
    _deleteNotebook(*id);
}

void NotebooksScreenState::_deleteNotebook(qint64 notebookId) {
    api().deleteNotebook(
        notebookId, guarded([this](const Result<HttpResponse>& result) {
            if (!isShown())
                return;
            if (result.ok()) {
                if (result.value().statusCode == 200) {
                    snackBars().show(
                        {.text = QStringLiteral("Notebook deleted successfully (笔记本删除成功)"),
                         .durationMs = 4000});
                    _fetchNotebooks();
                } else {
                    snackBars().show({.text = kDeleteFailed + result.value().reasonPhrase});
                }
                return;
            }
            const RequestError& error = result.error();
            if (isExpiredLogin(error))
                return; // the application shows the expired login
            if (error.isStatus(404))
                snackBars().show({.text = QStringLiteral("Notebook not found (笔记本未找到)"),
                                  .durationMs = 4000});
            else if (error.hasResponse() || error.isNoResponse())
                snackBars().show({.text = kDeleteFailed + error.message});
            else
                snackBars().show({.text = kDeleteFailed + error.text()});
        }),
        loginExpiry());
}

void NotebooksScreenState::openNotebook(const QVariant& notebookId, const QString& name) {
    const std::optional<qint64> id = integerId(notebookId);
    if (!id) {
        debugLine(QStringLiteral("Notebook without an integer id cannot be opened"));
        return;
    }
    navigator().pushPage(
        QStringLiteral("NotebookEntriesScreen"),
        {{QStringLiteral("notebookId"), *id}, {QStringLiteral("notebookName"), name}});
}
