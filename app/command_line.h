#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What the command line asks for. The program takes `--server URL` (the server
// address for this run only, checked like the dialog checks it), `--theme NAME`
// (light, dark or system for this run only) and `--help`.
struct CommandLine {
    // The checked address given with --server; empty when none was given.
    QString server;
    // The theme given with --theme; empty when none was given.
    QString theme;
    // Set when the program ends at once: the text to print (help on stdout,
    // a usage error on stderr) and the exit code.
    std::optional<int> exitCode;
    QString output;
};

// `arguments` as QGuiApplication leaves them (its own options such as -platform
// taken out), the program's name first.
CommandLine parseCommandLine(const QStringList& arguments);
