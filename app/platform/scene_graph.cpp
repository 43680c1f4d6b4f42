/*
 * Decides once per process whether Qt Quick draws with its software renderer instead of the
 * default. startChoosing() settles this at once or leaves a probe running as a child process;
 * choose() collects the verdict and apply() acts on it. Both work on one shared Choice, whose
 * decided flag turns later calls into no-ops. Qt fixes the graphics API when the first window's
 * scene graph starts, so choose() has to come before that.
 */
#include "scene_graph.h"

#include "services/debug_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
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
        // The copy beside the program wins when both exist. From /usr/bin the second candidate
        // cleans up to /usr/libexec/quillora/quillora-gl-probe.
        if (QFileInfo(candidate).isExecutable())
            return QDir::cleanPath(candidate);
    }
    return {};
}

// The process's own choice, from startChoosing() to choose().
struct Choice {
    std::unique_ptr<GlProbeRun> run;
    bool decided = false;
};

Choice& processChoice() {
    static Choice choice;
    return choice;
}
} // namespace

GlProbeRun::GlProbeRun(QString probeProgram, GlVerdictStore store)
    : m_probe(std::move(probeProgram))
    , m_store(std::move(store)) {}

GlProbeRun::~GlProbeRun() {
    // Waiting after the kill reaps the child, so that no QProcess is destroyed while its program
    // still runs.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished();
    }
}

bool GlProbeRun::start() {
    m_key = GlVerdictStore::currentKey(m_probe);
    m_verdict = m_store.find(m_key);
    if (m_verdict)
        return true;
    m_process = std::make_unique<QProcess>();
    m_process->start(m_probe, {});
    // Time the caller spends before finish() counts against the time-out.
    m_started.start();
    return false;
}

std::optional<GlVerdict> GlProbeRun::finish(int timeoutMs) {
    // Also the way out after a failed run, whose process is gone: the answer is then empty again.
    if (m_verdict || !m_process)
        return m_verdict;
    // With 5000 ms allowed and 1200 gone, 3800 are left; after 6000 it is 0, as QProcess would
    // take -1 for no time-out at all.
    const int left = std::max<int>(0, timeoutMs - int(m_started.elapsed()));
    if (!m_process->waitForFinished(left) || m_process->exitStatus() != QProcess::NormalExit) {
        m_process->kill();
        m_process->waitForFinished();
        m_process.reset();
        return std::nullopt;
    }
    // The output is read before the process object goes. A normal exit with any code but 0 means
    // no OpenGL.
    const QString renderer = QString::fromLocal8Bit(m_process->readAllStandardOutput()).trimmed();
    m_verdict = GlVerdict{m_process->exitCode() != 0, renderer};
    m_process.reset();
    m_store.remember(m_key, *m_verdict);
    return m_verdict;
}

bool SceneGraph::isSoftwareRasteriser(const QString& glRenderer) {
    for (const char* rasteriser : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"}) {
        if (glRenderer.contains(QLatin1String(rasteriser), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void SceneGraph::startChoosing() {
    Choice& choice = processChoice();
    if (choice.decided || choice.run)
        return;
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
        !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
        choice.decided = true;
        return;
    }
    const QString probe = probeProgram();
    if (probe.isEmpty()) {
        choice.decided = true; // keep the default rather than guess
        return;
    }
    choice.run = std::make_unique<GlProbeRun>(probe, GlVerdictStore(GlVerdictStore::defaultFile()));
    // A probe still running when the application goes is ended with it.
    qAddPostRoutine([] { processChoice().run.reset(); });
    // choose() calls startChoosing() again, which returns early because run is already set;
    // finish() then has the verdict without waiting.
    if (choice.run->start())
        choose(); // remembered: decided at once
}

void SceneGraph::choose() {
    startChoosing();
    Choice& choice = processChoice();
    if (choice.decided)
        return;
    choice.decided = true;
    // startChoosing() left either decided or run set, so run is not null here.
    const std::optional<GlVerdict> verdict = choice.run->finish();
    choice.run.reset();
    apply(verdict);
}

void SceneGraph::apply(const std::optional<GlVerdict>& verdict) {
    if (!verdict || (!verdict->noOpenGl && !isSoftwareRasteriser(verdict->renderer)))
        return;
    qCDebug(lcQuillora).noquote() << "OpenGL renderer"
                                  << (verdict->noOpenGl ? QStringLiteral("(none)")
                                                        : verdict->renderer)
                                  << "draws on the CPU; using Qt Quick's software renderer";
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

bool SceneGraph::effects() {
    // The software renderer is a scene-graph backend of its own; graphicsApi()
    // keeps reporting the hardware interface it would otherwise use.
    return QQuickWindow::sceneGraphBackend() != QLatin1String("software") &&
           QQuickWindow::graphicsApi() != QSGRendererInterface::Software;
}
