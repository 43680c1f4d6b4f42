/*
 * Makes sure an accessibility bus is present and runs Python scripts against this process through
 * it. Both waits turn the Qt event loop, because the client under test lives in the same process.
 */
#include "atspi_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

namespace {
const QString kBusName = QStringLiteral("org.a11y.Bus");
}

AtspiBus::~AtspiBus() {
    // Ends the launcher just when this object started it; a bus found already registered is left
    // running.
    if (m_launcher.state() != QProcess::NotRunning) {
        m_launcher.terminate();
        m_launcher.waitForFinished(5000);
    }
}

bool AtspiBus::start() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    if (bus->isServiceRegistered(kBusName))
        return true;
    m_launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                     {QStringLiteral("--launch-immediately")});
    if (!m_launcher.waitForStarted())
        return false;
    // A started process has not yet claimed its name on the session bus, so wait for the
    // registration itself.
    return QTest::qWaitFor([bus] { return bool(bus->isServiceRegistered(kBusName)); }, 20000);
}

AtspiBus::Answer AtspiBus::run(const QString& script, const QStringList& arguments) {
    Answer answer;
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QStringLiteral(ATSPI_SCRIPTS "/") + script,
                              QString::number(QCoreApplication::applicationPid())} +
                      arguments);
    // A blocking waitForFinished() here would stop the client from answering the script.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120000)) {
        process.kill();
        process.waitForFinished();
        answer.errors = QStringLiteral("timed out");
        return answer;
    }
    // A crashed script has no meaningful exit code, so it reports -1.
    answer.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    answer.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    answer.errors = QString::fromUtf8(process.readAllStandardError());
    return answer;
}
