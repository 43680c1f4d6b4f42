#include "screens/lasting_request.h"

#include "app_services.h"

LastingRequest::LastingRequest(QObject* owner)
    : QObject(owner)
    , m_http(new HttpClient(this))
    , m_api(m_http, AppServices::instance()->config(), &AppServices::instance()->session()) {
    m_http->setCaBundle(AppServices::instance()->config().caBundlePath);
}

BackendApi& LastingRequest::api() {
    m_api.setBaseUrl(AppServices::instance()->config().backendBaseUrl);
    return m_api;
}
