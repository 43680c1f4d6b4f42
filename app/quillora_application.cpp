#include "quillora_application.h"

#include "command_line.h"
#include "my_app.h"
#include "navigation/enter_presses_buttons.h"
#include "platform/font_setup.h"
#include "platform/scene_graph.h"
#include "platform/window_geometry.h"
#include "widgets/labelled_field_accessible.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQuickStyle>

#include <cstdio>

void qml_register_types_Quillora();

void QuilloraApplication::prepareProcess(SceneGraphChoice when) {
    QGuiApplication::setOrganizationName(QStringLiteral("Quillora"));
    QGuiApplication::setApplicationName(QStringLiteral("Quillora"));
    // As soon as the names give the cache folder, so that the OpenGL probe, when it has to
    // run, runs beside what follows.
    SceneGraph::startChoosing();
    QGuiApplication::setApplicationDisplayName(MyApp::title());
    // Lets the desktop match the window with the installed launcher and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.quillora.Quillora"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // The window sets its theme (ThemeSetting); until then, and for everything that does not
    // follow the window, light, whatever the desktop's dark-mode setting says.
    qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Light");
    FontSetup::load();
    qml_register_types_Quillora();
    if (when == SceneGraphChoice::Now)
        SceneGraph::choose();
}

QuilloraApplication::QuilloraApplication(AppServices::Options options, QObject* parent)
    : QObject(parent)
    , m_theme(options.themeForThisRun, nullptr)
    , m_services(std::move(options))
    , m_snackBars(nullptr)
    , m_navigator(nullptr) {
    connect(&m_services.session(), &SessionStore::keyringUnavailable, this,
            [this](const QString& message) { m_snackBars.show(message); });
}

QuilloraApplication::~QuilloraApplication() {
    // The window and its screens go first: their states still reach the services.
    m_windowGeometry.reset();
    m_engine.reset();
}

bool QuilloraApplication::start() {
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QUrl main(QStringLiteral("qrc:/qt/qml/Quillora/qml/Main.qml"));
    // The QML is compiled (types loaded, imports resolved) while a probe still runs; the
    // window is made once the scene graph is chosen. The component keeps the compiled
    // types for the load.
    const QQmlComponent compiled(m_engine.get(), main);
    SceneGraph::choose();
    m_engine->load(main);
    EnterPressesButtons::install(window());
    LabelledFieldAccessible::install();
    if (!window())
        return false;
    m_windowGeometry = std::make_unique<WindowGeometry>(window());
    return true;
}

QQuickWindow* QuilloraApplication::window() const {
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow*>(m_engine->rootObjects().constFirst());
}

int runQuillora(int argc, char* argv[]) {
    const auto finish = [](const CommandLine& line) {
        std::fputs(line.output.toLocal8Bit().constData(), *line.exitCode == 0 ? stdout : stderr);
        return *line.exitCode;
    };
    // Help before the window system is reached, so that it works without a display.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--help" || argument == "-h")
            return finish(parseCommandLine({QString::fromLocal8Bit(argv[0]), "--help"}));
    }

    QGuiApplication app(argc, argv);
    const CommandLine commandLine = parseCommandLine(QGuiApplication::arguments());
    if (commandLine.exitCode)
        return finish(commandLine);
    QuilloraApplication::prepareProcess(QuilloraApplication::SceneGraphChoice::AtStart);
    AppServices::Options options;
    options.serverForThisRun = commandLine.server;
    options.themeForThisRun = commandLine.theme;
    QuilloraApplication quillora(std::move(options));
    if (!quillora.start())
        return 1;
    return app.exec();
}
