// quillora-server: the backend of Quillora.
#include "config.h"
#include "server.h"
#include "vendor_check.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalFds[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalFds[0], &c, 1);
}
} // namespace

int main(int argc, char** argv) {
    // Request bodies and answers of hundreds of kilobytes come and go; with
    // a fixed threshold they are mapped and returned to the system when
    // freed, instead of glibc raising the threshold and keeping them in the
    // heap after a burst.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillora-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLORA_VERSION));

    quillora::server::Config config;
    QString message;
    switch (quillora::server::loadConfig(app.arguments(), QProcessEnvironment::systemEnvironment(),
                                         &config, &message)) {
    case quillora::server::ConfigOutcome::ExitOk:
        std::printf("%s\n", qPrintable(message));
        return 0;
    case quillora::server::ConfigOutcome::ExitError:
        std::fprintf(stderr, "quillora-server: %s\n", qPrintable(message));
        return 2;
    case quillora::server::ConfigOutcome::CheckVendors: {
        std::signal(SIGPIPE, SIG_IGN);
        QTextStream out(stdout);
        return quillora::server::checkVendors(config, out);
    }
    case quillora::server::ConfigOutcome::Run:
        break;
    }

    // SIGTERM and SIGINT reach the event loop through a socket pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0) {
        std::perror("quillora-server: socketpair");
        return 1;
    }
    QSocketNotifier notifier(g_signalFds[1], QSocketNotifier::Read);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    quillora::server::Server server(config);
    if (!server.start(&message)) {
        std::fprintf(stderr, "quillora-server: %s\n", qPrintable(message));
        return 1;
    }
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c;
        [[maybe_unused]] const auto n = ::read(g_signalFds[1], &c, 1);
        notifier.setEnabled(false);
        std::fprintf(stderr, "quillora-server: shutting down\n");
        std::fflush(stderr);
        server.stop();
    });
    QObject::connect(&server, &quillora::server::Server::stopped, &app, &QCoreApplication::quit);

    const bool postgres = !config.database.startsWith(QLatin1String("sqlite:"));
    std::fprintf(stderr, "quillora-server %s listening on http://%s:%u (database: %s)\n",
                 QUILLORA_VERSION, qPrintable(server.address()), unsigned(server.port()),
                 postgres ? "postgresql" : qPrintable(config.database));
    std::fflush(stderr);
    const int rc = app.exec();
    std::fprintf(stderr, "quillora-server: stopped\n");
    return rc;
}
