#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One model the chat can address, as the server's catalogue (GET /api/models) describes it.
struct CatalogueModel {
    QString id;       // what a request sends as "model" and a record keeps as "api_name"
    QString label;    // what users read
    QString provider; // the provider's key ("deepseek", or one a deployment added)
    QString endpoint; // the path the chat is posted to
    int context = 0;  // the context window in tokens (0: not known)
    bool images = false;
};

// The models the chat screen offers, in the order it offers them: the built-in thirteen, or the
// catalogue the server publishes. The built-in models keep their fixed labels (an endpoint id is
// never shown); a model a deployment added goes by the label the server gives it.
class ModelCatalogue {
public:
    // The built-in catalogue.
    ModelCatalogue();
    // The catalogue of a GET /api/models answer (its decoded body): a JSON array of {id, label,
    // provider, endpoint, context, images}. Entries without an id or with an endpoint that is
    // not a path on the server are left out, and so are repeated ids; none when nothing usable
    // is left.
    static std::optional<ModelCatalogue> fromServer(const QJsonValue& body);

    QStringList ids() const;
    const CatalogueModel* find(const QString& id) const;
    std::optional<QString> endpointFor(const QString& id) const;

    // The label in the selection dialog, and on cards, chips, records and messages.
    QString dialogLabel(const QString& id) const;
    QString cardLabel(const QString& id) const;
    // How the dialog names a provider: the vendor's name for the built-in four, else the key.
    static QString providerName(const QString& provider);

    // The models grouped by provider, the providers in the order they first appear and the
    // models of each in catalogue order.
    QList<CatalogueModel> groupedByProvider() const;

private:
    explicit ModelCatalogue(QList<CatalogueModel> models);

    QList<CatalogueModel> m_models;
};
