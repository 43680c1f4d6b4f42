#include "app_services.h"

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
    connect(m_server, &ServerSetting::addressChanged, this,
            [this] { m_options.config.backendBaseUrl = m_server->address(); });
}

AppServices::~AppServices() {
    if (s_instance == this)
        s_instance = nullptr;
}

AppServices* AppServices::instance() {
    return s_instance;
}
