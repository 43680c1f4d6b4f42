// quillora-export: writes one notebook of a Quillora account to a Markdown or PDF file, for
// backups and scripts.
//
//   quillora-export --server URL --email E --notebook NAME_OR_ID --format md|pdf
//                   [--paper a4|letter] [--password-file FILE] OUT
//
// The password is read from the file's first line, else from the terminal (without echo), else
// from the first line of standard input. Exit status 0 when the file was written, 1 when the
// export failed and 2 for a wrong command line; every failure prints one line on stderr.
#include "export/export_job.h"
#include "platform/font_setup.h"
#include "services/backend_api.h"
#include "services/credentials.h"
#include "services/http_client.h"
#include "services/model_catalogue.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QTextStream>
#include <QUrl>

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(int status, const QString& message) {
    std::fprintf(stderr, "quillora-export: %s\n", qPrintable(message));
    std::exit(status);
}

QString readPassword(const QString& file) {
    if (!file.isEmpty()) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            fail(1, QStringLiteral("cannot read %1: %2").arg(file, f.errorString()));
        QString line = QString::fromUtf8(f.readLine());
        while (line.endsWith(u'\n') || line.endsWith(u'\r'))
            line.chop(1);
        return line;
    }
    std::string line;
    if (isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "Password: ");
        termios old{};
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        std::getline(std::cin, line);
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::fprintf(stderr, "\n");
    } else {
        std::getline(std::cin, line);
    }
    QString password = QString::fromStdString(line);
    if (password.endsWith(u'\r'))
        password.chop(1);
    return password;
}

// https anywhere; plain http only to this machine, as the client itself accepts.
QString checkedServer(const QString& value) {
    QString url = value;
    while (url.endsWith(u'/'))
        url.chop(1);
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (parsed.scheme() != u"https" && parsed.scheme() != u"http") ||
        (!parsed.path().isEmpty() && parsed.path() != u"/"))
        fail(2, QStringLiteral("--server needs a URL such as https://notes.example.org"));
    const QString host = parsed.host();
    const QHostAddress address(host);
    const bool loopback = host == u"localhost" || (!address.isNull() && address.isLoopback());
    if (parsed.scheme() == u"http" && !loopback)
        fail(2, QStringLiteral("the password is sent only over https (plain http is accepted for "
                               "this machine only)"));
    return url;
}

// Runs the event loop until `done` is set.
void waitFor(const bool& done) {
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Qt's own notes about the environment (no XDG_RUNTIME_DIR, font fallbacks) would break the
// promise of one line on failure; scripts see only this program's messages.
void quietQt(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "quillora-export: %s\n", qPrintable(message));
}

} // namespace

