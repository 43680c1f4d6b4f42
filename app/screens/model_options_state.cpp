/*
 * Turns a model's stored options into field text and sends edited text back through the store.
 * Readers load the options on each call; both writers save first, then raise m_revision and emit
 * changed(), so a binding that reads again on the signal finds the new values.
 */
#include "screens/model_options_state.h"

QString ModelOptionsState::systemPrompt(const QString& modelId) const {
    return options(modelId).systemPrompt;
}

QString ModelOptionsState::temperature(const QString& modelId) const {
    const std::optional<double> value = options(modelId).temperature;
    // Unset gives an empty text, while a stored 0 still shows as "0". Up to six significant digits
    // are kept, so 0.7 shows as "0.7".
    return value ? QString::number(*value, 'g', 6) : QString();
}

QString ModelOptionsState::maxTokens(const QString& modelId) const {
    const std::optional<int> value = options(modelId).maxTokens;
    return value ? QString::number(*value) : QString();
}

bool ModelOptionsState::isCustomised(const QString& modelId) const {
    return !options(modelId).isDefault();
}

QString ModelOptionsState::save(const QString& modelId, const QString& systemPrompt,
                                const QString& temperature, const QString& maxTokens) {
    const ModelOptionsStore::Parsed parsed =
        ModelOptionsStore::parse(systemPrompt, temperature, maxTokens);
    if (!parsed.error.isEmpty())
        return parsed.error;
    m_store.save(modelId, parsed.options);
    ++m_revision;
    emit changed();
    return {};
}

void ModelOptionsState::reset(const QString& modelId) {
    m_store.save(modelId, ModelOptions{});
    ++m_revision;
    emit changed();
}
