#pragma once

#include <QObject>
#include <QQmlEngine>

// How Qt Quick draws the window. By default it draws through OpenGL. Where
// OpenGL is only Mesa's CPU rasteriser (virtual machines, remote desktops,
// machines without a GPU driver), Qt Quick's own software renderer draws the
// same flat scenes in about half the memory — no shader compiler in the
// process — and repaints only what changed, so that is chosen there. A
// backend named in QT_QUICK_BACKEND or QSG_RHI_BACKEND is left as it is.
class SceneGraph : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // False with the software renderer, which cannot draw shader effects such
    // as the Material elevation shadows; views then draw without them.
    Q_PROPERTY(bool effects READ effects CONSTANT)

public:
    // Call once after the QGuiApplication exists and before the first window.
    // Asks quillora-gl-probe, run as a child process, for the OpenGL renderer;
    // without the probe the default stays.
    static void choose();
    static bool effects();
    // True when the OpenGL renderer string names a CPU rasteriser.
    static bool isSoftwareRasteriser(const QString& glRenderer);
};
