#pragma once

#include <QObject>
#include <QQmlEngine>

// What a tap on the logo does: the chat screen when a login token is stored
// (even an empty or expired one; the backend decides), the login screen
// otherwise. The current screen is replaced.
class LogoTap : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;
    Q_INVOKABLE void tap();
};
