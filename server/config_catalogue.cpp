/*
 * Turns the [provider.NAME] and [model.ID] sections of an INI file into entries of Config and
 * reports the first section or key it does not know. readCatalogueSections takes section names in
 * the order iniSectionOrder found them in the raw file, while the values come from QSettings
 * through SectionReader, which keeps the first error. Providers are read in a first pass and
 * models in a second, so a model may name a provider whose section stands below it. The built-in
 * vendors and models must be in Config before that, since a name found there is not added again.
 */
#include "config_catalogue.h"

#include <catalogue/builtin_models.h>

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace quillora::server {

namespace {

// The dot belongs to the prefix, so cutting off its length leaves the bare name: "provider.local"
// gives "local".
const QString kProviderPrefix = QStringLiteral("provider.");
const QString kModelPrefix = QStringLiteral("model.");

// unknownSetting rejects a key that is not in this list, so a key newly read by
// applyProviderSection has to be added here too.
const QStringList& providerKeys() {
    static const QStringList keys{QStringLiteral("kind"), QStringLiteral("url"),
                                  QStringLiteral("key-env"), QStringLiteral("max-concurrent"),
                                  QStringLiteral("max-per-minute")};
    return keys;
}

const QStringList& modelKeys() {
    static const QStringList keys{QStringLiteral("provider"), QStringLiteral("upstream"),
                                  QStringLiteral("label"),    QStringLiteral("context"),
                                  QStringLiteral("images"),   QStringLiteral("hidden")};
    return keys;
}

bool validProviderName(const QString& name) {
    static const QRegularExpression form(QStringLiteral("^[a-z0-9][a-z0-9_-]{0,39}$"));
    return form.match(name).hasMatch();
}

// A slash is not allowed; QSettings would take it as a separator between groups.
bool validModelId(const QString& id) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._:@+-]{0,199}$"));
    return form.match(id).hasMatch();
}

bool printable(const QString& text, qsizetype longest) {
    return !text.isEmpty() && text.size() <= longest &&
           std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.isPrint(); });
}

// QSettings reads an unquoted value with commas as a list; a label such as
// "Llama 3.2, 3B" is meant as written.
QString text(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString().trimmed();
}

// Reads the keys of the current group through these, naming the section in errors.
struct SectionReader {
    // The section's group must be open in file while values are read, because keys are looked up
    // relative to it.
    QSettings& file;
    QString section;
    QString error;

    // An absent key gives nullopt, which leaves the target at its default; a key with a blank
    // value gives an empty string, which the readers below reject.
    std::optional<QString> value(const char* key) {
        const QString name = QString::fromLatin1(key);
        if (!file.contains(name))
            return std::nullopt;
        return text(file.value(name));
    }
    // Only the first failure is kept. Reading goes on after it, so callers look at error once, at
    // the end.
    void fail(const QString& why) {
        if (error.isEmpty())
            error = QStringLiteral("[%1]: %2").arg(section, why);
    }
    void integer(const char* key, int min, int max, int* target) {
        const auto v = value(key);
        if (!v)
            return;
        bool ok = false;
        // Parsed as 64 bits and compared with the int bounds first, so the cast below cannot cut
        // anything off: 3000000000 is refused instead of wrapping around.
        const qint64 n = v->toLongLong(&ok);
        if (!ok || n < min || n > max)
            fail(QStringLiteral("%1 must be an integer from %2 to %3, got \"%4\"")
                     .arg(QLatin1String(key))
                     .arg(min)
                     .arg(max)
                     .arg(v->left(40)));
        else
            *target = int(n);
    }
    void boolean(const char* key, bool* target) {
        const auto v = value(key);
        if (!v)
            return;
        const QString t = v->toLower();
        if (t == QLatin1String("true") || t == QLatin1String("on") || t == QLatin1String("1"))
            *target = true;
        else if (t == QLatin1String("false") || t == QLatin1String("off") ||
                 t == QLatin1String("0"))
            *target = false;
        else
            fail(QStringLiteral("%1 must be true or false").arg(QLatin1String(key)));
    }
    void name(const char* key, qsizetype longest, QString* target) {
        const auto v = value(key);
        if (!v)
            return;
        if (!printable(*v, longest))
            fail(QStringLiteral("%1 must be 1 to %2 printable characters")
                     .arg(QLatin1String(key))
                     .arg(longest));
        else
            *target = *v;
    }
};

