#include "app_fixture.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QTest>
#include <QUuid>

namespace {
QQuickItem* findVisible(QQuickItem* root, const QString& objectName) {
    if (!root)
        return nullptr;
    const auto candidates = root->findChildren<QQuickItem*>(objectName);
    for (QQuickItem* item : candidates) {
        if (item->isVisible())
            return item;
    }
    if (root->objectName() == objectName && root->isVisible())
        return root;
    return nullptr;
}
} // namespace

AppFixture::AppFixture(const QString& backendUrl, CaptchaKind captcha)
    : m_launcher(std::make_shared<RecordingUrlLauncher>())
    , m_clipboard(std::make_shared<RecordingClipboard>())
    , m_captcha(std::make_shared<ScriptedCaptcha>()) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());

    AppServices::Options options;
    options.config.backendBaseUrl = backendUrl;
    options.urlLauncher = m_launcher;
    options.clipboard = m_clipboard;
    if (captcha == CaptchaKind::Scripted)
        options.captcha = m_captcha;
    options.keyringService = "Quillora-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_app = std::make_unique<QuilloraApplication>(std::move(options));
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
    return QTest::qWaitForWindowExposed(window());
}

QQuickItem* AppFixture::find(const QString& objectName) const {
    if (QQuickItem* item = findVisible(currentScreen(), objectName))
        return item;
    return window() ? findVisible(window()->contentItem(), objectName) : nullptr;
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
    QQuickItem* item = find(objectName);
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
