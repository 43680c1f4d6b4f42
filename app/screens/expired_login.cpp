#include "screens/expired_login.h"

#include "screens/screen_state.h"

#include <QPointer>

void reactToExpiredLogin(ScreenState* state, ExpiredLoginReaction reaction) {
    if (!state || !state->isShown())
        return;
    QPointer<ScreenState> guard(state);
    SnackBarMessage message{.text = QStringLiteral("登录过期，请重新登录"), .durationMs = 4000};
    if (reaction.redBackground)
        message.background = QColor(Qt::red);
    message.onClosed = [guard, reaction] {
        if (reaction.requireShownAtEnd && !(guard && guard->isShown()))
            return;
        if (auto* navigator = Navigator::instance())
            navigator->replaceNamed(QStringLiteral("/login"));
    };
    SnackBarHost::instance()->show(std::move(message));
}
