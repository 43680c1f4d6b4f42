#include "screens/screen_state.h"

ScreenState::ScreenState(QObject* parent)
    : QObject(parent)
    , m_http(new HttpClient(this))
    , m_api(m_http, AppServices::instance()->config(), &AppServices::instance()->session()) {
    m_http->setCaBundle(services().config().caBundlePath);
}

void ScreenState::setScreen(QQuickItem* screen) {
    if (m_screen == screen)
        return;
    m_screen = screen;
    emit screenChanged();
}

bool ScreenState::isShown() const {
    const Navigator* nav = Navigator::instance();
    return nav && nav->isOnStack(m_screen);
}

void ScreenState::setIsLoading(bool loading) {
    if (_isLoading == loading)
        return;
    _isLoading = loading;
    emit isLoadingChanged();
}
