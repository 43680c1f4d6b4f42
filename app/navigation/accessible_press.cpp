#include "navigation/accessible_press.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

void AccessiblePress::press(QQuickItem* button) {
    if (!button || !button->isEnabled() || !button->isVisible())
        return;
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(button, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(button, &up);
}
