#pragma once

#include "gl_verdict_store.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QQmlEngine>

#include <memory>
#include <optional>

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
    // Once after the QGuiApplication exists: starts finding out which OpenGL renderer
    // the display has, without waiting. The verdict remembered for this display, driver
    // and Qt version decides at once; else quillora-gl-probe runs as a child process
    // while the caller goes on (loading fonts and QML, say). Without the probe the
    // default stays.
    static void startChoosing();
    // Before the first window: makes the choice, waiting for the probe if it still runs
    // (and starting it first when startChoosing was not called). Without a remembered
    // verdict the probe's is remembered for the next start.
    static void choose();
    static bool effects();
    // True when the OpenGL renderer string names a CPU rasteriser.
    static bool isSoftwareRasteriser(const QString& glRenderer);

private:
    static void apply(const std::optional<GlVerdict>& verdict);
};

// One run of the probe for a display, with the verdicts remembered in a store: the
// remembered verdict when there is one, else the probe's (then remembered). A probe that
// crashes or does not answer in time gives no verdict, and none is remembered.
class GlProbeRun {
public:
    GlProbeRun(QString probeProgram, GlVerdictStore store);
    ~GlProbeRun();

    // Looks the verdict up, or starts the probe. True when the verdict is known already.
    bool start();
    // The verdict, waiting for the probe as long as the time-out allows.
    std::optional<GlVerdict> finish(int timeoutMs = 5000);

private:
    QString m_probe;
    GlVerdictStore m_store;
    QByteArray m_key;
    std::optional<GlVerdict> m_verdict;
    std::unique_ptr<QProcess> m_process;
    QElapsedTimer m_started;
};
