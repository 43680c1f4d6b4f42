// The session store: the six operations, the order of the writes, the caches, the
// keyring fallback, the real keyring round trip (under scripts/test-session), that a token
// counts only on its own server, the login it gives the backend requests at once, and that the
// token reaches no log line and no file.
#include "log_capture.h"
#include "scripted_server.h"
#include "services/backend_api.h"
#include "services/debug_log.h"
#include "services/secret_store.h"
#include "services/server_address.h"
#include "services/session_store.h"

#include <QDirIterator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// A keyring under the test's control: operations complete on their own (asynchronously)
// or, in manual mode, only when the test says so; it can also fail like a missing keyring.
class ScriptedSecretStore : public SecretStore {
public:
    using SecretStore::SecretStore;

    // While true, run() queues each operation for completeNext() instead of posting it to the
    // event loop, so a test can look at the store between the start of an operation and its end.
    bool manual = false;
    // Read when an operation completes, not when it starts, so changing it while something is
    // pending changes how that operation ends.
    bool failing = false;
    // The keyring's content. It changes when a write or removal completes, so until then it still
    // shows the old state; a failed operation leaves it as it was.
    QHash<QString, QString> stored;
    QStringList operations; // "read token", "write token", "remove token"
    int pendingCount() const { return static_cast<int>(m_pending.size()); }
    // Ends the oldest pending operation inside this call. The entry is taken off the list before
    // it runs, because its callback may start a further operation that appends to the same list.
    // At least one operation must be pending.
    void completeNext() {
        auto next = m_pending.takeFirst();
        next();
    }

protected:
    void backendRead(const QString& key, BackendCallback done) override {
        run(QStringLiteral("read ") + key, [this, key, done] {
            if (failing)
                return done({Outcome::Failed, {}, QStringLiteral("no keyring")});
            // Presence decides, not content: a key stored with an empty string answers Ok with an
            // empty value. emptyStoredTokenCountsAsStored relies on this difference.
            if (!stored.contains(key))
                return done({Outcome::NotFound, {}, {}});
            done({Outcome::Ok, stored.value(key), {}});
        });
    }
    void backendWrite(const QString& key, const QString& value, BackendCallback done) override {
        run(QStringLiteral("write ") + key, [this, key, value, done] {
            if (failing)
                return done({Outcome::Failed, {}, QStringLiteral("no keyring")});
            stored.insert(key, value);
            done({Outcome::Ok, {}, {}});
        });
    }
    void backendRemove(const QString& key, BackendCallback done) override {
        run(QStringLiteral("remove ") + key, [this, key, done] {
            if (failing)
                return done({Outcome::Failed, {}, QStringLiteral("no keyring")});
            stored.remove(key);
            done({Outcome::Ok, {}, {}});
        });
    }

private:
    // Records the operation at its start, then defers the completion in either mode, so no caller
    // gets its answer before the backend call has returned. The timer has this object as its
    // context, so a completion still waiting when the keyring is destroyed is dropped.
    void run(const QString& operation, std::function<void()> complete) {
        operations.append(operation);
        if (manual)
            m_pending.append(std::move(complete));
        else
            QTimer::singleShot(0, this, std::move(complete));
    }
    // Completions waiting in manual mode, oldest first.
    QList<std::function<void()>> m_pending;
};

// Builds a token of three parts joined by dots, with the payload in URL-safe base64 without
// padding: {"id":42} becomes eyJpZCI6NDJ9 in the middle. The signature is not computed from the
// rest. Tests that search logs or files pass one of their own, so that a hit can come from no
// other test's token.
QString makeToken(const QByteArray& payload, const QByteArray& signature = "c2lnbmF0dXJl") {
    return QString::fromLatin1(
        "eyJhbGciOiJIUzI1NiJ9." +
        payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + "." +
        signature);
}

// Turns a callback operation into a plain return value by running the event loop until the
// callback has stored its result. T must be named by the caller, as it cannot be deduced from a
// lambda. A callback that runs inside start() works too, because the condition is checked before
// the first wait.
template <typename T> T await(std::function<void(std::function<void(T)>)> start) {
    std::optional<T> value;
    start([&value](T v) { value = std::move(v); });
    // The limit is 10 seconds. QVERIFY cannot be used here, since it returns without a value.
    // Aborting also means that this function does not return while a callback could still write to
    // the local value.
    if (!QTest::qWaitFor([&] { return value.has_value(); }, 10000))
        qFatal("session store operation did not complete");
    return *value;
}

