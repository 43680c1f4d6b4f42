#include "app_fixture.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QTest>
#include <QUuid>

#include <algorithm>

namespace {
// Depth-first over the visual tree, skipping hidden subtrees. Popups are
// QObject children of the item they were declared in; a visible popup with
// the name gives its content item.
QQuickItem* findVisible(QQuickItem* item, const QString& objectName) {
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == objectName)
        return item;
    for (QObject* child : item->children()) {
        if (!qobject_cast<QQuickItem*>(child) && child->objectName() == objectName &&
            child->property("visible").toBool())
            return child->property("contentItem").value<QQuickItem*>();
    }
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findVisible(child, objectName))
            return found;
    }
    return nullptr;
}

void collectVisible(QQuickItem* item, const QString& objectName, QList<QQuickItem*>& found) {
    if (!item || !item->isVisible())
        return;
    if (item->objectName() == objectName)
        found.append(item);
    for (QQuickItem* child : item->childItems())
        collectVisible(child, objectName, found);
}
} // namespace

AppFixture::AppFixture(const QString& backendUrl, CaptchaKind captcha, const Adjust& adjust)
    : m_launcher(std::make_shared<RecordingUrlLauncher>())
    , m_clipboard(std::make_shared<RecordingClipboard>())
    , m_captcha(std::make_shared<ScriptedCaptcha>()) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());

    AppServices::Options options;
    options.config.backendBaseUrl = backendUrl;
    // The scripted backend publishes no catalogue: each test sees its own requests alone unless
    // it asks for the catalogue request.
    options.config.modelsFromServer = false;
    options.urlLauncher = m_launcher;
    options.clipboard = m_clipboard;
    if (captcha == CaptchaKind::Scripted)
        options.captcha = m_captcha;
    options.keyringService = "Quillora-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The original chat screen unless a test asks for kept conversations: most tests check the
    // original requests one by one.
    options.config.offerConversations = false;
    if (adjust)
        adjust(options);
    m_options = options;
    m_app = std::make_unique<QuilloraApplication>(std::move(options));
}

bool AppFixture::restart() {
    m_app.reset();
    m_app = std::make_unique<QuilloraApplication>(m_options);
    return start();
}

AppFixture::~AppFixture() {
    // Leave nothing behind in the keyring.
    bool done = false;
    session().removeToken(nullptr, [&done] { done = true; });
    (void)QTest::qWaitFor([&done] { return done; }, 5000);
}

bool AppFixture::start() {
    if (!m_app->start())
        return false;
    if (!QTest::qWaitForWindowExposed(window()))
        return false;
    // The window's shortcuts (Escape, Ctrl+F, ...) work only in the active window.
    window()->requestActivate();
    return QTest::qWaitForWindowActive(window());
}

QQuickItem* AppFixture::find(const QString& objectName) const {
    if (QQuickItem* item = findVisible(currentScreen(), objectName))
        return item;
    return window() ? findVisible(window()->contentItem(), objectName) : nullptr;
}

QList<QQuickItem*> AppFixture::findAll(const QString& objectName) const {
    QList<QQuickItem*> found;
    if (window())
        collectVisible(window()->contentItem(), objectName, found);
    std::stable_sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
        const QPointF pa = a->mapToScene({}), pb = b->mapToScene({});
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return found;
}

bool AppFixture::click(const QString& objectName) {
    return clickItem(find(objectName));
}

bool AppFixture::clickItem(QQuickItem* item) {
    if (!item || !item->isVisible() || !window())
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
    return true;
}

bool AppFixture::type(const QString& objectName, const QString& text) {
    // A field component names its text input after itself.
    QQuickItem* item = find(objectName + "Input");
    if (!item)
        item = find(objectName);
    if (!item)
        return false;
    item->forceActiveFocus();
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(window(), &press);
        QCoreApplication::sendEvent(window(), &release);
    }
    return true;
}

bool AppFixture::saveSession(const QString& token, const QString& email) {
    bool done = false;
    session().saveSession(token, email, nullptr, [&done](const StoreResult&) { done = true; });
    return QTest::qWaitFor([&done] { return done; }, 5000);
}

bool AppFixture::hasToken() {
    std::optional<bool> answer;
    session().hasToken(nullptr, [&answer](bool stored) { answer = stored; });
    (void)QTest::qWaitFor([&answer] { return answer.has_value(); }, 5000);
    return answer.value_or(false);
}
