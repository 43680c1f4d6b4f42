#include "command_line.h"

#include "services/server_address.h"

#include <QCommandLineParser>
#include <QFileInfo>

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quillora: one prompt to many language models, answers kept in notebooks."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("Use the server at URL for this run only (https://host[:port], or "
                       "http:// for this computer); the saved address stays."),
        QStringLiteral("URL"));
    parser.addOption(server);

    CommandLine result;
    if (!parser.parse(arguments)) {
        result.exitCode = 2;
        result.output = QStringLiteral("quillora: %1\n").arg(parser.errorText());
        return result;
    }
    if (parser.isSet(help)) {
        // Without an application object the parser cannot know the program's name.
        const QString program =
            QFileInfo(arguments.value(0, QStringLiteral("quillora"))).fileName();
        result.exitCode = 0;
        result.output = parser.helpText().replace(QLatin1String("<executable_name>"), program);
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.exitCode = 2;
        result.output = QStringLiteral("quillora: unexpected argument %1\n")
                            .arg(parser.positionalArguments().constFirst());
        return result;
    }
    if (parser.isSet(server)) {
        const ServerAddressCheck checked = checkServerAddress(parser.value(server));
        if (!checked.ok()) {
            result.exitCode = 2;
            result.output = QStringLiteral("quillora: --server %1: %2\n")
                                .arg(parser.value(server), checked.problem);
            return result;
        }
        result.server = checked.address;
    }
    return result;
}
