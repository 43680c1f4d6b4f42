// The answer path in a fixed number of rounds, for counting its instructions under
// callgrind (bench/markdown/instructions.sh): instruction counts do not depend on the
// machine's load, so a change to the path can be judged by them on a busy machine.
//
//   bench-markdown-instructions chat|entry ROUNDS [new]
//
// One layout outside the counted part first warms what the process keeps (the font
// database, glyph metrics, laid-out formulas, laid-out text); countedRounds() is what
// callgrind counts. With `new` the laid-out text is forgotten before each round, as for an
// answer not laid out before (formulas and glyph metrics stay warm). The text is not laid
// out ahead on other threads: the count is the work of a layout, wherever it is done.
#include "markdown/document.h"
#include "markdown/layout.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

using namespace quillora::markdown;

namespace {

struct Case {
    QString text;
    Dialect dialect = Dialect::Chat;
    RenderStyle style;
};

[[gnu::noinline]] qreal countedRounds(const Case& c, int rounds, bool fresh) {
    qreal sum = 0;
    for (int i = 0; i < rounds; ++i) {
        if (fresh)
            AnswerLayout::clearTextCache();
        sum += AnswerLayout::build(parse(c.text, c.dialect), c.style, 420).height();
    }
    return sum;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 0;
    const bool fresh = argc > 3 && QByteArrayView(argv[3]) == "new";
    if ((which != u"chat" && which != u"entry") || rounds < 1) {
        std::fprintf(stderr, "usage: bench-markdown-instructions chat|entry ROUNDS [new]\n");
        return 2;
    }
    QFile f(QStringLiteral(MARKDOWN_BENCH_ANSWERS "/physics_4k.md"));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
        return 1;
    }
    Case c;
    c.text = QString::fromUtf8(f.readAll());
    c.dialect = which == u"chat" ? Dialect::Chat : Dialect::Entry;
    c.style = which == u"chat" ? RenderStyle::chat() : RenderStyle::entry();
    // All the work on this thread: which thread lays out what ahead, and what each thread
    // has warm, would change from run to run.
    AnswerLayout::setLayingAhead(false);
    (void)AnswerLayout::build(parse(c.text, c.dialect), c.style, 420); // warm, not counted
    std::printf("height %.1f\n", countedRounds(c, rounds, fresh) / rounds);
    return 0;
}
