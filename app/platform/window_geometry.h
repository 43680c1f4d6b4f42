#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QQuickWindow;

// The window's size and place between runs, in the settings file (beside the e-mail address):
// restored when the window opens, as long as the place still lies on one of the screens and the
// size is at least the window's minimum, then kept whenever it changes (a moment later, so that a
// drag writes once) and when the window goes. A maximised window is kept as maximised, with the
// size it had before.
class WindowGeometry : public QObject {
    Q_OBJECT

public:
    // Restores the window's geometry and follows it from now on. Destroy it before the window,
    // so that a change not yet written is written.
    explicit WindowGeometry(QQuickWindow* window);
    ~WindowGeometry() override;

private:
    void restore();
    void keep();

    QPointer<QQuickWindow> m_window;
    QTimer m_later;
};
