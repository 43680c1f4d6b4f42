#pragma once

#include <QObject>
#include <QString>

// A server address checked the way the build checks the compiled-in one:
// scheme://host[:port] with https for any host and plain http only for a
// loopback host (TLS protects nothing there); no user name or password, no
// path, query or fragment. Blanks around it and one trailing "/" are dropped.
struct ServerAddressCheck {
    // The address as it is stored and used, when problem is empty.
    QString address;
    // What is wrong with it, meant for the user; empty when it is usable.
    QString problem;

    bool ok() const { return problem.isEmpty(); }
};
ServerAddressCheck checkServerAddress(const QString& input);

// The address every backend request goes to. In order: the address given for
// this run (the command line), else the one the user saved in the settings
// file (key "server" beside the e-mail address), else the compiled-in one.
// One per application (AppServices).
class ServerSetting : public QObject {
    Q_OBJECT

public:
    ServerSetting(QString compiledIn, QString forThisRun, QObject* parent = nullptr);

    QString address() const;
    // The address used when no address is given for the run: the saved one, else the
    // compiled-in one. The keyring's token belongs to it (see SessionStore).
    QString savedAddress() const;
    QString compiledInAddress() const { return m_compiledIn; }

    // Writes a checked address to the settings file and uses it from now on
    // (also over an address given for this run). Empty on success, else what
    // could not be written.
    QString store(const QString& address);

signals:
    void addressChanged();

private:
    QString m_compiledIn;
    QString m_forThisRun;
    QString m_stored;
};