QString tokenOf(SessionStore& store) {
    return await<QString>([&](auto done) { store.getToken(nullptr, done); });
}
bool hasTokenIn(SessionStore& store) {
    return await<bool>([&](auto done) { store.hasToken(nullptr, done); });
}
UserIdResult userIdOf(SessionStore& store) {
    return await<UserIdResult>([&](auto done) { store.getUserId(nullptr, done); });
}
QString emailOf(SessionStore& store) {
    return await<QString>([&](auto done) { store.loadUserEmail(nullptr, done); });
}
StoreResult save(SessionStore& store, const QString& token, const QString& email) {
    return await<StoreResult>([&](auto done) { store.saveSession(token, email, nullptr, done); });
}
void removeToken(SessionStore& store) {
    // The store's removal callback takes no argument, so it is wrapped to hand await() a value to
    // wait for.
    await<bool>([&](auto done) { store.removeToken(nullptr, [done] { done(true); }); });
}

// Reads the address past the store's cache, through a QSettings object of its own. Such objects
// for the same file share their data within a process, so a value the store has just set is seen
// here even before it is flushed. A missing key gives an empty string.
QString storedEmailOnDisk() {
    const QSettings settings(QSettings::UserScope, QStringLiteral("Quillora"),
                             QStringLiteral("Quillora"));
    return settings.value(QStringLiteral("useremailflutter")).toString();
}

// Every file below `root` whose bytes contain `needle` (in UTF-8 or UTF-16).
QStringList filesContaining(const QString& root, const QString& needle) {
    QStringList hits;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Files above 64 MiB and files that cannot be opened are passed over, so an empty result
        // speaks for the files that were read.
        if (file.size() > 64 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        // The length is given in bytes, two for each UTF-16 code unit, so a needle of 5 letters
        // becomes 10 bytes. It cannot be left out: ASCII text in UTF-16 has a zero in every second
        // byte, which would end a C string early.
        const QByteArray utf16(reinterpret_cast<const char*>(needle.utf16()), needle.size() * 2);
        if (bytes.contains(needle.toUtf8()) || bytes.contains(utf16))
            hits << file.fileName();
    }
    return hits;
}

} // namespace

// Qt Test runs the private slots in their order of declaration, with initTestCase once at the
// start and init before each test and each data row. The settings are therefore empty for every
// test, but init does not touch the real keyring: the tests that use it remove their token as
// their last step with the store.
class SessionStoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir configDir;
    // The process id in the name keeps two test processes running at the same time off each
    // other's keyring entries.
    QString keyringService =
        QStringLiteral("quillora-test-%1").arg(QCoreApplication::applicationPid());

    void requireKeyring() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no D-Bus session: run under scripts/test-session for the keyring");
    }

