#pragma once

#include <QObject>
#include <QQmlEngine>

class QQuickItem;

// What "Press" of assistive technology (a screen reader, voice control, switch access) does
// to a button: the key Space pressed and released on it, so that the button does exactly what
// it does for the keyboard (a check box toggles, a radio button is chosen, `clicked` and
// `toggled` are emitted). Qt Quick 6.4 offers the action on the bus but looks for a method
// its controls no longer have, so nothing happened; every button of the client hands the
// action on:
//     Accessible.onPressAction: AccessiblePress.press(control)
class AccessiblePress : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static void press(QQuickItem* button);
};
