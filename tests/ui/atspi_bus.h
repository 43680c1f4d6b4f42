#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The desktop's accessibility bus inside the test's own D-Bus session, and the scripts that
// use it the way a screen reader does (pyatspi under Debian's /usr/bin/python3). Qt puts the
// client's tree on the bus only when asked: main() sets QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
// before the application object exists.
class AtspiBus {
public:
    ~AtspiBus();

    // Starts at-spi-bus-launcher unless a bus is registered already; false when none comes.
    bool start();

    struct Answer {
        int exitCode = -1;
        QString output; // stdout, trimmed
        QString errors;
    };
    // Runs tests/ui/<script> with this process's id and the arguments, keeping the event loop
    // running meanwhile (the client answers the script's questions from it).
    static Answer run(const QString& script, const QStringList& arguments);

private:
    QProcess m_launcher;
};
