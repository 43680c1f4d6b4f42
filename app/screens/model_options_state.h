#pragma once

#include "services/model_options.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The per-model settings of the selection dialog: the fields as text for the view, and their
// checks before anything is remembered. `revision` changes with every saved change, so that
// bindings that show a model's settings read them again.
class ModelOptionsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the chat screen state")
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString defaultSystemPrompt READ defaultSystemPrompt CONSTANT)

public:
    using QObject::QObject;

    int revision() const { return m_revision; }
    static QString defaultSystemPrompt() { return ModelOptions::kDefaultSystemPrompt; }
    ModelOptions options(const QString& modelId) const { return m_store.load(modelId); }

    Q_INVOKABLE QString systemPrompt(const QString& modelId) const;
    // The parameters as the fields show them: "" when unset.
    Q_INVOKABLE QString temperature(const QString& modelId) const;
    Q_INVOKABLE QString maxTokens(const QString& modelId) const;
    Q_INVOKABLE bool isCustomised(const QString& modelId) const;
    // Remembers the fields for the model: "" when done, else why not (nothing is changed then).
    Q_INVOKABLE QString save(const QString& modelId, const QString& systemPrompt,
                             const QString& temperature, const QString& maxTokens);
    Q_INVOKABLE void reset(const QString& modelId);

signals:
    void changed();

private:
    ModelOptionsStore m_store;
    int m_revision = 0;
};
