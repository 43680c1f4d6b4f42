#include "catalogue/builtin_models.h"

namespace quillora::catalogue {

const QList<Vendor>& builtinVendors() {
    static const QList<Vendor> vendors{
        {"deepseek", "DeepSeek", "/api/ai/deepseek/chat"},
        {"qwen", "Alibaba Qwen", "/api/ai/qwen/chat"},
        {"doubao", "ByteDance Doubao", "/api/ai/doubao/chat"},
        {"glm", "Zhipu GLM", "/api/ai/glm/chat"},
    };
    return vendors;
}

const QList<Model>& builtinModels() {
    static const QList<Model> models{
        {"deepseek-chat", "deepseek", "深度求索-V3", 65536},
        {"deepseek-coder", "deepseek", "深度求索-V3", 65536},
        {"qwen-plus", "qwen", "阿里巴巴-千问", 131072},
        {"qwen-turbo", "qwen", "阿里巴巴-千问", 131072},
        {"qwen-long", "qwen", "阿里巴巴-千问", 1000000},
        {"qwen-max", "qwen", "阿里巴巴-千问", 32768},
        {"ep-20250421110600-d9fwl", "doubao", "豆包-1.5-pro-32k 字节跳动", 32768},
        {"ep-20250421114411-t27l8", "doubao", "豆包-pro-32k 字节跳动", 32768},
        {"ep-20250421113722-99mnm", "doubao", "豆包-1.5-lite-32k 字节跳动", 32768},
        {"ep-20250421114646-l2p49", "doubao", "豆包-lite-32k 字节跳动", 32768},
        {"ep-20250421114123-pjl6t", "doubao", "豆包-lite-4k 字节跳动", 4096},
        {"glm-4", "glm", "智谱AI", 128000},
        {"glm-4-plus", "glm", "智谱AI", 128000},
    };
    return models;
}

const Model* findModel(QAnyStringView id) {
    for (const Model& m : builtinModels())
        if (QAnyStringView::equal(id, QLatin1String(m.id)))
            return &m;
    return nullptr;
}

const Vendor* findVendor(QAnyStringView key) {
    for (const Vendor& v : builtinVendors())
        if (QAnyStringView::equal(key, QLatin1String(v.key)))
            return &v;
    return nullptr;
}

std::optional<QString> endpointFor(QAnyStringView id) {
    const Model* model = findModel(id);
    if (!model)
        return std::nullopt;
    return QString::fromLatin1(findVendor(QLatin1String(model->vendor))->endpoint);
}

} // namespace quillora::catalogue
