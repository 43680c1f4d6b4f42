#include "services/app_config.h"

#include "app_settings.h"

AppConfig AppConfig::compiledIn() {
    AppConfig config;
    config.backendBaseUrl = QStringLiteral(QUILLORA_SETTING_BACKEND_URL);
    config.manualUrl = QStringLiteral(QUILLORA_SETTING_MANUAL_URL);
    config.webAddress = QStringLiteral(QUILLORA_SETTING_WEB_ADDRESS);
    config.supportEmail = QStringLiteral(QUILLORA_SETTING_SUPPORT_EMAIL);
    return config;
}
