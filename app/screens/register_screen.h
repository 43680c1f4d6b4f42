#pragma once

#include "screens/screen_state.h"

#include <QRegularExpression>

// Creates an account: the e-mail address is checked, the password must not be
// empty, the number captcha must be passed; status 201 leads to the login screen.
class RegisterScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password MEMBER _passwordController NOTIFY passwordChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY emailErrorChanged)
    Q_PROPERTY(QString errorDialogText READ errorDialogText NOTIFY errorDialogRequested)

public:
    using ScreenState::ScreenState;

    QString email() const { return _emailController; }
    // Once an error is shown, every change of the address checks it again.
    void setEmail(const QString& email);
    QString emailError() const { return _emailError.value_or(QString()); }
    QString errorDialogText() const { return m_errorDialogText; }

    Q_INVOKABLE void registerUser() { _register(); }

    // Empty → the request for an address; no match → the request for a valid one.
    static std::optional<QString> _validateEmail(const QString& text);

signals:
    void emailChanged();
    void passwordChanged();
    void emailErrorChanged();
    void errorDialogRequested();

private:
    void _register();
    void _showErrorDialog(const QString& message);
    void setEmailError(std::optional<QString> error);

    QString _emailController;
    QString _passwordController;
    std::optional<QString> _emailError;
    QString m_errorDialogText;
};
