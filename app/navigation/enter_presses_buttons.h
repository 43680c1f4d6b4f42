#pragma once

#include <QObject>

class QQuickWindow;

// Enter (Return, or Enter on the keypad) presses the button that has the keyboard focus, as
// Space does: Qt Quick's buttons, check boxes, radio buttons and list rows take Space only.
// The key reaches the button as Space, so a press shows and a release clicks as with Space.
// Everything else keeps its Enter: text fields, the prompt (a new line), the captcha's number
// field, and Ctrl+Enter anywhere.
class EnterPressesButtons : public QObject {
    Q_OBJECT

public:
    // Watches the keys of this window; belongs to it.
    static void install(QQuickWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit EnterPressesButtons(QQuickWindow* window);

    QQuickWindow* m_window;
};
