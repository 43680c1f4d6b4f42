// Typing into a long answer on the record screen: a notebook's entries screen
// shows one entry with an answer of about 190 KB (the benchmark answers
// repeated), "View" opens it, "Edit" shows the editor, the cursor goes to the
// end and the benchmark types KEYS characters, one at a time. Per keystroke:
// the process's CPU time and the wall time from the key press to the swap of
// the frame that shows it (or, when no frame follows, until the event loop is
// idle).
//
//   bench-record-edit [KEYS]
#include "app_fixture.h"
#include "event_loop_wait.h"
#include "screens/notebook_entries_screen.h"
#include "scripted_server.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <numeric>

namespace {
using Clock = std::chrono::steady_clock;

// A JWT-like token whose payload is {"id":42}.
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6NDJ9.c2lnbmF0dXJl");
constexpr qsizetype kAnswerBytes = 190 * 1024;

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The benchmark answers, repeated to about 190 KB.
QString longAnswer() {
    QString piece;
    for (const char* name :
         {CHAT_BENCH_MORE_ANSWERS "/physics_4k.md", CHAT_BENCH_ANSWERS "/eigen.md",
          CHAT_BENCH_ANSWERS "/kinetics_zh.md", CHAT_BENCH_ANSWERS "/sorting.md"}) {
        QFile f(QString::fromUtf8(name));
        if (f.open(QIODevice::ReadOnly))
            piece += QString::fromUtf8(f.readAll()) + u'\n';
    }
    if (piece.isEmpty())
        return {};
    QString answer;
    while (answer.toUtf8().size() < kAnswerBytes)
        answer += piece;
    return answer;
}

QByteArray entriesPage(const QString& answer) {
    const QJsonObject entry{{"id", 1},
                            {"notebook_id", 7},
                            {"api_name", "deepseek-chat"},
                            {"prompt", "A long answer"},
                            {"answer", answer},
                            {"created_at", "2025-04-21T03:06:00.000Z"}};
    const QJsonObject body{{"results", QJsonArray{entry}},
                           {"pagination", QJsonObject{{"page", 1}, {"totalPages", 1}}}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QuilloraApplication::prepareProcess(); // loads fonts: needs the application object
    const int keys = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const QString answer = longAnswer();
    if (answer.isEmpty()) {
        std::fprintf(stderr, "the benchmark answers cannot be read\n");
        return 1;
    }

    ScriptedServer server;
    server.on("GET", "/api/notebooks/entries/7").reply(200, entriesPage(answer));
    AppFixture fixture(server.baseUrl());
    if (!fixture.start() || !fixture.saveSession(kToken, "me@example.com"))
        return 1;
    fixture.app().navigator().pushPage(QStringLiteral("NotebookEntriesScreen"),
                                       {{QStringLiteral("notebookId"), 7}});
    auto* entries = fixture.currentScreen()->findChild<NotebookEntriesScreenState*>();
    if (!entries || !runUntil([&] { return entries->entryRecords().size() == 1; }, 30000)) {
        std::fprintf(stderr, "the entry did not arrive\n");
        return 1;
    }
    runFor(300);
    entries->showFullScreenDialog(entries->entryRecords().first().get());
    runFor(300);
    if (!fixture.click(QStringLiteral("recordToggleEdit"))) {
        std::fprintf(stderr, "no Edit action\n");
        return 1;
    }
    runFor(300);
    QQuickItem* editor = fixture.find(QStringLiteral("recordAnswerEditor"));
    if (!editor) {
        std::fprintf(stderr, "no editor\n");
        return 1;
    }
    editor->forceActiveFocus();
    QTest::keyClick(fixture.window(), Qt::Key_End, Qt::ControlModifier);
    runFor(300);

    int frames = 0;
    QObject::connect(fixture.window(), &QQuickWindow::frameSwapped, [&] { ++frames; });
    std::vector<double> cpu;
    std::vector<double> wall;
    for (int i = 0; i < keys; ++i) {
        const int framesBefore = frames;
        const double cpuBefore = processCpuMs();
        const Clock::time_point before = Clock::now();
        QTest::keyClick(fixture.window(), Qt::Key(Qt::Key_A + i % 26));
        runUntil([&] { return frames > framesBefore; }, 1000);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        cpu.push_back(processCpuMs() - cpuBefore);
        runFor(20); // a typist's pause: nothing of this keystroke is left for the next
    }
    const double cpuTotal = std::accumulate(cpu.begin(), cpu.end(), 0.0);
    std::printf("record editor, answer %.0f KB, %d keystrokes: CPU %.0f ms in all, "
                "per keystroke median %.1f ms (max %.1f); key to frame median %.1f ms (max "
                "%.1f)\n",
                double(answer.toUtf8().size()) / 1024, keys, cpuTotal, median(cpu),
                *std::max_element(cpu.begin(), cpu.end()), median(wall),
                *std::max_element(wall.begin(), wall.end()));
    return 0;
}
