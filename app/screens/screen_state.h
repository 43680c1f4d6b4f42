#pragma once

#include "app_services.h"
#include "navigation/navigator.h"
#include "navigation/snack_bar_host.h"
#include "services/backend_api.h"
#include "services/http_client.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>

// What every screen's state shares: the screen item it belongs to (set by the
// view), whether that screen is still on the navigator's stack, the busy flag,
// and its own HTTP client with the backend requests, sent with the session's login.
// A state lives exactly as long as its screen.
//
// Names in the client: data members are m_name, except a screen state's documented data and
// operations, which keep their names with the leading underscore (_isLoading, _notebooks,
// _promptController, _fetchNotebooks).
class ScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQuickItem* screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    explicit ScreenState(QObject* parent = nullptr);

    QQuickItem* screen() const { return m_screen; }
    void setScreen(QQuickItem* screen);
    bool isLoading() const { return _isLoading; }
    // The screen is still on the stack, possibly under others.
    bool isShown() const;

signals:
    void screenChanged();
    void isLoadingChanged();

protected:
    void setIsLoading(bool loading);

    AppServices& services() const { return *AppServices::instance(); }
    SessionStore& session() const { return services().session(); }
    // Every request goes to the server address in use now, also after it was changed while
    // this screen was open.
    BackendApi& api() {
        m_api.setBaseUrl(services().config().backendBaseUrl);
        return m_api;
    }
    // For the requests that take a 401 as the end of the login: the application's expired-login
    // message, unless this screen has gone by then.
    LoginExpiry loginExpiry() const { return {.screen = m_screen.data()}; }
    Navigator& navigator() const { return *Navigator::instance(); }
    SnackBarHost& snackBars() const { return *SnackBarHost::instance(); }

    // Wraps a callback so that it runs only while this state exists.
    template <typename F> auto guarded(F f) {
        return [self = QPointer<ScreenState>(this), f = std::move(f)](auto&&... args) {
            if (self)
                f(std::forward<decltype(args)>(args)...);
        };
    }

private:
    QPointer<QQuickItem> m_screen;
    bool _isLoading = false;
    HttpClient* m_http;
    BackendApi m_api;
};
