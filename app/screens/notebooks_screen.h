#pragma once

#include "screens/screen_state.h"

#include <QJsonArray>
#include <QVariantList>

// The user's notebooks: the list as the backend returned it (reloaded on refresh and after a
// create or a delete that succeeded), creating a notebook named as typed, deleting one after
// the view's confirmation, and opening a notebook's entry pages. A 401 on the list or on a
// delete means an expired login (message, then the login screen). Messages appear only while
// the screen is still on the navigator's stack.
class NotebooksScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The notebooks for the view: each a map of the backend's object.
    Q_PROPERTY(QVariantList notebooks READ notebooks NOTIFY notebooksChanged)
    // The text of the name field, bound by the view.
    Q_PROPERTY(QString notebookName MEMBER _notebookNameController NOTIFY notebookNameChanged)

public:
    using ScreenState::ScreenState;

    QVariantList notebooks() const { return _notebooks.toVariantList(); }
    const QJsonArray& notebookArray() const { return _notebooks; }

    Q_INVOKABLE void fetchNotebooks() { _fetchNotebooks(); }
    Q_INVOKABLE void createNotebook() { _createNotebook(); }
    // The notebook's `id` as the row holds it; called once the user has confirmed.
    Q_INVOKABLE void deleteNotebook(const QVariant& notebookId);
    // Pushes the entry pages of the notebook with this `id`.
    // `name` titles the entries screen.
    Q_INVOKABLE void openNotebook(const QVariant& notebookId, const QString& name = QString());

signals:
    void notebooksChanged();
    void notebookNameChanged();
    // The view empties its name field (after a notebook was created).
    void clearNameField();

private:
    void _fetchNotebooks();
    void _createNotebook();
    void _deleteNotebook(qint64 notebookId);
    void showIfShown(SnackBarMessage message);

    QJsonArray _notebooks;
    QString _notebookNameController;
};
