#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>

class HttpClient;

// The state of the "Server (服务器)" dialog that the landing page and the login
// screen open: the address in use, the check of a typed address against its
// /healthz, and saving it. A saved address that differs from the one in use
// removes the stored token (a session belongs to its server) and keeps the
// e-mail address.
class ServerDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString address READ address NOTIFY addressChanged)
    // What is wrong with the typed address, shown under the field; "" when nothing.
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
    // "Reachable (可以连接)" or the failure's text after a check; "" before.
    Q_PROPERTY(QString checkResult READ checkResult NOTIFY checkChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY checkChanged)

public:
    explicit ServerDialogState(QObject* parent = nullptr);

    QString address() const;
    QString problem() const { return m_problem; }
    QString checkResult() const { return m_checkResult; }
    bool isChecking() const { return m_checking != nullptr; }

    // Forgets the last problem and check (the dialog opens afresh).
    Q_INVOKABLE void reset();
    // Asks the typed address's /healthz; a server without it (404) counts as reachable.
    Q_INVOKABLE void check(const QString& typed);
    // Stores the typed address; false (and a problem shown) when it is not usable.
    Q_INVOKABLE bool save(const QString& typed);

signals:
    void addressChanged();
    void problemChanged();
    void checkChanged();

private:
    void setProblem(const QString& problem);
    void endCheck(const QString& result);

    QString m_problem;
    QString m_checkResult;
    // The client of the check in flight; deleting it drops a late answer.
    QPointer<HttpClient> m_checking;
    QTimer m_deadline;
};
