// Writes the documentation's screenshots of the real client into a folder.
// Run by scripts/screenshots under Xvfb.
#include "app_fixture.h"

#include <QDir>
#include <QGuiApplication>
#include <QTest>

namespace {
bool save(AppFixture& fixture, const QDir& dir, const QString& name) {
    QTest::qWait(50); // let the scene graph draw the last change
    const QImage image = fixture.window()->grabWindow();
    const QString path = dir.filePath(name);
    if (image.isNull() || !image.save(path)) {
        qWarning("could not write %s", qPrintable(path));
        return false;
    }
    qInfo("wrote %s", qPrintable(path));
    return true;
}
} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        qWarning("usage: %s OUTPUT_DIR", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    dir.mkpath(".");
    QuilloraApplication::prepareProcess();

    AppFixture fixture;
    if (!fixture.start())
        return 1;
    fixture.window()->resize(1280, 860);
    return save(fixture, dir, "landing.png") ? 0 : 1;
}
