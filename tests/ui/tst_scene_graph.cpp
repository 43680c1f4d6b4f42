// The scene graph's choice at start-up: the OpenGL probe's verdict remembered per display,
// driver and Qt version, so that a later start need not wait for it, and what happens when
// the probe fails or the remembered file is damaged. A stand-in probe (a shell script that
// counts its runs) answers as a display would.
#include "platform/gl_verdict_store.h"
#include "platform/scene_graph.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A probe that prints `output`, counts its runs in a file beside it and ends with `exit`
// (a shell command: "exit 0", "kill -SEGV $$", "exec sleep 30").
QString writeProbe(const QTemporaryDir& dir, const QString& output, const QString& exit) {
    const QString path = dir.filePath(QStringLiteral("probe.sh"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("#!/bin/sh\necho run >> '%1'\nprintf '%s\\n' '%2'\n%3\n")
                .arg(dir.filePath(QStringLiteral("runs")), output, exit)
                .toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

int runs(const QTemporaryDir& dir) {
    QFile f(dir.filePath(QStringLiteral("runs")));
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}
} // namespace

class SceneGraphTest : public QObject {
    Q_OBJECT

private slots:
    void verdictIsRememberedForTheNextStart_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("exit");
        QTest::addColumn<bool>("noOpenGl");
        QTest::addColumn<QString>("renderer");
        QTest::newRow("CPU rasteriser") << "llvmpipe (LLVM 15.0.6, 256 bits)"
                                        << "exit 0" << false << "llvmpipe (LLVM 15.0.6, 256 bits)";
        QTest::newRow("GPU") << "NVIDIA GeForce RTX 3060/PCIe/SSE2"
                             << "exit 0" << false << "NVIDIA GeForce RTX 3060/PCIe/SSE2";
        QTest::newRow("no OpenGL") << ""
                                   << "exit 1" << true << "";
    }
    void verdictIsRememberedForTheNextStart() {
        QFETCH(QString, output);
        QFETCH(QString, exit);
        QFETCH(bool, noOpenGl);
        QFETCH(QString, renderer);
        QTemporaryDir dir;
        const QString probe = writeProbe(dir, output, exit);
        const GlVerdictStore store(dir.filePath(QStringLiteral("cache/opengl-probe.json")));
        const GlVerdict expected{noOpenGl, renderer};
        {
            GlProbeRun first(probe, store);
            QVERIFY2(!first.start(), "nothing is remembered yet: the probe runs");
            QCOMPARE(first.finish(), expected);
        }
        QCOMPARE(runs(dir), 1);
        GlProbeRun second(probe, store);
        QVERIFY2(second.start(), "the verdict is remembered");
        QCOMPARE(second.finish(), expected);
        QCOMPARE(runs(dir), 1);
    }

    // A probe that crashes or hangs gives no verdict, and none is remembered: the next
    // start asks again.
    void failedProbeIsAskedAgain_data() {
        QTest::addColumn<QString>("exit");
        QTest::newRow("crash") << "kill -SEGV $$";
        QTest::newRow("hang") << "exec sleep 30";
    }
    void failedProbeIsAskedAgain() {
        QFETCH(QString, exit);
        QTemporaryDir dir;
        const QString probe = writeProbe(dir, QStringLiteral("llvmpipe"), exit);
        const GlVerdictStore store(dir.filePath(QStringLiteral("opengl-probe.json")));
        for (int start = 1; start <= 2; ++start) {
            GlProbeRun run(probe, store);
            QVERIFY(!run.start());
            QCOMPARE(run.finish(500), std::nullopt);
        }
        QCOMPARE(runs(dir), 2);
    }

    // A damaged or foreign file is no verdict; the probe's answer replaces it.
    void damagedFileIsReplaced_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("\x01\xFFnot json at all");
        QTest::newRow("other JSON") << QByteArray("{\"verdicts\": [1, \"x\", {\"key\": 5}]}");
        QTest::newRow("oversized") << QByteArray(100 * 1024, ' ');
    }
    void damagedFileIsReplaced() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("opengl-probe.json"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        const QString probe = writeProbe(dir, QStringLiteral("llvmpipe"), QStringLiteral("exit 0"));
        {
            GlProbeRun run(probe, GlVerdictStore(file));
            QVERIFY(!run.start());
            QCOMPARE(run.finish(), (GlVerdict{false, QStringLiteral("llvmpipe")}));
        }
        GlProbeRun again(probe, GlVerdictStore(file));
        QVERIFY(again.start());
    }

    // Whatever changes which OpenGL a new process would get changes the key: here a
    // variable that makes Mesa draw on the CPU.
    void driverSettingChangesTheKey() {
        QTemporaryDir dir;
        const QString probe = writeProbe(dir, QStringLiteral("x"), QStringLiteral("exit 0"));
        const QByteArray key = GlVerdictStore::currentKey(probe);
        QCOMPARE(GlVerdictStore::currentKey(probe), key);
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        const QByteArray software = GlVerdictStore::currentKey(probe);
        qunsetenv("LIBGL_ALWAYS_SOFTWARE");
        QVERIFY(software != key);
    }

    // The file keeps the newest few verdicts (displays come and go).
    void fileKeepsTheNewestVerdicts() {
        QTemporaryDir dir;
        const GlVerdictStore store(dir.filePath(QStringLiteral("opengl-probe.json")));
        for (int i = 0; i < 12; ++i)
            store.remember(QByteArray::number(i), {false, QString::number(i)});
        for (int i = 0; i < 12; ++i) {
            const std::optional<GlVerdict> found = store.find(QByteArray::number(i));
            QCOMPARE(found.has_value(), i >= 4);
            if (found)
                QCOMPARE(found->renderer, QString::number(i));
        }
        store.remember("11", {true, {}}); // a newer verdict for the same key replaces it
        QCOMPARE(store.find("11"), (GlVerdict{true, {}}));
        QCOMPARE(store.find("4"), (GlVerdict{false, QStringLiteral("4")}));
    }
};

QTEST_MAIN(SceneGraphTest)
#include "tst_scene_graph.moc"
