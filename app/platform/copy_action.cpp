#include "platform/copy_action.h"

#include "app_services.h"
#include "navigation/snack_bar_host.h"

void CopyAction::copy(const QString& text) {
    AppServices::instance()->clipboard().setText(text);
    if (SnackBarHost* host = SnackBarHost::instance())
        host->show(SnackBarMessage{.text = QStringLiteral("Copied (已复制)"), .durationMs = 1500});
}
