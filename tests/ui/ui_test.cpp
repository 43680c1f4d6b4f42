/*
 * Gives each test function a fresh scripted server, lets the test build the client when it is
 * ready, and drops both afterwards. The lookups and lastSnackBar read through the fixture, so they
 * need a started client.
 */
#include "ui_test.h"

#include <QTest>

void UiTest::initTestCase() {
    QuilloraApplication::prepareProcess();
}

void UiTest::init() {
    server = std::make_unique<ScriptedServer>();
}

void UiTest::cleanup() {
    // The client goes first, so that it never outlives the server it may be talking to.
    fixture.reset();
    server.reset();
}

void UiTest::startApp(AppFixture::CaptchaKind captcha, const AppFixture::Adjust& adjust,
                      const QString& backendUrl) {
    fixture = std::make_unique<AppFixture>(backendUrl.isEmpty() ? server->baseUrl() : backendUrl,
                                           captcha, adjust);
    QVERIFY(fixture->start());
    fixture->app().snackBars().setDurationScale(0.001);
}

void UiTest::startSignedIn(const AppFixture::Adjust& adjust) {
    startApp(AppFixture::CaptchaKind::Scripted, adjust);
    QVERIFY(fixture && fixture->saveSession(kToken, QStringLiteral("me@example.com")));
}

QString UiTest::lastSnackBar() const {
    const QStringList shown = fixture->app().snackBars().history();
    return shown.isEmpty() ? QString() : shown.last();
}

QString UiTest::textOf(const QString& objectName) const {
    QQuickItem* item = fixture->find(objectName);
    return item ? item->property("text").toString() : QString();
}
