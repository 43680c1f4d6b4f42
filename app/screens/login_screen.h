#pragma once

#include "screens/screen_state.h"

// Logs in: the number captcha, then the credentials exactly as typed; on
// status 200 with a token the session is stored and the chat replaces this
// screen.
class LoginScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The texts of the two fields, bound by the view.
    Q_PROPERTY(QString email MEMBER _emailController NOTIFY fieldsChanged)
    Q_PROPERTY(QString password MEMBER _passwordController NOTIFY fieldsChanged)

public:
    using ScreenState::ScreenState;
    Q_INVOKABLE void login() { _login(); }

signals:
    void fieldsChanged();

private:
    void _login();
    void fail(const QString& text);

    QString _emailController;
    QString _passwordController;
};
