// quillora-gl-probe: prints the renderer of the display's OpenGL, or nothing
// when there is none. The client runs it in a process of its own, because
// opening an OpenGL context loads the driver for good, and a CPU rasteriser
// (with its shader compiler) costs the process tens of megabytes even when
// the client then draws without OpenGL.
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return 1;
    const auto* renderer =
        reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::printf("%s\n", renderer ? renderer : "");
    context.doneCurrent();
    return 0;
}
