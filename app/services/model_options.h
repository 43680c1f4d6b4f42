#pragma once

#include <QString>

#include <optional>

// What the user set for one model: the system prompt that opens a new conversation and the
// sampling parameters. A parameter left unset is not sent, so that the server's (or the
// vendor's) default applies and the request is the one a server without parameters expects.
struct ModelOptions {
    static inline const QString kDefaultSystemPrompt =
        QStringLiteral("You are a helpful assistant.");
    static constexpr double kMaxTemperature = 2.0;
    static constexpr int kMaxTokensLimit = 1'000'000;

    QString systemPrompt = kDefaultSystemPrompt;
    std::optional<double> temperature;
    std::optional<int> maxTokens;

    bool isDefault() const {
        return systemPrompt == kDefaultSystemPrompt && !temperature && !maxTokens;
    }
};

// Remembers the options of every model in the user's preferences (QSettings), one group per
// model id; a model with the default options has no entry.
class ModelOptionsStore {
public:
    ModelOptions load(const QString& modelId) const;
    void save(const QString& modelId, const ModelOptions& options);

    // Reads the dialog's fields: an empty prompt means the default one, an empty parameter
    // means unset. The options, or the reason they cannot be taken.
    struct Parsed {
        ModelOptions options;
        QString error; // empty when the fields are valid
    };
    static Parsed parse(const QString& systemPrompt, const QString& temperature,
                        const QString& maxTokens);
};
