#pragma once

#include "platform/clipboard.h"
#include "platform/url_launcher.h"
#include "services/app_config.h"
#include "services/model_catalogue.h"
#include "services/server_address.h"
#include "services/session_store.h"
#include "widgets/number_captcha.h"

#include <QObject>
#include <memory>

// The services every screen state reaches: the settings (config().backendBaseUrl
// always the server address in use), the server address setting, the session store, the URL
// launcher, the clipboard and the captcha. One per application; screen states find it through
// instance().
//
// It also tells the user, for the whole application, that the backend has refused the login
// (the session's loginExpired): unless the screen of the refused request has left the
// navigator's stack, "登录过期，请重新登录" for 4 seconds (on red when asked), and once that
// message has closed, timed out or dismissed, the login screen in place of the current one. The
// stored token stays until the next login overwrites it. Refusals that come while that message is
// up add nothing.
class AppServices : public QObject {
    Q_OBJECT

public:
    struct Options {
        AppConfig config = AppConfig::compiledIn();
        std::shared_ptr<UrlLauncher> urlLauncher = std::make_shared<DesktopUrlLauncher>();
        std::shared_ptr<Clipboard> clipboard = std::make_shared<SystemClipboard>();
        std::shared_ptr<Captcha> captcha = std::make_shared<NumberCaptcha>();
        QString keyringService = QStringLiteral("Quillora");
        // The server address for this run only (`--server`), already checked; empty for none.
        QString serverForThisRun;
        // The theme for this run only (`--theme`): "light", "dark", "system"; empty for none.
        QString themeForThisRun;
    };

    explicit AppServices(Options options, QObject* parent = nullptr);
    ~AppServices() override;
    static AppServices* instance();

    const AppConfig& config() const { return m_options.config; }
    SessionStore& session() { return *m_session; }
    ServerSetting& server() { return *m_server; }
    UrlLauncher& urlLauncher() { return *m_options.urlLauncher; }
    Clipboard& clipboard() { return *m_options.clipboard; }
    Captcha& captcha() { return *m_options.captcha; }

    // The models of the server in use, as the last screen that read its catalogue
    // (GET /api/models) left them; the built-in ones until then. Screens that name models
    // without asking for the catalogue themselves (the entries, the export) label them by it.
    const ModelCatalogue& catalogue() const { return m_catalogue; }
    bool hasServerCatalogue() const { return m_serverCatalogue; }
    void setServerCatalogue(ModelCatalogue catalogue);

signals:
    void catalogueChanged();

private:
    void showExpiredLogin(const LoginExpiry& expiry);

    Options m_options;
    SessionStore* m_session;
    ServerSetting* m_server;
    bool m_expiryShowing = false;
    ModelCatalogue m_catalogue;
    bool m_serverCatalogue = false;
};
