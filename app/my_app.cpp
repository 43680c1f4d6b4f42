#include "my_app.h"

#include "app_services.h"

#include <QHash>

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

QStringList MyApp::routeNames() {
    QStringList names;
    for (const auto& entry : routeTable())
        names << entry.first;
    return names;
}

QUrl MyApp::pageUrl(const QString& screen) {
    if (screen == u"ChatRecordCardScreen" || screen == u"NotebookEntriesScreen")
        return QUrl(kScreens + screen + ".qml");
    return {};
}
