// Memory (resident set) of a window showing a card grid of N entry cards with
// real-looking answers, after it is shown and after scrolling through it all.
//
//   bench-markdown-cards N
#include "process_memory.h"
#include "quillora_application.h"
#include "widgets/theme_setting.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {
void settle() {
    for (int i = 0; i < 5; ++i)
        QTest::qWait(16);
}
} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100;
    // "bench-markdown-cards N empty": the same cards with empty answers, to
    // tell the cost of the answer views from that of the cards.
    const bool emptyAnswers = argc > 2 && qstrcmp(argv[2], "empty") == 0;
    QuilloraApplication::prepareProcess();
    ThemeSetting theme(QStringLiteral("light"), nullptr); // the cards' colours read it

    QStringList answers;
    const QDir dir(QStringLiteral(MARKDOWN_BENCH_ANSWERS));
    for (const QString& name : dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            answers << QString::fromUtf8(f.readAll());
    }
    if (answers.isEmpty()) {
        std::fprintf(stderr, "no answers in %s\n", MARKDOWN_BENCH_ANSWERS);
        return 1;
    }
    const auto [base, basePeak] = rss();

    QList<QQmlPropertyMap*> records;
    QVariantList list;
    for (int i = 0; i < count; ++i) {
        auto* r = new QQmlPropertyMap(&app);
        r->insert(QStringLiteral("api_name"), QStringLiteral("qwen-max"));
        // One per answer file, in the order of their names.
        static const QStringList prompts = {
            QStringLiteral("最小值是多少？"), QStringLiteral("Local extrema of x³ − 3x + 1?"),
            QStringLiteral("Energy of a green photon"),
            QStringLiteral("How far does a ball thrown at 35° fly?")};
        r->insert(QStringLiteral("prompt"), prompts[i % prompts.size()]);
        r->insert(QStringLiteral("answer"), emptyAnswers ? QString() : answers[i % answers.size()]);
        list << QVariant::fromValue<QObject*>(r);
    }
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(MARKDOWN_BENCH_SCENE)));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    window->setProperty("records", list);
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 1;
    settle();
    const auto [shown, shownPeak] = rss();
    // MARKDOWN_CARDS_SHOT=FILE also saves what the window shows.
    if (const QString shot = qEnvironmentVariable("MARKDOWN_CARDS_SHOT"); !shot.isEmpty())
        window->grabWindow().save(shot);

    auto* view = window->findChild<QQuickItem*>(QStringLiteral("cardGridView"));
    const qreal contentHeight = view->property("contentHeight").toReal();
    for (qreal y = 0; y < contentHeight; y += view->height() / 2) {
        view->setProperty("contentY", y);
        QTest::qWait(16);
    }
    settle();
    const auto [scrolled, peak] = rss();
    std::printf("cards %5d%s: RSS %6.1f MB before the window, %6.1f MB shown, %6.1f MB after "
                "scrolling through, peak %6.1f MB\n",
                count, emptyAnswers ? " (empty answers)" : "", base, shown, scrolled, peak);
    return 0;
}