// The openai kind has no default address; the empty result is what makes readCatalogueSections ask
// for a url.
QString defaultUrl(ProviderKind kind) {
    return kind == ProviderKind::Anthropic ? QStringLiteral("https://api.anthropic.com/v1/messages")
                                           : QString();
}

} // namespace

QList<ModelSettings> builtinModelSettings() {
    QList<ModelSettings> out;
    for (const catalogue::Model& m : catalogue::builtinModels()) {
        ModelSettings s;
        s.id = QString::fromLatin1(m.id);
        // Both start as the same vendor, but a [model.ID] section can change only provider;
        // pathVendor keeps the built-in one.
        s.provider = s.pathVendor = QString::fromLatin1(m.vendor);
        s.upstream = s.id;
        s.label = QString::fromUtf8(m.label);
        s.context = m.context;
        out.append(s);
    }
    return out;
}

// A file that cannot be opened gives an empty list. A section that appears twice keeps its first
// place.
QStringList iniSectionOrder(const QString& path) {
    QFile f(path);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    static const QRegularExpression header(QStringLiteral("^\\s*\\[([^\\]]+)\\]"));
    while (!f.atEnd()) {
        const auto match = header.match(QString::fromUtf8(f.readLine()));
        if (match.hasMatch() && !out.contains(match.captured(1).trimmed()))
            out << match.captured(1).trimmed();
    }
    return out;
}

std::optional<QString> unknownSetting(QSettings& file, const QStringList& topKeys) {
    for (const QString& key : file.childKeys())
        if (!topKeys.contains(key))
            return QStringLiteral("unknown setting \"%1\" in the configuration file").arg(key);
    for (const QString& group : file.childGroups()) {
        const QStringList* allowed = nullptr;
        if (group.startsWith(kProviderPrefix))
            allowed = &providerKeys();
        else if (group.startsWith(kModelPrefix))
            allowed = &modelKeys();
        else if (group != QLatin1String("models"))
            return QStringLiteral("unknown section [%1] in the configuration file; use "
                                  "[provider.NAME], [model.ID] or [models]")
                .arg(group);
        file.beginGroup(group);
        const QStringList keys = file.childKeys();
        const QStringList nested = file.childGroups();
        // The group is closed before any of the returns below, so file is back at its root for the
        // caller and for the next section.
        file.endGroup();
        // A key written with a slash, such as "a/b", shows up in QSettings as a nested group "a"
        // and not among the keys, so it needs its own check.
        if (!nested.isEmpty())
            return QStringLiteral("unknown setting \"%1/...\" in section [%2]")
                .arg(nested.first(), group);
        if (!allowed)
            continue; // [models]: each key is checked as a model id
        for (const QString& key : keys)
            if (!allowed->contains(key))
                return QStringLiteral("unknown setting \"%1\" in section [%2]; it takes %3")
                    .arg(key, group, allowed->join(QStringLiteral(", ")));
    }
    return std::nullopt;
}

