#include "quillora_application.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

void qml_register_types_Quillora();

int runQuillora(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    qml_register_types_Quillora();
    QQuickStyle::setStyle("Material");
    QQmlApplicationEngine engine;
    engine.addImportPath("qrc:/qt/qml");
    engine.load(QUrl("qrc:/qt/qml/Quillora/qml/Main.qml"));
    return app.exec();
}
