#include "scene_graph.h"

#include "services/debug_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {
// The probe lives beside the program in the build tree and under
// libexec/quillora once installed.
QString probeProgram() {
    const QDir programDir(QCoreApplication::applicationDirPath());
    for (const QString& candidate :
         {programDir.filePath(QStringLiteral("quillora-gl-probe")),
          programDir.filePath(QStringLiteral("../libexec/quillora/quillora-gl-probe"))}) {
        if (QFileInfo(candidate).isExecutable())
            return QDir::cleanPath(candidate);
    }
    return {};
}
} // namespace

bool SceneGraph::isSoftwareRasteriser(const QString& glRenderer) {
    for (const char* rasteriser : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"}) {
        if (glRenderer.contains(QLatin1String(rasteriser), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void SceneGraph::choose() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
        !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return;
    const QString probe = probeProgram();
    if (probe.isEmpty())
        return; // keep the default rather than guess
    QProcess process;
    process.start(probe, {});
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
        return;
    }
    const QString renderer = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    const bool noOpenGl = process.exitStatus() == QProcess::NormalExit && process.exitCode() != 0;
    if (!noOpenGl && !isSoftwareRasteriser(renderer))
        return;
    qCDebug(lcQuillora).noquote() << "OpenGL renderer"
                                  << (noOpenGl ? QStringLiteral("(none)") : renderer)
                                  << "draws on the CPU; using Qt Quick's software renderer";
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

bool SceneGraph::effects() {
    // The software renderer is a scene-graph backend of its own; graphicsApi()
    // keeps reporting the hardware interface it would otherwise use.
    return QQuickWindow::sceneGraphBackend() != QLatin1String("software") &&
           QQuickWindow::graphicsApi() != QSGRendererInterface::Software;
}
