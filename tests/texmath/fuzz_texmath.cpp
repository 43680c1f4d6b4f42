// libFuzzer harness over parse, layout and drawing of TeX formulas. The first
// byte picks the style and size; the rest is the formula as UTF-8.
#include <texmath/texmath.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

void ensureApplication() {
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz-texmath";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

} // namespace

// fontconfig keeps caches that it never frees; Qt fills them lazily while
// resolving fallback fonts. They are not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensureApplication();
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const QString tex = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                          static_cast<qsizetype>(size - 1));
    texmath::Options o;
    o.style = (mode & 1) ? texmath::Style::Inline : texmath::Style::Display;
    o.pixelSize = 6 + (mode >> 1) % 40;
    o.devicePixelRatio = (mode & 0x80) ? 2 : 1;
    const texmath::Formula f = texmath::Formula::layout(tex, o);
    if (!std::isfinite(f.width()) || !std::isfinite(f.ascent()) || !std::isfinite(f.descent()))
        std::abort();
    for (const auto& it : f.items()) {
        if (!std::isfinite(it.x) || !std::isfinite(it.y))
            std::abort();
    }
    if (mode & 0x40) {
        QImage image(64, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        f.draw(&p, QPointF(1, 20));
    }
    return 0;
}
