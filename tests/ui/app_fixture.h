#pragma once

#include "quillora_application.h"

#include <QQuickItem>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A URL launcher that records what it was asked to open instead of starting a browser.
class RecordingUrlLauncher : public UrlLauncher {
public:
    bool canOpen(const QUrl&) const override { return openable; }
    bool open(const QUrl& url) override {
        opened.append(url);
        return true;
    }
    bool openable = true;
    QList<QUrl> opened;
};

class RecordingClipboard : public Clipboard {
public:
    void setText(const QString& text) override { texts.append(text); }
    QStringList texts;
};

// A captcha that passes or fails on demand and counts how often it was asked.
class ScriptedCaptcha : public Captcha {
public:
    void ask(QQuickItem*, std::function<void(bool)> done) override {
        ++asked;
        done(passes);
    }
    bool passes = true;
    int asked = 0;
};

// The real client built in-process: its settings point at the given backend,
// the URL launcher and the clipboard are recorders, the captcha is scripted
// unless the real one is asked for, the e-mail address goes to
// a settings folder of its own and the token to a keyring collection entry of
// its own, so that tests never touch the user's data or each other's.
class AppFixture {
public:
    enum class CaptchaKind { Scripted, Real };
    // Changes the application's options before it is built (e.g. short chat time-outs, or
    // config.offerConversations, which the fixture switches off unless told otherwise).
    using Adjust = std::function<void(AppServices::Options&)>;
    explicit AppFixture(const QString& backendUrl = QStringLiteral("http://127.0.0.1:9"),
                        CaptchaKind captcha = CaptchaKind::Scripted, const Adjust& adjust = {});
    ~AppFixture();

    // Opens the window and waits until it is shown; false on a QML error.
    bool start();
    // The client quits and starts again with the same options, settings folder and keyring
    // entry (the stored token stays), and opens its window.
    bool restart();

    QuilloraApplication& app() { return *m_app; }
    SessionStore& session() { return m_app->services().session(); }
    RecordingUrlLauncher& launcher() { return *m_launcher; }
    RecordingClipboard& clipboard() { return *m_clipboard; }
    ScriptedCaptcha& captcha() { return *m_captcha; }
    QQuickWindow* window() const { return m_app->window(); }

    QStringList routes() const { return m_app->navigator().routes(); }
    QQuickItem* currentScreen() const { return m_app->navigator().currentItem(); }
    // The first visible item with this object name on the current screen, else anywhere in the
    // window.
    QQuickItem* find(const QString& objectName) const;
    // Every visible item with this object name in the window, top to bottom, left to right.
    QList<QQuickItem*> findAll(const QString& objectName) const;
    // A left click in the middle of the named item; false when it is not found or not visible.
    bool click(const QString& objectName);
    bool clickItem(QQuickItem* item);
    // Focuses the named text field and types the text as key presses.
    bool type(const QString& objectName, const QString& text);

    // Runs the event loop until the session call completes.
    bool saveSession(const QString& token, const QString& email);
    bool hasToken();

private:
    QTemporaryDir m_settingsDir;
    std::shared_ptr<RecordingUrlLauncher> m_launcher;
    std::shared_ptr<RecordingClipboard> m_clipboard;
    std::shared_ptr<ScriptedCaptcha> m_captcha;
    AppServices::Options m_options;
    std::unique_ptr<QuilloraApplication> m_app;
};
