// libFuzzer harness: any bytes, read as UTF-8, parsed in both answer dialects,
// laid out and drawn, and selected by points across it. The layout's measures
// must be finite, its height non-negative, and a page break never falls below
// the point asked for.
#include "markdown/document.h"
#include "markdown/layout.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace quillora::markdown;

// Qt's font database keeps fontconfig patterns for font fallbacks for the
// life of the process; LeakSanitizer counts them when an input makes Qt look
// up a new fallback. They are not this code's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {
void ensureApplication() {
    if (QGuiApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz-markdown";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv); // lives for the process
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    static QImage image(240, 160, QImage::Format_ARGB32_Premultiplied);
    for (auto dialect : {Dialect::Chat, Dialect::Entry}) {
        const Document doc = parse(text, dialect);
        (void)dump(doc);
        const RenderStyle style =
            dialect == Dialect::Chat ? RenderStyle::chat() : RenderStyle::entry();
        const AnswerLayout layout = AnswerLayout::build(doc, style, 220);
        if (!std::isfinite(layout.height()) || layout.height() < 0)
            std::abort();
        for (const WideFormula& f : layout.wideFormulas())
            if (!std::isfinite(f.contentWidth) || !std::isfinite(f.strip.width()) ||
                !std::isfinite(f.strip.top()))
                std::abort();
        for (qreal y = 0; y < layout.height(); y += 53) {
            const qreal cut = layout.breakBefore(y);
            if (!(cut <= y))
                std::abort();
        }
        image.fill(Qt::white);
        QPainter painter(&image);
        layout.draw(&painter, QRectF(0, 0, 240, 160), true);
        for (const WideFormula& f : layout.wideFormulas())
            layout.drawWide(&painter, f.id, f.contentWidth / 2);
        painter.end();
        // Selection from points all over the answer (and beyond it).
        for (qreal y = -10; y < layout.height() + 20; y += 37) {
            const TextPosition from = layout.positionAt({y / 2, y});
            const TextPosition to = layout.positionAt({220 - y / 3, y + 50});
            (void)layout.textBetween(from, to);
            (void)layout.selectionRects(from, to, QRectF(0, y, 220, 100));
            (void)layout.wordAt({y, y});
        }
    }
    return 0;
}
