// libFuzzer harness: any bytes, read as UTF-8, parsed in both answer dialects,
// laid out and drawn.
#include "markdown/document.h"
#include "markdown/layout.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstddef>
#include <cstdint>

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
        image.fill(Qt::white);
        QPainter painter(&image);
        layout.draw(&painter, QRectF(0, 0, 240, 160), true);
        for (const WideFormula& f : layout.wideFormulas())
            layout.drawWide(&painter, f.id, f.contentWidth / 2);
        painter.end();
    }
    return 0;
}
