#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

// One image attached to a prompt, as it is sent and shown.
struct PromptImage {
    QString name;         // the file's name, or one made up for a pasted image
    QString mimeType;     // image/png, image/jpeg or image/webp
    qsizetype bytes = 0;  // the size of the image itself
    QString dataUrl;      // "data:image/png;base64,...": what a chat request carries
    QString thumbnailUrl; // a small PNG as a data: URL; empty when no decoder reads the image

    bool operator==(const PromptImage&) const = default;
};
using PromptImages = QList<PromptImage>;

// The server takes images of at most 5 MiB each, eight in one request.
inline constexpr qsizetype kMaxPromptImageBytes = 5 * 1024 * 1024;
inline constexpr qsizetype kMaxPromptImages = 8;

// What a model's chip and record say when its request went without the prompt's images.
inline const QString kImagesNotSentNote =
    QStringLiteral("Images not sent: this model takes text only (图片未发送：该模型仅支持文本)");

// The images' data URLs, in order (the image parts of a message).
QStringList imageUrls(const PromptImages& images);
// For views: one {name, thumbnail, size} map per image.
QVariantList imageViewList(const PromptImages& images);
// The line a saved entry ends with, e.g. "Attachments (附件): 2 images (photo.png, chart.jpg)";
// withheld: the model was sent the text only, which the line says too. Empty without images.
QString attachmentLine(const PromptImages& images, bool withheld);
// "12 KB", "1.4 MB".
QString imageSizeText(qsizetype bytes);
