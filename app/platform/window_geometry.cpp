/*
 * Carries a window's place, size and maximised state from one run to the next through QSettings.
 * The constructor restores them, then lets each change of geometry or state restart a single-shot
 * timer whose time-out calls keep(). The destructor writes what that timer still holds back.
 */
#include "platform/window_geometry.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>

namespace {

struct Settings : QSettings {
    Settings()
        : QSettings(QSettings::UserScope, QStringLiteral("Quillora"), QStringLiteral("Quillora")) {}
};

const QString geometryKey = QStringLiteral("window/geometry");
const QString maximizedKey = QStringLiteral("window/maximized");

} // namespace

WindowGeometry::WindowGeometry(QQuickWindow* window)
    : m_window(window) {
    // Restoring before the connections are made keeps its own change signals from scheduling a
    // write.
    restore();
    m_later.setSingleShot(true);
    m_later.setInterval(400);
    connect(&m_later, &QTimer::timeout, this, &WindowGeometry::keep);
    for (auto changed :
         {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(window, changed, &m_later, qOverload<>(&QTimer::start));
    connect(window, &QWindow::windowStateChanged, &m_later, qOverload<>(&QTimer::start));
}

WindowGeometry::~WindowGeometry() {
    if (m_later.isActive())
        keep();
}

void WindowGeometry::restore() {
    const Settings settings;
    const QRect kept = settings.value(geometryKey).toRect();
    // Without a stored value the rectangle is invalid, and the window stays as it is, the
    // maximised flag unread.
    if (!kept.isValid() || kept.width() < m_window->minimumWidth() ||
        kept.height() < m_window->minimumHeight())
        return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const bool onAScreen = std::any_of(screens.begin(), screens.end(), [&kept](QScreen* screen) {
        // Any overlap will do, so a window partly off a screen keeps its place.
        return screen->availableGeometry().intersects(kept);
    });
    if (!onAScreen)
        return;
    m_window->setGeometry(kept);
    if (settings.value(maximizedKey).toBool())
        m_window->setWindowStates(Qt::WindowMaximized);
}

void WindowGeometry::keep() {
    // The window may be gone already; the QPointer is then null.
    if (!m_window)
        return;
    Settings settings;
    const bool maximized = m_window->windowStates() & Qt::WindowMaximized;
    settings.setValue(maximizedKey, maximized);
    // The size to come back to from maximised is the one it had before.
    if (!maximized && !(m_window->windowStates() & Qt::WindowFullScreen))
        settings.setValue(geometryKey, m_window->geometry());
}
