// libFuzzer harness over the server's configuration: an INI file and a command
// line (with QUILLORA_* variables) into loadConfig(). Input: the INI text, a
// line "--", then one argument per line; a line "QUILLORA_NAME=value" is an
// environment variable instead.
// It asserts that every refusal carries a message; that every accepted setting
// lies within the range its option states, an integer given on the command line
// being taken as written; and that the providers and the model catalogue hold
// together: the four built-in vendors first, every provider with an http(s)
// URL and its limits in range, every model with a valid unique id, a provider
// that exists, and an upstream name and label of 1 to 200 printable characters,
// the built-in models first and in their order.
#include "config.h"
#include "config_catalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace quillora::server;

namespace {

// One row per option: its name without dashes, the two bounds, both allowed, and a getter that
// widens the field to qint64 so that one loop in checkAccepted() can test fields of different
// types.
struct IntegerSetting {
    const char* name;
    qint64 min;
    qint64 max;
    std::function<qint64(const Config&)> get;
};

// The integer settings with the ranges their help and refusals state.
const QList<IntegerSetting>& integerSettings() {
    // Built on the first call and kept for the life of the process, so later inputs reuse the rows
    // and the returned reference stays valid.
    static const QList<IntegerSetting> table = {
        {"port", 0, 65535, [](const Config& c) { return qint64(c.port); }},
        {"token-days", 1, 3650, [](const Config& c) { return qint64(c.tokenDays); }},
        {"threads", 0, 256, [](const Config& c) { return qint64(c.threads); }},
        {"max-body-bytes", 1024, qint64(1) << 30, [](const Config& c) { return c.maxBodyBytes; }},
        {"login-max-failures-per-pair", 0, 1'000'000,
         [](const Config& c) { return qint64(c.loginMaxFailuresPerPair); }},
        {"login-max-failures-per-address", 0, 1'000'000,
         [](const Config& c) { return qint64(c.loginMaxFailuresPerAddress); }},
        {"login-max-failures-per-email", 0, 1'000'000,
         [](const Config& c) { return qint64(c.loginMaxFailuresPerEmail); }},
        {"login-slow-delay-ms", 0, 60'000,
         [](const Config& c) { return qint64(c.loginSlowDelayMs); }},
        {"login-window-seconds", 1, 86'400 * 30,
         [](const Config& c) { return qint64(c.loginWindowSeconds); }},
        {"registrations-per-address", 0, 1'000'000,
         [](const Config& c) { return qint64(c.registrationsPerAddress); }},
        {"registration-window-seconds", 1, 86'400 * 30,
         [](const Config& c) { return qint64(c.registrationWindowSeconds); }},
        {"password-threads", 0, 256, [](const Config& c) { return qint64(c.passwordThreads); }},
        {"password-queue", 0, 100'000, [](const Config& c) { return qint64(c.passwordQueue); }},
        {"max-connections", 0, 10'000'000,
         [](const Config& c) { return qint64(c.maxConnections); }},
        {"bodies-in-memory-mib", 1, 1024 * 1024,
         [](const Config& c) { return qint64(c.bodiesInMemoryMiB); }},
        {"database-retry-ms", 1, 60'000, [](const Config& c) { return qint64(c.databaseRetryMs); }},
        {"vendor-timeout-ms", 1, 3'600'000,
         [](const Config& c) { return qint64(c.vendorTimeoutMs); }},
        {"offline-stream-delay-ms", 0, 60'000,
         [](const Config& c) { return qint64(c.offlineStreamDelayMs); }},
        {"stream-keep-alive-ms", 1, 3'600'000,
         [](const Config& c) { return qint64(c.streamKeepAliveMs); }},
        {"shutdown-grace-ms", 0, 3'600'000,
         [](const Config& c) { return qint64(c.shutdownGraceMs); }},
        {"idle-timeout-ms", 1, 3'600'000, [](const Config& c) { return qint64(c.idleTimeoutMs); }},
        {"request-timeout-ms", 1, 3'600'000,
         [](const Config& c) { return qint64(c.requestTimeoutMs); }},
        {"password-ops-limit", 1, 100, [](const Config& c) { return qint64(c.passwordOpsLimit); }},
        {"password-mem-kib", 8, 4 * 1024 * 1024, [](const Config& c) { return c.passwordMemKiB; }},
        {"search-cache-mib", 0, 1024 * 1024,
         [](const Config& c) { return qint64(c.searchCacheMiB); }},
    };
    return table;
}

// The current input, held here so that fail() can print it from wherever a check breaks; the entry
// point sets it before anything can fail.
QByteArray shown;

// Aborts so that libFuzzer records the input as a crash. It does not return, which lets later
// checks rely on the earlier ones having held.
void fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "%s: %s\n-- input --\n%s\n", what, qPrintable(detail), shown.constData());
    std::abort();
}

// The length is counted in UTF-16 units. Empty text needs its own test, because all_of is true for
// an empty range.
bool printable(const QString& text) {
    return !text.isEmpty() && text.size() <= 200 &&
           std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.isPrint(); });
}

