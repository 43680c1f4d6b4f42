#include "app_services.h"

namespace {
AppServices* s_instance = nullptr;
}

AppServices::AppServices(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_session(new SessionStore(m_options.keyringService, this)) {
    s_instance = this;
}

AppServices::~AppServices() {
    if (s_instance == this)
        s_instance = nullptr;
}

AppServices* AppServices::instance() {
    return s_instance;
}
