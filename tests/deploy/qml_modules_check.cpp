// Loads the client's QML as the installed package would: with only the QML modules found
// under IMPORT_DIR (the deployment test links there the files of the QML module packages the
// client package depends on). Every QML file of the client is compiled, which resolves its
// imports and the types it uses; then the files of Qt Quick's own dialogs, which the file
// dialog loads only when it opens and which import further modules (Qt.labs.folderlistmodel).
// Any error or warning fails.
//
//   quillora-qml-check -platform offscreen IMPORT_DIR
#include "quillora_application.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include <cstdio>

namespace {
QStringList problems;

void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type != QtDebugMsg && type != QtInfoMsg)
        problems << message;
}

bool compile(QQmlEngine& engine, const QUrl& url) {
    QQmlComponent component(&engine, url, QQmlComponent::PreferSynchronous);
    while (component.isLoading())
        QCoreApplication::processEvents();
    if (component.isError()) {
        problems << url.toString() + ": " + component.errorString();
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: quillora-qml-check [-platform NAME] IMPORT_DIR\n");
        return 2;
    }
    QuilloraApplication::prepareProcess();
    qInstallMessageHandler(collect);

    QQmlEngine engine;
    engine.setImportPathList({app.arguments().at(1), QStringLiteral("qrc:/qt/qml")});
    int files = 0;
    QDirIterator it(QStringLiteral(":/qt/qml/Quillora"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        compile(engine, QUrl(QStringLiteral("qrc") + it.next()));
        ++files;
    }

    // The implementation of the file dialog (Qt Quick's own, used without a platform dialog)
    // imports further modules; its files are there once QtQuick.Dialogs has been imported.
    int dialogFiles = 0;
    QDirIterator impl(QStringLiteral(":/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml"),
                      {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (impl.hasNext()) {
        const QString file = impl.next();
        // The styles' variants ("+Material/…") are chosen by file selectors and use types the
        // base files register; the base files import what the variants import.
        if (file.contains(QStringLiteral("/+")))
            continue;
        compile(engine, QUrl(QStringLiteral("qrc") + file));
        ++dialogFiles;
    }
    if (dialogFiles == 0)
        problems << QStringLiteral("no file of the dialogs' implementation found");

    if (files == 0)
        problems << QStringLiteral("no QML file of the client found");
    for (const QString& problem : std::as_const(problems))
        std::fprintf(stderr, "qml check: %s\n", qPrintable(problem));
    std::fprintf(stderr, "qml check: %d files, %d problems\n", files, int(problems.size()));
    return problems.isEmpty() ? 0 : 1;
}
