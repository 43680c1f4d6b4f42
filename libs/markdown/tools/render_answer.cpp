// quillora-render-answer: draws an answer as one of the two answer views into
// a PNG, for debugging and for the documentation.
//
//   quillora-render-answer --view chat|entry --width PX [--scale N] IN.md OUT.png
#include "markdown/document.h"
#include "markdown/layout.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace quillora::markdown;

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(
        QStringLiteral("Draws an answer as the chat or entry answer view."));
    cli.addHelpOption();
    cli.addOption({QStringLiteral("view"), QStringLiteral("chat or entry"), QStringLiteral("view"),
                   QStringLiteral("chat")});
    cli.addOption({QStringLiteral("width"), QStringLiteral("Width in logical pixels"),
                   QStringLiteral("px"), QStringLiteral("400")});
    cli.addOption({QStringLiteral("scale"), QStringLiteral("Device pixels per logical pixel"),
                   QStringLiteral("n"), QStringLiteral("1")});
    cli.addOption(
        {QStringLiteral("font"), QStringLiteral("Body font family"), QStringLiteral("family")});
    cli.addPositionalArgument(QStringLiteral("in"), QStringLiteral("Markdown file (UTF-8)"));
    cli.addPositionalArgument(QStringLiteral("out"), QStringLiteral("PNG file to write"));
    cli.process(app);

    const QStringList args = cli.positionalArguments();
    const QString view = cli.value(QStringLiteral("view"));
    bool widthOk = false;
    bool scaleOk = false;
    const int width = cli.value(QStringLiteral("width")).toInt(&widthOk);
    const qreal scale = cli.value(QStringLiteral("scale")).toDouble(&scaleOk);
    if (args.size() != 2 || (view != u"chat" && view != u"entry") || !widthOk || width < 16 ||
        width > 8000 || !scaleOk || scale < 0.25 || scale > 8) {
        std::fprintf(stderr,
                     "usage: quillora-render-answer --view chat|entry --width PX (16..8000) "
                     "[--scale N] IN.md OUT.png\n");
        return 2;
    }
    QFile in(args[0]);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(args[0]),
                     qPrintable(in.errorString()));
        return 1;
    }
    const QString text = QString::fromUtf8(in.readAll());
    const bool chat = view == u"chat";
    const QString family = cli.value(QStringLiteral("font"));
    RenderStyle style = chat ? RenderStyle::chat(family) : RenderStyle::entry(family);
    style.devicePixelRatio = scale;
    const Document doc = parse(text, chat ? Dialect::Chat : Dialect::Entry);
    const qreal margin = 8;
    const AnswerLayout layout = AnswerLayout::build(doc, style, width - 2 * margin);
    const int height = qMax(1, qCeil(layout.height() + 2 * margin));
    if (qint64(width) * height * scale * scale > 400'000'000) {
        std::fprintf(stderr, "the answer is too long for one image (%d px high)\n", height);
        return 1;
    }
    QImage image(QSize(qCeil(width * scale), qCeil(height * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(margin, margin);
    layout.draw(&painter, QRectF(0, 0, width, layout.height()));
    painter.end();
    if (!image.save(args[1], "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    std::printf("%s: %d x %d, %d blocks\n", qPrintable(args[1]), width, height,
                layout.blockCount());
    return 0;
}