bool httpUrl(const QString& text) {
    const QUrl url(text);
    return url.isValid() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// The value the command line gives an option last ("--name value" or "--name=value"); an
// option written without "=" takes the next argument, whatever it looks like.
std::optional<QString> commandLineValue(const QStringList& arguments, const QString& name) {
    // Stays unset when the option is not given, which differs from an empty value as in "--port=".
    // Each later occurrence overwrites it, so the last one wins.
    std::optional<QString> out;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--"))
            break;
        if (!a.startsWith(QLatin1Char('-')))
            continue;
        // One dash or two are read alike: "-port=80" and "--port=80" both leave "port=80".
        const QString option = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        // Only the first "=" separates, so a value may itself contain one.
        const qsizetype eq = option.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            if (option.left(eq) == name)
                out = option.mid(eq + 1);
            continue;
        }
        // Help and version take no value, so the argument after them must be read as an argument
        // of its own. An option at the very end has nothing to take and gives no value.
        if (option == QLatin1String("h") || option == QLatin1String("help") ||
            option == QLatin1String("version") || i + 1 >= arguments.size())
            continue;
        if (option == name)
            out = arguments[i + 1];
        // Steps over the value just consumed, even when the option is not the one sought. With
        // "--threads", "--port", "5" the text "--port" is the value of threads, so a search for
        // port finds nothing; without this step it would wrongly report 5.
        ++i;
    }
    return out;
}

void checkAccepted(const Config& c, const QStringList& arguments) {
    for (const IntegerSetting& s : integerSettings()) {
        const qint64 v = s.get(c);
        // Holds whatever source the value came from, so it is tested before the command line is
        // looked at.
        if (v < s.min || v > s.max)
            fail("a setting outside its range", QString::fromLatin1(s.name));
        if (const auto given = commandLineValue(arguments, QString::fromLatin1(s.name))) {
            bool ok = false;
            // Text that is not a decimal integer, or does not fit qint64, leaves ok false and is
            // not compared. For "--port=70000" n is 70000 while v has already passed the limit of
            // 65535, so accepting a clamped value fails here: it has to be refused instead.
            const qint64 n = given->trimmed().toLongLong(&ok);
            if (ok && n != v)
                fail("a setting other than the command line gave", QString::fromLatin1(s.name));
        }
    }
    if (!c.database.startsWith(QLatin1String("sqlite:")) &&
        !c.database.startsWith(QLatin1String("postgresql://")) &&
        !c.database.startsWith(QLatin1String("postgres://")))
        fail("a database of another kind", c.database);
    // The bare prefix passes the test above, so it needs a check of its own.
    if (c.database == QLatin1String("sqlite:"))
        fail("an SQLite database without a path");
    if (!QDir::isAbsolutePath(c.dataDir) || c.jwtSecretFile.isEmpty())
        fail("a data folder that is not absolute, or no secret file", c.dataDir);

    // mid() stops at the end of the list, so a provider order shorter than the built-in names
    // compares unequal and fails.
    const QStringList builtin = vendorNames();
    if (c.providerOrder.mid(0, builtin.size()) != builtin)
        fail("the built-in vendors are not the first providers");
    // A set drops duplicates, so equal sizes mean that no name repeats. Together with the lookup
    // of each name below, the equal counts leave no provider settings outside the order.
    if (QSet<QString>(c.providerOrder.begin(), c.providerOrder.end()).size() !=
            c.providerOrder.size() ||
        c.providerOrder.size() != c.vendors.size())
        fail("the provider order is not the providers");
    static const QRegularExpression providerName(QStringLiteral("^[a-z0-9][a-z0-9_-]{0,39}$"));
    for (const QString& name : c.providerOrder) {
        // Must come before the lookup by name, which relies on the entry being there.
        if (!c.vendors.contains(name))
            fail("a provider in the order without settings", name);
        const VendorSettings& v = c.vendors[name];
        if (v.name != name || !providerName.match(name).hasMatch())
            fail("a provider with another or a malformed name", name);
        if (!httpUrl(v.baseUrl))
            fail("a provider without an http(s) URL", name + QLatin1Char(' ') + v.baseUrl);
        // At least one concurrent request is required, whereas zero per minute is within range.
        if (v.maxConcurrent < 1 || v.maxConcurrent > 10'000 || v.maxPerMinute < 0 ||
            v.maxPerMinute > 1'000'000)
            fail("a provider's limits out of range", name);
        if (v.apiKey != v.apiKey.trimmed())
            fail("a key with white space around it", name);
    }

    const QList<ModelSettings> builtinModels = builtinModelSettings();
    // The loop compares built-in ids only at positions that exist, so without this check a list
    // cut short would go unnoticed.
    if (c.models.size() < builtinModels.size())
        fail("a built-in model is missing");
    static const QRegularExpression modelId(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._:@+-]{0,199}$"));
    QSet<QString> ids;
    for (qsizetype i = 0; i < c.models.size(); ++i) {
        const ModelSettings& m = c.models[i];
        if (i < builtinModels.size() && m.id != builtinModels[i].id)
            fail("the built-in models are not first and in order", m.id);
        // The id is looked up before it is inserted; the other way round every model would count
        // as repeated.
        if (!modelId.match(m.id).hasMatch() || ids.contains(m.id))
            fail("a malformed or repeated model id", m.id);
        ids.insert(m.id);
        if (!c.vendors.contains(m.provider))
            fail("a model of a provider that does not exist", m.id + QLatin1Char(' ') + m.provider);
        if (!printable(m.upstream) || !printable(m.label))
            fail("a model's upstream name or label is not 1 to 200 printable characters", m.id);
        if (m.context < 1 || m.context > 100'000'000)
            fail("a model's context out of range", m.id);
        // Compares addresses: findModel() has to return this very element of c.models, not a copy.
        // For that m must stay a reference.
        if (c.findModel(m.id) != &m || c.upstreamModel(m.id) != m.upstream)
            fail("a model not found by its id", m.id);
    }
}

} // namespace

