#include "screens/landing_page_screen.h"

#include "app_services.h"

void LandingPageScreenState::openUserManual() {
    auto* services = AppServices::instance();
    ::openUserManual(services->urlLauncher(), services->config().manualUrl);
}
