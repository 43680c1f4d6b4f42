#include "services/app_config.h"

#include "app_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

namespace {
// The manual installed beside the program is named by a path relative to the
// executable's folder; a URL with a scheme is taken as it is.
QString resolveManualUrl(const QString& setting) {
    if (!QUrl(setting).isRelative())
        return setting;
    const QDir programDir(QCoreApplication::applicationDirPath());
    return QUrl::fromLocalFile(QDir::cleanPath(programDir.filePath(setting))).toString();
}
} // namespace

AppConfig AppConfig::compiledIn() {
    AppConfig config;
    config.backendBaseUrl = QStringLiteral(QUILLORA_SETTING_BACKEND_URL);
    config.manualUrl = resolveManualUrl(QStringLiteral(QUILLORA_SETTING_MANUAL_URL));
    config.webAddress = QStringLiteral(QUILLORA_SETTING_WEB_ADDRESS);
    config.supportEmail = QStringLiteral(QUILLORA_SETTING_SUPPORT_EMAIL);
    return config;
}
