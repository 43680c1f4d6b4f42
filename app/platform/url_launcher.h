#pragma once

#include <QUrl>

// Opens addresses in the system's default browser. Tests put a recorder in
// its place so that no browser starts.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual bool canOpen(const QUrl& url) const = 0;
    virtual bool open(const QUrl& url) = 0;
};

// The desktop's launcher: http, https and existing local files, when the
// desktop has a handler for them (xdg-open on Linux).
class DesktopUrlLauncher : public UrlLauncher {
public:
    bool canOpen(const QUrl& url) const override;
    bool open(const QUrl& url) override;
};

// Asks the launcher whether the manual can be opened and opens it; when it
// cannot, the only trace is a debug line.
void openUserManual(UrlLauncher& launcher, const QString& manualUrl);
