#include "services/model_catalogue.h"

#include <catalogue/builtin_models.h>
#include <catalogue/model_labels.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

namespace catalogue = quillora::catalogue;

namespace {

// A path on the server the client talks to: "/..." and nothing that could name another host.
bool isServerPath(const QString& endpoint) {
    return endpoint.startsWith(u'/') && !endpoint.startsWith(QLatin1String("//")) &&
           !endpoint.contains(u'\\') && !endpoint.contains(u'@') && !endpoint.contains(u'?') &&
           !endpoint.contains(u'#');
}

} // namespace

ModelCatalogue::ModelCatalogue() {
    for (const catalogue::Model& m : catalogue::builtinModels())
        m_models.append({QString::fromLatin1(m.id), QString::fromUtf8(m.label),
                         QString::fromLatin1(m.vendor), *catalogue::endpointFor(m.id), m.context,
                         false});
}

ModelCatalogue::ModelCatalogue(QList<CatalogueModel> models)
    : m_models(std::move(models)) {}

std::optional<ModelCatalogue> ModelCatalogue::fromServer(const QJsonValue& body) {
    if (!body.isArray())
        return std::nullopt;
    QList<CatalogueModel> models;
    QSet<QString> seen;
    for (const QJsonValue& value : body.toArray()) {
        const QJsonObject o = value.toObject();
        CatalogueModel m{o.value(u"id").toString(),       o.value(u"label").toString(),
                         o.value(u"provider").toString(), o.value(u"endpoint").toString(),
                         o.value(u"context").toInt(),     o.value(u"images").toBool()};
        if (m.id.trimmed().isEmpty() || !isServerPath(m.endpoint) || seen.contains(m.id))
            continue;
        seen.insert(m.id);
        models.append(std::move(m));
    }
    if (models.isEmpty())
        return std::nullopt;
    return ModelCatalogue(std::move(models));
}

QStringList ModelCatalogue::ids() const {
    QStringList list;
    list.reserve(m_models.size());
    for (const CatalogueModel& m : m_models)
        list << m.id;
    return list;
}

const CatalogueModel* ModelCatalogue::find(const QString& id) const {
    for (const CatalogueModel& m : m_models)
        if (m.id == id)
            return &m;
    return nullptr;
}

std::optional<QString> ModelCatalogue::endpointFor(const QString& id) const {
    const CatalogueModel* m = find(id);
    if (!m)
        return std::nullopt;
    return m->endpoint;
}

QString ModelCatalogue::dialogLabel(const QString& id) const {
    if (catalogue::findModel(id))
        return catalogue::dialogLabel(id);
    const CatalogueModel* m = find(id);
    return m && !m->label.isEmpty() ? m->label : id;
}

QString ModelCatalogue::cardLabel(const QString& id) const {
    if (catalogue::findModel(id))
        return catalogue::cardLabel(id);
    const CatalogueModel* m = find(id);
    return m && !m->label.isEmpty() ? m->label : id;
}

QString ModelCatalogue::providerName(const QString& provider) {
    const catalogue::Vendor* vendor = catalogue::findVendor(provider);
    return vendor ? QString::fromUtf8(vendor->name) : provider;
}

QList<CatalogueModel> ModelCatalogue::groupedByProvider() const {
    QStringList providers;
    for (const CatalogueModel& m : m_models)
        if (!providers.contains(m.provider))
            providers << m.provider;
    QList<CatalogueModel> grouped;
    grouped.reserve(m_models.size());
    for (const QString& provider : providers)
        for (const CatalogueModel& m : m_models)
            if (m.provider == provider)
                grouped << m;
    return grouped;
}
