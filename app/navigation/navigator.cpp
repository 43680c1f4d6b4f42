#include "navigation/navigator.h"

#include "my_app.h"
#include "services/debug_log.h"

#include <algorithm>

namespace {
Navigator* s_instance = nullptr;

// Lays out a screen that has just been put on the stack at once (layouts
// otherwise wait for the next frame), so that what it shows stands where it
// will be drawn from the first moment, for a click that comes before a frame.
void polishTree(QQuickItem* item) {
    if (!item)
        return;
    item->ensurePolished();
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        polishTree(child);
}
} // namespace

Navigator* Navigator::create(QQmlEngine*, QJSEngine*) {
    QQmlEngine::setObjectOwnership(s_instance, QQmlEngine::CppOwnership);
    return s_instance;
}

Navigator* Navigator::instance() {
    return s_instance;
}

Navigator::Navigator(QObject* parent)
    : QObject(parent) {
    s_instance = this;
}

Navigator::~Navigator() {
    if (s_instance == this)
        s_instance = nullptr;
}

void Navigator::attach(QQuickItem* stackView) {
    m_stackView = stackView;
}

void Navigator::pushNamed(const QString& route) {
    show(Operation::Push, route, MyApp::routeUrl(route), {});
}

void Navigator::replaceNamed(const QString& route) {
    show(Operation::Replace, route, MyApp::routeUrl(route), {});
}

void Navigator::pushNamedAndRemoveAll(const QString& route) {
    show(Operation::ReplaceAll, route, MyApp::routeUrl(route), {});
}

void Navigator::pushPage(const QString& screen, const QVariantMap& arguments) {
    show(Operation::Push, screen, MyApp::pageUrl(screen), arguments);
}

void Navigator::replacePage(const QString& screen, const QVariantMap& arguments) {
    show(Operation::Replace, screen, MyApp::pageUrl(screen), arguments);
}

void Navigator::replaceScreenNamed(const QQuickItem* screen, const QString& route) {
    const qsizetype at = indexOf(screen);
    if (at < 0)
        return;
    if (at == m_routes.size() - 1) {
        replaceNamed(route);
        return;
    }
    QVariant shown;
    QMetaObject::invokeMethod(m_stackView, "replaceScreenAt", Q_RETURN_ARG(QVariant, shown),
                              Q_ARG(QVariant, QVariant::fromValue(const_cast<QQuickItem*>(screen))),
                              Q_ARG(QVariant, MyApp::routeUrl(route)),
                              Q_ARG(QVariant, QVariantMap()));
    auto* item = qobject_cast<QQuickItem*>(shown.value<QObject*>());
    if (!item)
        return;
    m_routes[at] = route;
    m_screens[at] = item;
    polishTree(item);
    emit changed();
}

void Navigator::pop() {
    if (!m_stackView || m_routes.size() < 2)
        return;
    QMetaObject::invokeMethod(m_stackView, "popScreen");
    m_routes.removeLast();
    m_screens.removeLast();
    emit changed();
}

QQuickItem* Navigator::currentItem() const {
    return m_stackView ? m_stackView->property("currentItem").value<QQuickItem*>() : nullptr;
}

bool Navigator::isOnStack(const QQuickItem* screen) const {
    return indexOf(screen) >= 0;
}

qsizetype Navigator::indexOf(const QQuickItem* screen) const {
    if (!screen)
        return -1;
    const auto found =
        std::find_if(m_screens.begin(), m_screens.end(),
                     [screen](const QPointer<QQuickItem>& s) { return s == screen; });
    return found == m_screens.end() ? -1 : found - m_screens.begin();
}

void Navigator::show(Operation op, const QString& name, const QUrl& url,
                     const QVariantMap& arguments) {
    if (!m_stackView || !url.isValid()) {
        qCWarning(lcQuillora).noquote() << "Navigator: no screen for" << name;
        return;
    }
    const char* method = op == Operation::Push      ? "pushScreen"
                         : op == Operation::Replace ? "replaceScreen"
                                                    : "replaceAllScreens";
    QMetaObject::invokeMethod(m_stackView, method, Q_ARG(QVariant, url),
                              Q_ARG(QVariant, arguments));
    QPointer<QQuickItem> shown = currentItem();
    switch (op) {
    case Operation::Push:
        break;
    case Operation::Replace:
        if (!m_routes.isEmpty()) {
            m_routes.removeLast();
            m_screens.removeLast();
        }
        break;
    case Operation::ReplaceAll:
        m_routes.clear();
        m_screens.clear();
        break;
    }
    m_routes.append(name);
    m_screens.append(shown);
    polishTree(shown);
    emit changed();
}