int main(int argc, char* argv[]) {
    qInstallMessageHandler(quietQt);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("quillora-export"));

    QCommandLineParser cli;
    cli.setApplicationDescription(
        QStringLiteral("Writes one notebook of a Quillora account to a Markdown or PDF file."));
    cli.addHelpOption();
    cli.addOption(
        {QStringLiteral("server"), QStringLiteral("The server's address"), QStringLiteral("url")});
    cli.addOption({QStringLiteral("email"), QStringLiteral("The account's e-mail address"),
                   QStringLiteral("address")});
    cli.addOption({QStringLiteral("notebook"), QStringLiteral("The notebook's name or id"),
                   QStringLiteral("name-or-id")});
    cli.addOption(
        {QStringLiteral("format"), QStringLiteral("md or pdf"), QStringLiteral("format")});
    cli.addOption({QStringLiteral("paper"), QStringLiteral("a4 (default) or letter"),
                   QStringLiteral("paper"), QStringLiteral("a4")});
    cli.addOption({QStringLiteral("password-file"),
                   QStringLiteral("Read the password from this file's first line"),
                   QStringLiteral("file")});
    cli.addPositionalArgument(QStringLiteral("out"), QStringLiteral("The file to write"));
    if (!cli.parse(app.arguments()))
        fail(2, cli.errorText());
    if (cli.isSet(QStringLiteral("help")))
        cli.showHelp(0);

    const QStringList args = cli.positionalArguments();
    const QString format = cli.value(QStringLiteral("format"));
    const QString paper = cli.value(QStringLiteral("paper")).toLower();
    if (!cli.isSet(QStringLiteral("server")) || !cli.isSet(QStringLiteral("email")) ||
        !cli.isSet(QStringLiteral("notebook")) || args.size() != 1 ||
        (format != u"md" && format != u"pdf") || (paper != u"a4" && paper != u"letter"))
        fail(2, QStringLiteral("usage: quillora-export --server URL --email E --notebook "
                               "NAME_OR_ID --format md|pdf [--paper a4|letter] "
                               "[--password-file FILE] OUT"));
    const QString server = checkedServer(cli.value(QStringLiteral("server")));
    const QString email = cli.value(QStringLiteral("email"));
    const QString wanted = cli.value(QStringLiteral("notebook"));
    const QString password = readPassword(cli.value(QStringLiteral("password-file")));

    FontSetup::load();
    HttpClient http;
    TokenCredentials login;
    BackendApi api(&http, server, &login);

    // Log in.
    bool done = false;
    api.login(email, password, [&](const Result<LoginAnswer>& result) {
        done = true;
        if (!result.ok()) {
            if (result.error().isStatus(401))
                fail(1, QStringLiteral("login failed: wrong e-mail address or password"));
            fail(1, QStringLiteral("login failed: ") + result.error().text());
        }
        if (!result.value().token)
            fail(1, QStringLiteral("login failed: the server answered status %1")
                        .arg(result.value().statusCode));
        login.setToken(*result.value().token);
    });
    waitFor(done);
    const UserIdResult user = login.userId();
    if (!user.ok)
        fail(1, QStringLiteral("the server's login token is unusable: ") + user.error);

    // Find the notebook: by its name, else by its id.
    QJsonArray notebooks;
    done = false;
    api.listNotebooks([&](const Result<QJsonArray>& result) {
        done = true;
        if (!result.ok())
            fail(1, QStringLiteral("cannot list the notebooks: ") + result.error().text());
        notebooks = result.value();
    });
    waitFor(done);
    QList<QJsonObject> byName;
    QList<QJsonObject> byId;
    for (const QJsonValue& value : std::as_const(notebooks)) {
        const QJsonObject notebook = value.toObject();
        const QJsonValue id = notebook.value(QStringLiteral("id"));
        if (notebook.value(QStringLiteral("name")).toString() == wanted)
            byName.append(notebook);
        else if (id.isDouble() && QString::number(id.toInteger()) == wanted)
            byId.append(notebook);
    }
    const QList<QJsonObject>& matches = byName.isEmpty() ? byId : byName;
    if (matches.isEmpty())
        fail(1, QStringLiteral("no notebook is named or numbered \"%1\"").arg(wanted));
    if (matches.size() > 1)
        fail(1, QStringLiteral("%1 notebooks are named \"%2\": give the id instead")
                    .arg(matches.size())
                    .arg(wanted));
    const QJsonObject notebook = matches.first();
    const QJsonValue idValue = notebook.value(QStringLiteral("id"));
    if (!idValue.isDouble() || idValue.toDouble() != double(idValue.toInteger()))
        fail(1, QStringLiteral("the notebook has no integer id"));

    // The models as the server names them: a model it added goes by its label. A server that
    // publishes no catalogue gets the built-in labels.
    ModelCatalogue catalogue;
    done = false;
    api.listModels([&](const Result<HttpResponse>& result) {
        done = true;
        if (!result.ok() || result.value().statusCode != 200)
            return;
        if (std::optional<ModelCatalogue> published =
                ModelCatalogue::fromServer(result.value().body))
            catalogue = std::move(*published);
    });
    waitFor(done);

    ExportJob::Options options;
    options.format = format == u"pdf" ? ExportFormat::Pdf : ExportFormat::Markdown;
    options.paper = paper == u"letter" ? PaperSize::Letter : PaperSize::A4;
    options.path = args.first();
    options.title = notebook.value(QStringLiteral("name")).toString();
    options.labeller = [&catalogue](const QString& apiName) {
        return catalogue.cardLabel(apiName);
    };
    // The writing needs no event loop between slices here: larger slices.
    options.sliceBudget = std::chrono::milliseconds(500);
    ExportJob job(&api, options);
    ExportJob::Outcome outcome = ExportJob::Outcome::Cancelled;
    done = false;
    QObject::connect(&job, &ExportJob::finished, [&](ExportJob::Outcome o) {
        outcome = o;
        done = true;
    });
    job.exportNotebook(idValue.toInteger());
    waitFor(done);
    switch (outcome) {
    case ExportJob::Outcome::Written:
        return 0;
    case ExportJob::Outcome::FetchFailed:
        fail(1, QStringLiteral("cannot fetch the entries: ") + job.fetchError().text());
    case ExportJob::Outcome::WriteFailed:
        fail(1, QStringLiteral("cannot write %1: %2").arg(options.path, job.writeError()));
    case ExportJob::Outcome::Cancelled:
        break;
    }
    fail(1, QStringLiteral("the export was interrupted"));
}
