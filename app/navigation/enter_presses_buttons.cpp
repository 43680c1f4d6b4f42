#include "navigation/enter_presses_buttons.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

void EnterPressesButtons::install(QQuickWindow* window) {
    if (window)
        window->installEventFilter(new EnterPressesButtons(window));
}

EnterPressesButtons::EnterPressesButtons(QQuickWindow* window)
    : QObject(window)
    , m_window(window) {}

bool EnterPressesButtons::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window ||
        (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    QQuickItem* focused = m_window->activeFocusItem();
    if (!focused || !focused->inherits("QQuickAbstractButton"))
        return false;
    QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "),
                    key->isAutoRepeat(), ushort(key->count()));
    QCoreApplication::sendEvent(m_window, &space);
    return true;
}
