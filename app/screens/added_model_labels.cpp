/*
 * Finds which models a server added, with their labels, and asks the server for its catalogue when
 * the services lack one.
 */
#include "screens/added_model_labels.h"

#include "app_services.h"
#include "services/backend_api.h"
#include "services/model_catalogue.h"

#include <catalogue/builtin_models.h>

#include <QPointer>

QVariantMap addedModelLabels(const ModelCatalogue& catalogue) {
    QVariantMap labels;
    for (const QString& id : catalogue.ids())
        if (!quillora::catalogue::findModel(id))
            labels.insert(id, catalogue.cardLabel(id));
    return labels;
}

bool readServerCatalogue(AppServices& services, BackendApi& api) {
    if (!services.config().modelsFromServer || services.hasServerCatalogue())
        return false;
    api.listModels(
        [services = QPointer<AppServices>(&services)](const Result<HttpResponse>& result) {
            // The answer can come after the services are gone, hence the QPointer; a failed
            // request or any status but 200 changes nothing.
            if (!services || !result.ok() || result.value().statusCode != 200)
                return;
            if (std::optional<ModelCatalogue> catalogue =
                    ModelCatalogue::fromServer(result.value().body))
                services->setServerCatalogue(std::move(*catalogue));
        });
    // The request is only under way here, not answered.
    return true;
}
