#pragma once

#include <QObject>
#include <QQmlEngine>

// The landing page holds no data; its one action that needs C++ is opening
// the user manual.
class LandingPageScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;
    Q_INVOKABLE void openUserManual();
};
