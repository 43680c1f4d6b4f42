#pragma once

#include "app_services.h"
#include "navigation/navigator.h"
#include "navigation/snack_bar_host.h"
#include "platform/window_geometry.h"
#include "widgets/theme_setting.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <memory>

// The whole client: services, navigator, snack-bar host and the QML window.
// main() runs one; tests build one in-process with their own options (a
// scripted backend's URL, recorders for the URL launcher and the clipboard).
class QuilloraApplication : public QObject {
    Q_OBJECT

public:
    // When the scene graph is chosen: before prepareProcess returns, or in start(), so
    // that the OpenGL probe (when no verdict of it is remembered) runs while the services
    // are made and the QML loads.
    enum class SceneGraphChoice { Now, AtStart };
    // Once per process, after the QGuiApplication exists: style, locale, fonts,
    // the QML types and the scene graph.
    static void prepareProcess(SceneGraphChoice when = SceneGraphChoice::Now);

    explicit QuilloraApplication(AppServices::Options options = {}, QObject* parent = nullptr);
    ~QuilloraApplication() override;

    // Opens the window on the initial route; false when the QML failed to load.
    bool start();

    QQuickWindow* window() const;
    Navigator& navigator() { return m_navigator; }
    SnackBarHost& snackBars() { return m_snackBars; }
    AppServices& services() { return m_services; }
    ThemeSetting& theme() { return m_theme; }
    QQmlApplicationEngine& engine() { return *m_engine; }

private:
    ThemeSetting m_theme; // first: the options are moved into the services after it
    AppServices m_services;
    SnackBarHost m_snackBars;
    Navigator m_navigator;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<WindowGeometry> m_windowGeometry;
};

// main(): the application with its settings and the command line (--server, --help).
int runQuillora(int argc, char* argv[]);
