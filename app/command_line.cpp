#include "command_line.h"

#include "services/server_address.h"
#include "widgets/theme_setting.h"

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
    const QCommandLineOption theme(
        QStringLiteral("theme"),
        QStringLiteral("Draw in the theme NAME for this run only: light, dark or system (as the "
                       "desktop); the saved choice stays."),
        QStringLiteral("NAME"));
    parser.addOption(theme);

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
    if (parser.isSet(theme)) {
        if (!ThemeSetting::isChoice(parser.value(theme))) {
            result.exitCode = 2;
            result.output = QStringLiteral("quillora: --theme %1: the theme is light, dark or "
                                           "system\n")
                                .arg(parser.value(theme));
            return result;
        }
        result.theme = parser.value(theme);
    }
    return result;
}
