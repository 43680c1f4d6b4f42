/*
 * Keeps each model's chat options in QSettings as text and turns text back into checked options.
 * Loading runs the stored text through the same parse that reads the dialog's fields, so one set
 * of limits covers both. Saving writes just the values that differ from the defaults, and loading
 * fills the gaps with defaults.
 */
#include "services/model_options.h"

#include <QLocale>
#include <QSettings>
#include <QUrl>

namespace {

const QString organisation = QStringLiteral("Quillora");
const QString application = QStringLiteral("Quillora");

// Model ids may hold "/" (a group separator for QSettings) and other signs: the group name is
// the id percent-encoded.
QString groupOf(const QString& modelId) {
    // For example, "a/b" gives "modelOptions/a%2Fb", a single group below modelOptions.
    return QStringLiteral("modelOptions/") + QString::fromLatin1(QUrl::toPercentEncoding(modelId));
}

} // namespace

ModelOptions ModelOptionsStore::load(const QString& modelId) const {
    QSettings settings(QSettings::UserScope, organisation, application);
    settings.beginGroup(groupOf(modelId));
    // Values are parsed again, so that an edited or damaged preferences file gives defaults.
    const Parsed parsed = parse(settings.value(QStringLiteral("systemPrompt")).toString(),
                                settings.value(QStringLiteral("temperature")).toString(),
                                settings.value(QStringLiteral("maxTokens")).toString());
    // One bad value discards the whole entry: a stored temperature of 3 also drops a good prompt.
    return parsed.error.isEmpty() ? parsed.options : ModelOptions{};
}

void ModelOptionsStore::save(const QString& modelId, const ModelOptions& options) {
    QSettings settings(QSettings::UserScope, organisation, application);
    // Clearing the group first drops keys of an earlier save; otherwise a temperature since unset
    // would come back on the next load.
    settings.remove(groupOf(modelId));
    if (options.isDefault())
        return;
    settings.beginGroup(groupOf(modelId));
    if (options.systemPrompt != ModelOptions::kDefaultSystemPrompt)
        settings.setValue(QStringLiteral("systemPrompt"), options.systemPrompt);
    // Tests presence, not value, so a temperature of 0 is stored. Six significant digits are kept:
    // 0.1234567 becomes 0.123457.
    if (options.temperature)
        settings.setValue(QStringLiteral("temperature"),
                          QString::number(*options.temperature, 'g', 6));
    if (options.maxTokens)
        settings.setValue(QStringLiteral("maxTokens"), QString::number(*options.maxTokens));
}

// Stops at the first bad field. The options may then be partly filled, say with a valid
// temperature beside a refused token limit, so check error before using them.
ModelOptionsStore::Parsed ModelOptionsStore::parse(const QString& systemPrompt,
                                                   const QString& temperature,
                                                   const QString& maxTokens) {
    Parsed parsed;
    // Trimming only decides whether the prompt is blank; otherwise the text is kept with its
    // surrounding spaces.
    if (!systemPrompt.trimmed().isEmpty())
        parsed.options.systemPrompt = systemPrompt;
    const QString t = temperature.trimmed();
    if (!t.isEmpty()) {
        bool ok = false;
        const double value = QLocale::c().toDouble(t, &ok);
        if (!ok || value < 0 || value > ModelOptions::kMaxTemperature) {
            parsed.error = QStringLiteral(
                "Temperature must be a number from 0 to 2 (温度须为 0 到 2 之间的数)");
            return parsed;
        }
        parsed.options.temperature = value;
    }
    const QString m = maxTokens.trimmed();
    if (!m.isEmpty()) {
        bool ok = false;
        const int value = m.toInt(&ok);
        if (!ok || value < 1 || value > ModelOptions::kMaxTokensLimit) {
            parsed.error = QStringLiteral("Max tokens must be a whole number from 1 to 1000000 "
                                          "(最大令牌数须为 1 到 1000000 之间的整数)");
            return parsed;
        }
        parsed.options.maxTokens = value;
    }
    return parsed;
}
