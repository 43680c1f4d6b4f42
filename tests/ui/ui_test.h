#pragma once

#include "app_fixture.h"
#include "scripted_server.h"

#include <QObject>
#include <QString>
#include <memory>

// What the UI tests share: a scripted backend of its own for every test function and, once the
// test opens it, the real client built on it, dropped again after the function. A test class
// derives from it; its own initTestCase, init or cleanup, when it has one, calls these first.
class UiTest : public QObject {
    Q_OBJECT

protected:
    // A token whose payload is {"id":42}.
    static inline const QString kToken =
        QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");

    // Builds the client against the scripted backend (or the given address) and shows its
    // window; messages then last a thousandth of their time, so that nothing waits for seconds.
    void startApp(AppFixture::CaptchaKind captcha = AppFixture::CaptchaKind::Scripted,
                  const AppFixture::Adjust& adjust = {}, const QString& backendUrl = {});
    // The same, logged in as me@example.com with kToken.
    void startSignedIn(const AppFixture::Adjust& adjust = {});

    // The last message shown, or "" when none was.
    QString lastSnackBar() const;
    // The text of the first item with this object name (see AppFixture::find), or "".
    QString textOf(const QString& objectName) const;

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<AppFixture> fixture;

protected slots:
    void initTestCase();
    void init();
    void cleanup();
};
