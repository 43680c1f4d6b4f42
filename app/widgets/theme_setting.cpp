/*
 * Holds the chosen theme name and works out whether to draw dark. A theme given for this run
 * overrides the saved one until choose() stores a new name and clears the override. changed()
 * covers both properties, so QML rereads them after a new choice or a relevant palette change.
 */
#include "widgets/theme_setting.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QSettings>

namespace {
ThemeSetting* s_instance = nullptr;
const QString kKey = QStringLiteral("theme");
const QString kLight = QStringLiteral("light");
} // namespace

ThemeSetting* ThemeSetting::create(QQmlEngine*, QJSEngine*) {
    // Otherwise the QML engine would own the object and delete it. The constructor must have run
    // before QML asks for it.
    QQmlEngine::setObjectOwnership(s_instance, QQmlEngine::CppOwnership);
    return s_instance;
}

ThemeSetting* ThemeSetting::instance() {
    return s_instance;
}

bool ThemeSetting::isChoice(const QString& name) {
    return name == kLight || name == u"dark" || name == u"system";
}

ThemeSetting::ThemeSetting(const QString& forThisRun, QObject* parent)
    : QObject(parent)
    , m_forThisRun(isChoice(forThisRun) ? forThisRun : QString()) {
    s_instance = this;
    // A hand-edited file may hold anything: only a known choice is taken.
    const QString saved = QSettings().value(kKey).toString();
    m_saved = isChoice(saved) ? saved : kLight;
    // "system" follows the desktop when its palette changes.
    if (qApp)
        qApp->installEventFilter(this);
}

ThemeSetting::~ThemeSetting() {
    if (s_instance == this)
        s_instance = nullptr;
}

QString ThemeSetting::choice() const {
    return m_forThisRun.isEmpty() ? m_saved : m_forThisRun;
}

void ThemeSetting::choose(const QString& choice) {
    // Picking the saved name still counts while an override is active: with "dark" saved and
    // "light" for this run, choosing "dark" ends the override.
    if (!isChoice(choice) || (choice == m_saved && m_forThisRun.isEmpty()))
        return;
    m_saved = choice;
    m_forThisRun.clear();
    QSettings().setValue(kKey, choice);
    emit changed();
}

bool ThemeSetting::dark() const {
    const QString shown = choice();
    return shown == u"dark" || (shown == u"system" && systemIsDark());
}

bool ThemeSetting::systemIsDark() {
    // Lightness runs from 0 to 255; a window colour of #303030 gives 48, hence dark.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool ThemeSetting::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange &&
        choice() == u"system")
        emit changed();
    return false;
}
