#include "platform/url_launcher.h"

#include "services/debug_log.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>

bool DesktopUrlLauncher::canOpen(const QUrl& url) const {
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    if (scheme == u"file") {
        if (!QFileInfo::exists(url.toLocalFile()))
            return false;
    } else if (scheme != u"http" && scheme != u"https") {
        return false;
    }
#if defined(Q_OS_LINUX)
    return !QStandardPaths::findExecutable("xdg-open").isEmpty();
#else
    return true;
#endif
}

bool DesktopUrlLauncher::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

void openUserManual(UrlLauncher& launcher, const QString& manualUrl) {
    const QUrl url(manualUrl);
    if (!launcher.canOpen(url)) {
        qCDebug(lcQuillora).noquote() << "Could not launch " + manualUrl;
        return;
    }
    launcher.open(url);
}