// Returns true and leaves provider alone when it has no section. On false, message is set and
// provider may already hold some of the section's values.
bool applyProviderSection(QSettings& file, const QProcessEnvironment& env, VendorSettings* provider,
                          QString* message) {
    const QString section = kProviderPrefix + provider->name;
    if (!file.childGroups().contains(section))
        return true;
    file.beginGroup(section);
    SectionReader r{file, section, {}};
    if (const auto kind = r.value("kind")) {
        if (*kind == QLatin1String("openai"))
            provider->kind = ProviderKind::OpenAi;
        else if (*kind == QLatin1String("anthropic"))
            provider->kind = ProviderKind::Anthropic;
        else
            r.fail(
                QStringLiteral("kind must be openai or anthropic, got \"%1\"").arg(kind->left(40)));
    }
    // Must follow the reading of kind, which picks the default, and precede url, which replaces
    // it. An address the provider already has is kept, even if kind changes.
    if (provider->baseUrl.isEmpty())
        provider->baseUrl = defaultUrl(provider->kind);
    if (const auto url = r.value("url")) {
        const QUrl parsed(*url);
        if (!parsed.isValid() ||
            (parsed.scheme() != QLatin1String("https") && parsed.scheme() != QLatin1String("http")))
            r.fail(QStringLiteral("url must be an http(s) URL"));
        provider->baseUrl = *url;
    }
    if (const auto keyEnv = r.value("key-env")) {
        if (!printable(*keyEnv, 200))
            r.fail(QStringLiteral("key-env must name an environment variable"));
        // The file holds the name of the variable, not the key itself. If the variable is unset,
        // the key is empty while needsKey is true, which tells this case apart from a provider
        // that takes requests without a key.
        provider->apiKey = env.value(*keyEnv).trimmed();
        provider->needsKey = true;
    }
    r.integer("max-concurrent", 1, 10'000, &provider->maxConcurrent);
    r.integer("max-per-minute", 0, 1'000'000, &provider->maxPerMinute);
    // Closed before the error check, so that both ways out leave file at its root.
    file.endGroup();
    if (!r.error.isEmpty()) {
        *message = r.error;
        return false;
    }
    return true;
}

// Stops at the first bad section with message set; what earlier sections added or changed stays in
// config, so a config is only usable after true.
bool readCatalogueSections(QSettings& file, const QStringList& sectionOrder,
                           const QProcessEnvironment& env, Config* config, QString* message) {
    for (const QString& section : sectionOrder) {
        if (!section.startsWith(kProviderPrefix))
            continue;
        const QString name = section.mid(kProviderPrefix.size());
        if (config->vendors.contains(name))
            continue; // a built-in vendor: read with its options
        if (!validProviderName(name)) {
            *message = QStringLiteral("[%1]: a provider name is 1 to 40 of a-z, 0-9, \"-\" and "
                                      "\"_\"")
                           .arg(section);
            return false;
        }
        VendorSettings provider;
        provider.name = name;
        provider.needsKey = false; // a local server; key-env makes it need one
        if (!applyProviderSection(file, env, &provider, message))
            return false;
        // With kind = anthropic a missing url has been filled in by now; with openai, the default
        // kind, it is still empty and ends here.
        if (provider.baseUrl.isEmpty()) {
            *message = QStringLiteral("[%1]: url is missing (the full URL of the chat endpoint)")
                           .arg(section);
            return false;
        }
        // The map has no file order of its own, so each name goes into providerOrder as well; the
        // two must be kept in step.
        config->vendors.insert(name, provider);
        config->providerOrder << name;
    }
    for (const QString& section : sectionOrder) {
        if (!section.startsWith(kModelPrefix))
            continue;
        const QString id = section.mid(kModelPrefix.size());
        if (!validModelId(id)) {
            *message = QStringLiteral("[%1]: a model id is 1 to 200 of A-Z, a-z, 0-9 and "
                                      "\".:@+-_\", starting with a letter or digit")
                           .arg(section);
            return false;
        }
        // For a known id this points into config->models and the section edits that entry in
        // place. For a new id it points to the local added, which joins the list only after the
        // checks.
        ModelSettings* model = config->findModel(id);
        ModelSettings added;
        if (!model) {
            // A new model needs only a provider: its id also serves as upstream name and label,
            // and the context is 8192 tokens unless the section sets it.
            added.id = added.upstream = added.label = id;
            added.context = 8192;
            model = &added;
        }
        file.beginGroup(section);
        SectionReader r{file, section, {}};
        r.name("provider", 40, &model->provider);
        r.name("upstream", 200, &model->upstream);
        r.name("label", 200, &model->label);
        r.integer("context", 1, 100'000'000, &model->context);
        r.boolean("images", &model->images);
        r.boolean("hidden", &model->hidden);
        // Has to be asked while the group is open; after endGroup the same key would be looked up
        // at the top level.
        const bool namesProvider = file.contains(QStringLiteral("provider"));
        file.endGroup();
        if (r.error.isEmpty() && model == &added && !namesProvider)
            r.fail(QStringLiteral("provider is missing"));
        // Known models are checked too, since a section may have moved one to another provider.
        if (r.error.isEmpty() && !config->vendors.contains(model->provider))
            r.fail(QStringLiteral("unknown provider \"%1\"; add a section [provider.%1]")
                       .arg(model->provider));
        if (!r.error.isEmpty()) {
            *message = r.error;
            return false;
        }
        if (model == &added)
            config->models.append(added);
    }
    return true;
}

} // namespace quillora::server
