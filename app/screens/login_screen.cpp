#include "screens/login_screen.h"

#include "services/debug_log.h"

void LoginScreenState::_login() {
    services().captcha().ask(
        screen(), guarded([this](bool passed) {
            if (!passed)
                return;
            setIsLoading(true);
            api().login(_emailController, _passwordController,
                        guarded([this](const Result<LoginAnswer>& result) {
                            if (!result.ok()) {
                                fail(result.error().text());
                                return;
                            }
                            if (!result.value().token) { // another success status: no effect
                                setIsLoading(false);
                                return;
                            }
                            qCDebug(lcQuillora).noquote() << "--@--login ok=";
                            session().saveSession(*result.value().token, _emailController, this,
                                                  [this](const StoreResult& stored) {
                                                      if (!stored.ok) {
                                                          fail(stored.error);
                                                          return;
                                                      }
                                                      setIsLoading(false);
                                                      // Last: replacing the screen ends this state.
                                                      navigator().replaceScreenNamed(
                                                          screen(), QStringLiteral("/chat"));
                                                  });
                        }));
        }));
}

void LoginScreenState::fail(const QString& text) {
    snackBars().show("Login Failed (登录失败): " + text);
    setIsLoading(false);
}