private slots:
    void initTestCase() {
        QVERIFY(configDir.isValid());
        // Sends the user settings into the temporary directory, away from those of the person
        // running the tests. It affects only QSettings objects created later, so it has to happen
        // before the first store exists.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configDir.path());
    }
    // Clears the e-mail address as well as the "tokenserver" and "server" entries, which would
    // otherwise decide in the next test whether a token counts.
    void init() {
        QSettings(QSettings::UserScope, QStringLiteral("Quillora"), QStringLiteral("Quillora"))
            .clear();
    }

    void nothingStored() {
        ScriptedSecretStore secrets(QStringLiteral("s"));
        SessionStore store(&secrets);
        QCOMPARE(tokenOf(store), QString());
        QCOMPARE(hasTokenIn(store), false);
        // A missing address comes back as this text, not as an empty string.
        QCOMPARE(emailOf(store), QStringLiteral("No email found"));
        const UserIdResult id = userIdOf(store);
        QVERIFY(!id.ok);
        QCOMPARE(id.error, QStringLiteral("No login token is stored"));
        // The token, its presence and the user id were all asked for above, yet the keyring was
        // read a single time: the answer that nothing is stored is cached as well.
        QCOMPARE(secrets.operations, QStringList{"read token"}); // read once, then cached
    }

    void userIdFromTheStoredToken_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("integer 42") << makeToken(R"({"id":42})") << true << QString();
        QTest::newRow("text \"42\"")
            << makeToken(R"({"id":"42"})") << false
            << "The token's claim \"id\" is not an integer (it is a string)";
        QTest::newRow("empty token") << QString() << false << "Invalid token";
        // Without dots this is one part instead of three, so it is refused before a payload is
        // looked at. The next row has its three parts and fails one step later.
        QTest::newRow("not a JWT") << QStringLiteral("opaque-token") << false << "Invalid token";
        QTest::newRow("payload not JSON")
            << QStringLiteral("a.bm90IGpzb24.c") << false << "Invalid payload";
    }
    void userIdFromTheStoredToken() {
        QFETCH(QString, token);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        ScriptedSecretStore secrets(QStringLiteral("s"));
        SessionStore store(&secrets);
        // Saving succeeds for every row, because the form of the token is not checked until the
        // user id is asked for.
        QVERIFY(save(store, token, QStringLiteral("a@b.c")).ok);
        const UserIdResult id = userIdOf(store);
        QCOMPARE(id.ok, ok);
        // A failed result carries the id 0, so callers have to go by ok and not by the number.
        QCOMPARE(id.id, ok ? 42 : 0);
        QCOMPARE(id.error, error);
    }

    // An empty stored token and no token give the same tokenOf(). They differ in hasToken and in
    // the error of the user id: "Invalid token" here, "No login token is stored" in nothingStored.
    void emptyStoredTokenCountsAsStored() {
        ScriptedSecretStore secrets(QStringLiteral("s"));
        secrets.stored.insert(QStringLiteral("token"), QString());
        SessionStore store(&secrets);
        QCOMPARE(hasTokenIn(store), true);
        QCOMPARE(tokenOf(store), QString());
        QCOMPARE(userIdOf(store).error, QStringLiteral("Invalid token"));
    }

    void saveSessionWritesTheTokenBeforeTheEmail() {
        ScriptedSecretStore secrets(QStringLiteral("s"));
        // Holds the token's write open, so that the state between the two writes can be examined.
        secrets.manual = true;
        SessionStore store(&secrets);
        bool done = false;
        store.saveSession(QStringLiteral("a.b.c"), QStringLiteral(" Me@Example.com "), nullptr,
                          [&done](StoreResult r) { done = r.ok; });
        QCOMPARE(secrets.operations, QStringList{"write token"});
        // Gives the event loop one turn, so that an address write or a callback queued too early
        // would show in the checks below.
        QTest::qWait(0);
        // The keyring has not confirmed the token yet: no e-mail address written, not done.
        QCOMPARE(secrets.pendingCount(), 1);
        QCOMPARE(storedEmailOnDisk(), QString());
        QVERIFY(!done);
        // A value written is visible at once.
        QCOMPARE(tokenOf(store), QStringLiteral("a.b.c"));
        secrets.completeNext();
        // The address is written inside completeNext(), as soon as the keyring confirms the token.
        // The caller's callback is waited for separately, since it may need the event loop.
        QCOMPARE(storedEmailOnDisk(), QStringLiteral(" Me@Example.com ")); // exactly as typed
        QVERIFY(QTest::qWaitFor([&] { return done; }));
        QCOMPARE(secrets.stored.value(QStringLiteral("token")), QStringLiteral("a.b.c"));
        QCOMPARE(emailOf(store), QStringLiteral(" Me@Example.com "));
    }

    void removeTokenKeepsTheEmail() {
        ScriptedSecretStore secrets(QStringLiteral("s"));
        SessionStore store(&secrets);
        QVERIFY(save(store, QStringLiteral("t.o.k"), QStringLiteral("a@b.c")).ok);
        removeToken(store);
        QCOMPARE(hasTokenIn(store), false);
        QCOMPARE(tokenOf(store), QString());
        QVERIFY(!secrets.stored.contains(QStringLiteral("token")));
        QCOMPARE(emailOf(store), QStringLiteral("a@b.c"));
        QCOMPARE(storedEmailOnDisk(), QStringLiteral("a@b.c"));
    }

    // A read is under way when the token is removed. The keyring still holds "old" as the read
    // completes, so the store has to prefer its own newer state to that answer. What the waiting
    // getToken callback receives is left open here.
    void writeDuringAReadWins() {
        ScriptedSecretStore secrets(QStringLiteral("s"));
        secrets.manual = true;
        secrets.stored.insert(QStringLiteral("token"), QStringLiteral("old"));
        SessionStore store(&secrets);
        bool readDone = false;
        store.getToken(nullptr, [&readDone](QString) { readDone = true; });
        store.removeToken(nullptr, [] {});
        secrets.completeNext(); // the read answers "old" after the removal started
        secrets.completeNext();
        QVERIFY(QTest::qWaitFor([&] { return readDone; }));
        // The stale read does not bring the removed token back.
        QCOMPARE(hasTokenIn(store), false);
        // The question above was answered from the cache: a further read would be listed here, and
        // in manual mode nobody would complete it.
        QCOMPARE(secrets.operations, (QStringList{"read token", "remove token"}));
    }

    // As the login of the backend requests: read once, then at once (no event-loop round trip),
    // always what getToken and getUserId would give.
    void credentialsAreReadAtOnceOnceLoaded() {
        ScriptedSecretStore secrets(QStringLiteral("s"));
        secrets.manual = true;
        const QString first = makeToken(R"({"id":7})");
        secrets.stored.insert(QStringLiteral("token"), first);
        SessionStore store(&secrets);
        // The requests see the store through this interface, whose token() and userId() return
        // directly instead of through a callback.
        Credentials& login = store;

        int ran = 0;
        bool ranForGone = false;
        // A counter instead of a flag, so that a callback run twice would be noticed: it must be 1
        // after the read and 2 after the later call.
        login.whenReady(nullptr, [&ran] { ++ran; });
        auto gone = std::make_unique<QObject>();
        login.whenReady(gone.get(), [&ranForGone] { ranForGone = true; });
        // The context dies while the read is still pending, so its callback has to be dropped when
        // the read completes.
        gone.reset();
        QCOMPARE(ran, 0); // the keyring is being read
        // Both whenReady calls wait for the same read.
        QCOMPARE(secrets.operations, QStringList{"read token"});
        secrets.completeNext();
        QCOMPARE(ran, 1);
        QVERIFY(!ranForGone);
        QCOMPARE(login.token(), first);
        QCOMPARE(login.userId().id, 7);

        login.whenReady(nullptr, [&ran] { ++ran; });
        QCOMPARE(ran, 2); // inside the call
        store.removeToken(nullptr, [] {});
        // The removal is still pending in the keyring, but the cache has changed already. The same
        // holds for the new token below, whose write is not confirmed when it is first read.
        QCOMPARE(login.token(), QString());
        QCOMPARE(login.userId().error, QStringLiteral("No login token is stored"));
        const QString second = makeToken(R"({"id":8})");
        store.saveSession(second, QStringLiteral("e@x.y"), nullptr, [](StoreResult) {});
        QCOMPARE(login.token(), second);
        QCOMPARE(login.userId().id, 8);
        QCOMPARE(secrets.operations, (QStringList{"read token", "remove token", "write token"}));
        // A loop, because completing one operation can start another. Afterwards the asynchronous
        // answer must agree with the direct one, so late confirmations have not altered the cache.
        while (secrets.pendingCount() > 0)
            secrets.completeNext();
        QCOMPARE(tokenOf(store), login.token());
    }

    void aTokenOfAnotherServerIsNoLoginForTheRequests() {
        ScriptedSecretStore secrets(QStringLiteral("s"));
        const QString saved = makeToken(R"({"id":1})");
        secrets.stored.insert(QStringLiteral("token"), saved);
        // This entry records the server from which the keyring's token was obtained.
        QSettings(QSettings::UserScope, QStringLiteral("Quillora"), QStringLiteral("Quillora"))
            .setValue(QStringLiteral("tokenserver"), QStringLiteral("https://saved.example.org"));
        // The first address is the compiled-in one, the second applies to this run and takes
        // precedence. The run therefore uses a server other than the token's.
        ServerSetting server(QStringLiteral("https://saved.example.org"),
                             QStringLiteral("https://other.example.org"));
        SessionStore store(&secrets);
        store.followServer(&server);
        bool ready = false;
        store.whenReady(nullptr, [&ready] { ready = true; });
        QVERIFY(QTest::qWaitFor([&ready] { return ready; }));
        // The keyring does hold a token, but for this server the store answers as if there were
        // none.
        QCOMPARE(store.token(), QString());
        QCOMPARE(store.userId().error, QStringLiteral("No login token is stored"));
        const QString forThisRun = makeToken(R"({"id":2})");
        store.saveSession(forThisRun, QStringLiteral("e@x.y"), nullptr, [](StoreResult) {});
        QCOMPARE(store.token(), forThisRun);
        QCOMPARE(store.userId().id, 2);
        QCOMPARE(secrets.stored.value(QStringLiteral("token")), saved);
    }

    void anExpiredLoginIsAnnouncedOnce() {
        ScriptedSecretStore secrets(QStringLiteral("s"));
        SessionStore store(&secrets);
        QSignalSpy expired(&store, &SessionStore::loginExpired);
        QObject screen;
        // redBackground is not named, so it keeps its default, which the last check expects to be
        // false.
        store.reportExpiredLogin({.screen = &screen, .requireShownAtEnd = true});
        QCOMPARE(expired.size(), 1);
        const auto expiry = expired.at(0).at(0).value<LoginExpiry>();
        QCOMPARE(expiry.screen.data(), &screen);
        QVERIFY(expiry.requireShownAtEnd && !expiry.redBackground);
    }

    // The context goes away before the event loop has run, so none of the three callbacks may be
    // called. It governs the callback and not the work: the token and the address must still be
    // saved.
    void callbacksAreDroppedWithTheirContext() {
        ScriptedSecretStore secrets(QStringLiteral("s"));
        SessionStore store(&secrets);
        bool called = false;
        auto context = std::make_unique<QObject>();
        store.getToken(context.get(), [&called](QString) { called = true; });
        store.loadUserEmail(context.get(), [&called](QString) { called = true; });
        store.saveSession(QStringLiteral("x"), QStringLiteral("y"), context.get(),
                          [&called](StoreResult) { called = true; });
        context.reset();
        QCOMPARE(tokenOf(store), QStringLiteral("x")); // runs the event loop past them all
        // The address follows the token's confirmation and may come some event-loop turns later,
        // hence the retrying comparison.
        QTRY_COMPARE(storedEmailOnDisk(), QStringLiteral("y"));
        QVERIFY(!called);
    }

    void failingKeyringKeepsTheTokenInMemoryOnly() {
        ScriptedSecretStore secrets(QStringLiteral("s"));
        secrets.failing = true;
        SessionStore store(&secrets);
        // Connected before the first save, since the signal comes with the first failure and is
        // not repeated.
        QSignalSpy unavailable(&store, &SessionStore::keyringUnavailable);
        const QString token = makeToken(R"({"id":5})", "bWVtb3J5LW9ubHk");
        // Saving reports success although the keyring failed, because the token is then held in
        // memory. The signal is what tells the user about it.
        QVERIFY(save(store, token, QStringLiteral("a@b.c")).ok);
        QCOMPARE(unavailable.size(), 1);
        QCOMPARE(unavailable.at(0).at(0).toString(), SecretStore::unavailableMessage());
        QVERIFY(!secrets.usesKeyring());
        QCOMPARE(tokenOf(store), token);
        QCOMPARE(userIdOf(store).id, 5);
        QCOMPARE(emailOf(store), QStringLiteral("a@b.c"));
        // A second store over the same secrets (the cache gone) still finds it in memory.
        SessionStore again(&secrets);
        // The token kept in memory belongs to the secret store, not to the session store's cache,
        // so it lasts as long as the secrets object does.
        QCOMPARE(tokenOf(again), token);
        removeToken(store);
        QCOMPARE(hasTokenIn(store), false);
        QCOMPARE(unavailable.size(), 1); // told once
        QVERIFY(filesContaining(configDir.path(), token).isEmpty());
    }

    // Each block has a store of its own. Its cache ends with the block, so the next block must get
    // the token from the keyring.
    void realKeyringRoundTrip() {
        requireKeyring();
        const QString token = makeToken(R"({"id":77})", "cmVhbC1rZXlyaW5n");
        {
            SessionStore store(keyringService);
            QSignalSpy unavailable(&store, &SessionStore::keyringUnavailable);
            QVERIFY(save(store, token, QStringLiteral("kr@example.com")).ok);
            // The success of the save proves nothing about the keyring, because the fallback to
            // memory succeeds too. The absence of this signal does.
            QVERIFY2(unavailable.isEmpty(), "the keyring of the test session is not reachable");
        }
        {
            SessionStore fresh(keyringService); // like a new run: nothing cached
            QCOMPARE(tokenOf(fresh), token);
            QCOMPARE(userIdOf(fresh).id, 77);
            QCOMPARE(emailOf(fresh), QStringLiteral("kr@example.com"));
            removeToken(fresh);
        }
        {
            SessionStore fresh(keyringService);
            QCOMPARE(hasTokenIn(fresh), false);
            QCOMPARE(emailOf(fresh), QStringLiteral("kr@example.com"));
            QVERIFY(save(fresh, QString(), QStringLiteral("kr@example.com")).ok);
        }
        {
            SessionStore fresh(keyringService);
            QCOMPARE(hasTokenIn(fresh), true); // the empty string is a stored token
            QCOMPARE(userIdOf(fresh).error, QStringLiteral("Invalid token"));
            removeToken(fresh);
            QVERIFY(fresh.secretStore()->usesKeyring());
        }
    }

    // Runs one after another over the real keyring: a token obtained from the saved server is
    // never handed out while another server is in use, a login for one run (--server) leaves
    // the saved server's session as it was, and a token stored before servers were recorded
    // belongs to the compiled-in address.
    void tokenCountsOnlyOnItsServer() {
        requireKeyring();
        const QString saved = QStringLiteral("https://saved.example.org");
        const QString other = QStringLiteral("https://other.example.org");
        const QString savedToken = makeToken(R"({"id":1})", "c2F2ZWQtc2VydmVy");
        const QString otherToken = makeToken(R"({"id":2})", "b3RoZXItc2VydmVy");
        // One start of the program. The store keeps following the server setting it was given, so
        // server is declared first: members are destroyed in reverse order, and the setting
        // outlives the store.
        struct Run {
            ServerSetting server;
            SessionStore store;
            Run(const QString& compiledIn, const QString& forThisRun, const QString& keyring)
                : server(compiledIn, forThisRun)
                , store(keyring) {
                store.followServer(&server);
            }
        };
        {
            Run run(saved, {}, keyringService);
            QVERIFY(save(run.store, savedToken, QStringLiteral("me@saved.org")).ok);
        }
        {
            Run run(saved, other, keyringService);
            QCOMPARE(hasTokenIn(run.store), false);
            QCOMPARE(tokenOf(run.store), QString());
            QCOMPARE(userIdOf(run.store).error, QStringLiteral("No login token is stored"));
            // A login for one run works fully within that run, address included. Its removal below
            // must drop this login and leave the saved one alone.
            QVERIFY(save(run.store, otherToken, QStringLiteral("me@other.org")).ok);
            QCOMPARE(tokenOf(run.store), otherToken);
            QCOMPARE(userIdOf(run.store).id, 2);
            QCOMPARE(emailOf(run.store), QStringLiteral("me@other.org"));
            removeToken(run.store);
            QCOMPARE(hasTokenIn(run.store), false);
        }
        {
            Run run(saved, {}, keyringService); // the saved server's session is untouched
            QCOMPARE(tokenOf(run.store), savedToken);
            QCOMPARE(emailOf(run.store), QStringLiteral("me@saved.org"));
        }
        {
            // No address is given for this run; the compiled-in address itself differs from the
            // one recorded with the token.
            Run run(other, {}, keyringService); // another default address: not its token
            QCOMPARE(hasTokenIn(run.store), false);
        }
        {
            Run run(saved, {}, keyringService);
            removeToken(run.store);
            // Searches for the third part alone: for a.b.c, section(u'.', 2) is c. A file holding
            // just that piece of the token would be found too.
            QVERIFY(filesContaining(configDir.path(), otherToken.section(u'.', 2)).isEmpty());
        }

        // A token stored without its server counts for the compiled-in address only.
        {
            SessionStore unbound(keyringService);
            QVERIFY(save(unbound, savedToken, QStringLiteral("me@saved.org")).ok);
        }
        // Erases the record of the server, leaving the keyring as it was before servers were
        // recorded: a token and nothing about its origin.
        QSettings(QSettings::UserScope, QStringLiteral("Quillora"), QStringLiteral("Quillora"))
            .remove(QStringLiteral("tokenserver"));
        {
            QSettings(QSettings::UserScope, QStringLiteral("Quillora"), QStringLiteral("Quillora"))
                .setValue(QStringLiteral("server"), other);
            Run run(saved, {}, keyringService); // saved address: other; compiled in: saved
            QCOMPARE(hasTokenIn(run.store), false);
        }
        {
            // Without a saved address the compiled-in one is in use again, and the token without a
            // record counts once more.
            QSettings(QSettings::UserScope, QStringLiteral("Quillora"), QStringLiteral("Quillora"))
                .remove(QStringLiteral("server"));
            Run run(saved, {}, keyringService);
            QCOMPARE(tokenOf(run.store), savedToken);
            removeToken(run.store);
        }
    }

    // While a token is being written, the keyring's token belongs to no server: a run ended
    // between the two writes leaves no token that counts for the wrong server.
    void tokenBelongsToNoServerWhileItIsWritten() {
        ScriptedSecretStore secrets(QStringLiteral("s"));
        secrets.manual = true;
        ServerSetting server(QStringLiteral("https://a.example.org"), {});
        SessionStore store(&secrets);
        store.followServer(&server);
        store.saveSession(QStringLiteral("a.b.c"), QStringLiteral("e@x.y"), nullptr,
                          [](StoreResult) {});
        const QSettings settings(QSettings::UserScope, QStringLiteral("Quillora"),
                                 QStringLiteral("Quillora"));
        // The entry must exist and be empty. If it were missing, the token would count for the
        // compiled-in address, as the test before this one shows, so removing the entry would not
        // be enough.
        QCOMPARE(settings.value(QStringLiteral("tokenserver")), QVariant(QString()));
        QCOMPARE(tokenOf(store), QStringLiteral("a.b.c")); // visible in this run at once
        secrets.completeNext();
        // The server is recorded once the keyring has confirmed the token. The settings object
        // from above sees the new value, since it shares its data with the store's.
        QCOMPARE(settings.value(QStringLiteral("tokenserver")).toString(),
                 QStringLiteral("https://a.example.org"));
    }

    void tokenAppearsInNoLogLineAndNoFile() {
        requireKeyring();
        const QString token = makeToken(R"({"id":9})", "dG9rZW4tbmV2ZXItbG9nZ2Vk");
        ScriptedServer server;
        server.on("POST", "/api/auth/login").reply(200, "{\"token\":\"" + token.toUtf8() + "\"}");
        // The request is refused on purpose, so that the lines logged for a failure are searched
        // as well as those for a success.
        server.on("GET", "/api/notebooks/9").reply(401, R"({"error":"expired"})");

        // Created before the store and the requests, so that their first lines are captured too.
        LogCapture log;
        SessionStore store(keyringService);
        HttpClient http;
        BackendApi api(&http, server.baseUrl(), &store);
        // A login as the login screen does it, then a request with the token.
        const Result<LoginAnswer> login =
            await<Result<LoginAnswer>>([&](auto done) { api.login("u@x.y", "pw", done); });
        QVERIFY(login.ok());
        debugLine(QStringLiteral("--@--login ok=")); // as the login screen writes it
        QVERIFY(save(store, *login.value().token, QStringLiteral("u@x.y")).ok);
        const UserIdResult id = userIdOf(store);
        QCOMPARE(id.id, 9);
        const Result<QJsonArray> list =
            await<Result<QJsonArray>>([&](auto done) { api.listNotebooks(done); });
        QVERIFY(list.error().isStatus(401));
        // Request 0 was the login, request 1 the list. The header shows that the token really was
        // sent, so its absence from the log means something.
        QCOMPARE(server.requests().at(1).header("x-auth-token"), token.toUtf8());

        // Guards the loop below, which would pass with no lines at all if the capture did not
        // work.
        QVERIFY(log.contains(QStringLiteral("quillora: --@--login ok="))); // the log is captured
        // Looked for separately from the whole token, so that a shortened or split token in a line
        // is noticed as well.
        const QString signature = token.section(u'.', 2);
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(token) && !line.contains(signature), qPrintable(line));
        QCOMPARE(storedEmailOnDisk(), QStringLiteral("u@x.y"));
        QCOMPARE(filesContaining(configDir.path(), signature), QStringList());
        // The keyring daemon's own files hold it encrypted, never in the clear.
        const QString keyringHome = qEnvironmentVariable("HOME_FOR_KEYRING");
        // Without this variable the keyring's own files are not searched, and the test rests on
        // the log and the settings directory.
        if (!keyringHome.isEmpty())
            QCOMPARE(filesContaining(keyringHome, signature), QStringList());
        removeToken(store);
    }
};

// Runs the tests under a QCoreApplication, without a GUI. Its event loop is what await() and the
// keyring's zero-length timers depend on.
QTEST_GUILESS_MAIN(SessionStoreTest)
#include "tst_session_store.moc"
