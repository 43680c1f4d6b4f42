#include "screens/prompt_image.h"

#include <QVariantMap>

QStringList imageUrls(const PromptImages& images) {
    QStringList urls;
    urls.reserve(images.size());
    for (const PromptImage& image : images)
        urls << image.dataUrl;
    return urls;
}

QVariantList imageViewList(const PromptImages& images) {
    QVariantList list;
    list.reserve(images.size());
    for (const PromptImage& image : images)
        list.append(QVariantMap{{QStringLiteral("name"), image.name},
                                {QStringLiteral("thumbnail"), image.thumbnailUrl},
                                {QStringLiteral("size"), imageSizeText(image.bytes)},
                                {QStringLiteral("scaled"), scaledText(image)}});
    return list;
}

QString attachmentLine(const PromptImages& images, bool withheld) {
    if (images.isEmpty())
        return {};
    QStringList names;
    names.reserve(images.size());
    for (const PromptImage& image : images)
        names << image.name;
    QString line = QStringLiteral("Attachments (附件): %1 %2 (%3)")
                       .arg(images.size())
                       .arg(images.size() == 1 ? QStringLiteral("image") : QStringLiteral("images"),
                            names.join(QStringLiteral(", ")));
    if (withheld)
        line += QStringLiteral(", not sent to this model (未发送给该模型)");
    return line;
}

QString scaledText(const PromptImage& image) {
    if (!image.sentSize.isValid())
        return {};
    const QString from =
        QStringLiteral("%1 × %2").arg(image.attachedSize.width()).arg(image.attachedSize.height()) +
        (image.attachedBytes > 0 ? QStringLiteral(", ") + imageSizeText(image.attachedBytes)
                                 : QString());
    return QStringLiteral("scaled down to %1 × %2 %3 for sending, from %4 (已缩小后发送)")
        .arg(image.sentSize.width())
        .arg(image.sentSize.height())
        .arg(image.mimeType == u"image/png" ? QStringLiteral("PNG") : QStringLiteral("JPEG"), from);
}

QString imageSizeText(qsizetype bytes) {
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(std::max<qsizetype>(1, (bytes + 512) / 1024));
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}