// libFuzzer calls this many times in one process. The application object and the temporary folder
// are made once, while the INI file, arguments, environment and Config are made afresh for each
// input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // must outlive this call.
    static int argc = 1;
    static char name[] = "fuzz-server-config";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    static QTemporaryDir dir;
    (void)app;
    shown = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));

    // Only the first separator counts. "port=1\n--\n--threads=2" gives cut 6, the INI text
    // "port=1" and the argument "--threads=2". Without a separator the whole input is INI text and
    // adds no arguments or variables.
    const qsizetype cut = shown.indexOf("\n--\n");
    const QByteArray ini = cut < 0 ? shown : shown.left(cut);
    const QString path = dir.filePath(QStringLiteral("server.ini"));
    {
        // The inner block closes the file, and so flushes it, before loadConfig() is given its
        // path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("cannot write the INI file", path);
        f.write(ini);
    }
    // The first entry stands for the program name, which commandLineValue() skips. The input's own
    // arguments are appended after these fixed ones.
    QStringList arguments{QStringLiteral("quillora-server"), QStringLiteral("--config"), path,
                          QStringLiteral("--data-dir"), dir.path()};
    // Starts empty instead of copying the process environment, so that a result depends on the
    // input and not on the machine.
    QProcessEnvironment env;
    if (cut >= 0) {
        // The 4 is the length of the separator. An empty line, such as the one after a final line
        // end, becomes an empty argument.
        for (const QByteArray& line : shown.mid(cut + 4).split('\n')) {
            const QString text = QString::fromUtf8(line);
            // The name ends at the first "=", so "QUILLORA_A=b=c" sets the value "b=c". A line
            // with the prefix but no "=" stays an argument.
            const qsizetype eq = text.indexOf(QLatin1Char('='));
            if (text.startsWith(QLatin1String("QUILLORA_")) && eq > 0)
                env.insert(text.left(eq), text.mid(eq + 1));
            else
                arguments << text;
        }
    }

    Config config;
    QString message;
    switch (loadConfig(arguments, env, &config, &message)) {
    case ConfigOutcome::ExitError:
    case ConfigOutcome::ExitOk:
        // A successful exit must explain itself as well as a refusal, and white space alone does
        // not count as a message. The config is not examined on this path.
        if (message.trimmed().isEmpty())
            fail("a refusal or an exit without a message");
        break;
    case ConfigOutcome::Run:
    case ConfigOutcome::CheckVendors:
        // Receives the same list that loadConfig() read, so the values it finds there can be
        // compared with the resulting settings.
        checkAccepted(config, arguments);
        break;
    }
    return 0;
}
