#include "widgets/logo_widget.h"

#include "app_services.h"
#include "navigation/navigator.h"

void LogoTap::tap() {
    AppServices::instance()->session().hasToken(this, [](bool stored) {
        if (auto* navigator = Navigator::instance())
            navigator->replaceNamed(stored ? QStringLiteral("/chat") : QStringLiteral("/login"));
    });
}
