#include "app_services.h"

#include "navigation/navigator.h"
#include "navigation/snack_bar_host.h"

#include <QQuickItem>

namespace {
AppServices* s_instance = nullptr;
}

AppServices::AppServices(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_session(new SessionStore(m_options.keyringService, this))
    , m_server(
          new ServerSetting(m_options.config.backendBaseUrl, m_options.serverForThisRun, this)) {
    s_instance = this;
    m_session->followServer(m_server);
    m_options.config.backendBaseUrl = m_server->address();
    connect(m_server, &ServerSetting::addressChanged, this, [this] {
        m_options.config.backendBaseUrl = m_server->address();
        // Another server's models are not this one's.
        if (m_serverCatalogue) {
            m_catalogue = ModelCatalogue();
            m_serverCatalogue = false;
            emit catalogueChanged();
        }
    });
    connect(m_session, &SessionStore::loginExpired, this, &AppServices::showExpiredLogin);
}

void AppServices::setServerCatalogue(ModelCatalogue catalogue) {
    m_catalogue = std::move(catalogue);
    m_serverCatalogue = true;
    emit catalogueChanged();
}

AppServices::~AppServices() {
    if (s_instance == this)
        s_instance = nullptr;
}

AppServices* AppServices::instance() {
    return s_instance;
}

void AppServices::showExpiredLogin(const LoginExpiry& expiry) {
    const QPointer<QQuickItem> screen = qobject_cast<QQuickItem*>(expiry.screen.data());
    const auto isShown = [screen] {
        const Navigator* navigator = Navigator::instance();
        return navigator && navigator->isOnStack(screen);
    };
    // Requests refused together (the models of one dispatch) share one message.
    if (!isShown() || m_expiryShowing)
        return;
    m_expiryShowing = true;
    SnackBarMessage message{.text = QStringLiteral("登录过期，请重新登录"), .durationMs = 4000};
    if (expiry.redBackground)
        message.background = QColor(Qt::red);
    message.onClosed = [this, isShown, requireShownAtEnd = expiry.requireShownAtEnd] {
        m_expiryShowing = false;
        if (requireShownAtEnd && !isShown())
            return;
        if (auto* navigator = Navigator::instance())
            navigator->replaceNamed(QStringLiteral("/login"));
    };
    SnackBarHost::instance()->show(std::move(message));
}
