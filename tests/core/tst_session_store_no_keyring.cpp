// The session store when no keyring service can be reached (this test runs with a
// D-Bus session address that points nowhere): the user is told once, the token is kept
// in memory for the run, and nothing of it is written to disk.
#include "log_capture.h"
#include "services/secret_store.h"
#include "services/session_store.h"

#include <QDirIterator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
template <typename T> T await(std::function<void(std::function<void(T)>)> start) {
    std::optional<T> value;
    start([&value](T v) { value = std::move(v); });
    if (!QTest::qWaitFor([&] { return value.has_value(); }, 30000))
        qFatal("session store operation did not complete");
    return *value;
}
} // namespace

class NoKeyringTest : public QObject {
    Q_OBJECT

    QTemporaryDir configDir;

private slots:
    void initTestCase() {
        QVERIFY(configDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configDir.path());
    }

    void tokenStaysInMemoryForThisRun() {
        const QString token =
            QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6MTJ9.bm8ta2V5cmluZy1zaWc");
        LogCapture log;
        SessionStore store(QStringLiteral("quillora-test-no-keyring"));
        QSignalSpy unavailable(&store, &SessionStore::keyringUnavailable);

        QCOMPARE(await<bool>([&](auto done) { store.hasToken(nullptr, done); }), false);
        QCOMPARE(unavailable.size(), 1);
        QCOMPARE(unavailable.at(0).at(0).toString(), SecretStore::unavailableMessage());

        QVERIFY(await<StoreResult>([&](auto done) {
                    store.saveSession(token, QStringLiteral("n@k.r"), nullptr, done);
                }).ok);
        QCOMPARE(await<QString>([&](auto done) { store.getToken(nullptr, done); }), token);
        QCOMPARE(await<UserIdResult>([&](auto done) { store.getUserId(nullptr, done); }).id, 12);
        QCOMPARE(await<QString>([&](auto done) { store.loadUserEmail(nullptr, done); }),
                 QStringLiteral("n@k.r"));
        QVERIFY(!store.secretStore()->usesKeyring());

        await<bool>([&](auto done) { store.removeToken(nullptr, [done] { done(true); }); });
        QCOMPARE(await<bool>([&](auto done) { store.hasToken(nullptr, done); }), false);
        QCOMPARE(unavailable.size(), 1); // told once only

        // Nothing of the token in any file, nor in any log line.
        QDirIterator it(configDir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains("bm8ta2V5cmluZy1zaWc"), qPrintable(file.fileName()));
            ++files;
        }
        QCOMPARE(files, 1); // the settings file with the e-mail address
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("bm8ta2V5cmluZy1zaWc")), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(NoKeyringTest)
#include "tst_session_store_no_keyring.moc"
