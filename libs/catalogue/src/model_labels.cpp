#include "catalogue/model_labels.h"

#include "catalogue/builtin_models.h"

namespace quillora::catalogue {

namespace {

bool isEndpointId(const QString& id) {
    return id.contains(QLatin1String("ep-2025"));
}

QString displayName(const QString& id) {
    const Model* model = findModel(id);
    return model ? QString::fromUtf8(model->label) : QString();
}

} // namespace

QString dialogLabel(const QString& id) {
    if (isEndpointId(id))
        return displayName(id);
    return id + u' ' + displayName(id);
}

QString cardLabel(const QString& id) {
    return isEndpointId(id) ? displayName(id) : id;
}

} // namespace quillora::catalogue
