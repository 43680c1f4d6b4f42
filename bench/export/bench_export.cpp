// Export of a notebook of 1,000 realistic entries (about 4 KB each: formulas, tables, code,
// English and Chinese) from the real server: the fetch page by page, the Markdown file after
// it, and the PDF written in slices on this (GUI) thread, with the longest time the event loop
// was kept waiting, the page count and the file size. One run, figures on stdout.
//
//   bench-export [ENTRIES]
#include "export/entry_fetcher.h"
#include "export/export_job.h"
#include "export/markdown_export.h"
#include "process_memory.h"
#include "server_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {

QStringList realisticAnswers(int count) {
    QStringList sources;
    for (const char* dir : {EXPORT_BENCH_ANSWERS_A, EXPORT_BENCH_ANSWERS_B}) {
        QDirIterator it(QString::fromUtf8(dir), {"*.md"}, QDir::Files);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                sources << QString::fromUtf8(f.readAll());
        }
    }
    sources.sort();
    const QString table =
        QStringLiteral("\n\n| Method | Order | 成本 |\n|---|:---:|---:|\n| Euler | 1 | 低 |\n"
                       "| Runge–Kutta | 4 | 中 |\n| Adams | 4 | 低 |\n");
    QStringList out;
    for (int i = 0; i < count; ++i) {
        QString answer;
        for (int k = 0; answer.toUtf8().size() < 3800; ++k)
            answer += sources[(i + k) % sources.size()] + (k == 0 ? table : QString()) + "\n\n";
        out << answer;
    }
    return out;
}

// CPU time of this process (all threads) in ms: on a shared machine the wall time also counts
// the other processes' turns.
double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// CPU time of this thread in ms: what one turn of the event loop cost, whoever else ran.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void waitUntil(const bool& done) {
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int entries = argc > 1 ? QString::fromUtf8(argv[1]).toInt() : 1000;

    QTemporaryDir data;
    qtest::TestServer server(qtest::testConfig(data.path()));
    if (!server.ok()) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.error()));
        return 1;
    }
    const qtest::Account account = qtest::registerAndLogin(server.port(), "bench@example.com");
    const qint64 notebook = qtest::Client(server.port())
                                .post("/api/notebooks/create",
                                      {{"user_id", account.id}, {"name", "Bench"}}, account.token)
                                .object()
                                .value("id")
                                .toInteger();
    const QStringList answers = realisticAnswers(entries);
    qint64 answerBytes = 0;
    {
        for (int i = 0; i < entries; ++i) {
            answerBytes += answers[i].toUtf8().size();
            qtest::Client(server.port())
                .post("/api/notebooks/entry/add",
                      {{"notebook_id", notebook},
                       {"api_name", i % 2 ? "deepseek-chat" : "qwen-plus"},
                       {"prompt", QStringLiteral("Question %1: explain it with formulas").arg(i)},
                       {"answer", answers[i]},
                       {"timestampmillisasid", qint64(1745204760000) + i}},
                      account.token);
        }
    }
    std::printf("entries: %d, answers %.1f KB on average\n", entries,
                double(answerBytes) / entries / 1024);

    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    HttpClient http;
    TokenCredentials login(QString::fromUtf8(account.token));
    BackendApi api(&http, base, &login);

    // Fetch.
    QElapsedTimer clock;
    clock.start();
    double cpu = cpuMs();
    QList<QJsonObject> records;
    bool done = false;
    EntryFetcher fetcher(&api, notebook);
    QObject::connect(&fetcher, &EntryFetcher::finished, [&](const QList<QJsonObject>& r) {
        records = r;
        done = true;
    });
    QObject::connect(&fetcher, &EntryFetcher::failed, [&](const RequestError& e) {
        std::fprintf(stderr, "fetch failed: %s\n", qPrintable(e.text()));
        std::exit(1);
    });
    fetcher.start();
    waitUntil(done);
    std::printf("fetch (pages of %d, the server in this process): %lld ms (CPU %.0f ms)\n",
                EntryFetcher::kPageSize, static_cast<long long>(clock.elapsed()), cpuMs() - cpu);

    QTemporaryDir out;
    // Markdown after the fetch: building the document, writing it, moving it into place.
    for (const ExportFormat format : {ExportFormat::Markdown, ExportFormat::Pdf}) {
        const bool pdf = format == ExportFormat::Pdf;
        ExportJob::Options options;
        options.format = format;
        options.path = out.filePath(pdf ? "bench.pdf" : "bench.md");
        options.title = QStringLiteral("Bench");
        ExportJob job(&api, options);
        // How long the event loop waits at most: a timer that should fire every 5 ms.
        QElapsedTimer sinceTick;
        qint64 longestWait = 0;
        QTimer ticker;
        ticker.setInterval(5);
        double lastTickCpu = 0;
        double longestCpu = 0;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestWait = std::max(longestWait, sinceTick.restart());
            const double now = threadCpuMs();
            longestCpu = std::max(longestCpu, now - lastTickCpu);
            lastTickCpu = now;
        });
        done = false;
        QObject::connect(&job, &ExportJob::finished, [&](ExportJob::Outcome o) {
            if (o != ExportJob::Outcome::Written) {
                std::fprintf(stderr, "export failed: %s\n", qPrintable(job.writeError()));
                std::exit(1);
            }
            done = true;
        });
        const double rssBefore = rss().first;
        clock.restart();
        cpu = cpuMs();
        sinceTick.start();
        lastTickCpu = threadCpuMs();
        ticker.start();
        job.exportRecords(records);
        waitUntil(done);
        const qint64 ms = clock.elapsed();
        const double cpuUsed = cpuMs() - cpu;
        ticker.stop();
        const qint64 size = QFileInfo(options.path).size();
        if (pdf)
            std::printf("pdf: %lld ms (CPU %.0f ms), %d pages, %.1f MB, longest wait of the event "
                        "loop %lld ms (this thread's CPU in that wait %.0f ms), resident set "
                        "%.0f MB (peak %.0f MB, %.0f MB before)\n",
                        static_cast<long long>(ms), cpuUsed, job.pageCount(), double(size) / 1e6,
                        static_cast<long long>(longestWait), longestCpu, rss().first, rss().second,
                        rssBefore);
        else
            std::printf("markdown: %lld ms (CPU %.0f ms), %.1f MB\n", static_cast<long long>(ms),
                        cpuUsed, double(size) / 1e6);
    }
    return 0;
}
