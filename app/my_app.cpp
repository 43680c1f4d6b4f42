#include "my_app.h"

#include "app_services.h"

namespace {
const QString kScreens = QStringLiteral("qrc:/qt/qml/Quillora/screens/");

const QList<std::pair<QString, QString>>& routeTable() {
    static const QList<std::pair<QString, QString>> table = {
        {"/landingpage", "LandingPageScreen"}, {"/login", "LoginScreen"},
        {"/register", "RegisterScreen"},       {"/chat", "ChatScreen"},
        {"/notebooks", "NotebooksScreen"},     {"/search", "SearchScreen"},
    };
    return table;
}
} // namespace

QString MyApp::webAddress() {
    return AppServices::instance()->config().webAddress;
}

QString MyApp::supportEmail() {
    return AppServices::instance()->config().supportEmail;
}

QUrl MyApp::routeUrl(const QString& route) {
    for (const auto& [name, screen] : routeTable()) {
        if (name == route)
            return QUrl(kScreens + screen + ".qml");
    }
    return {};
}

QUrl MyApp::pageUrl(const QString& screen) {
    if (screen == u"ChatRecordCardScreen" || screen == u"NotebookEntriesScreen")
        return QUrl(kScreens + screen + ".qml");
    return {};
}
