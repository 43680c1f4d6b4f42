#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantList>

// One image attached to a prompt, as it is sent and shown.
struct PromptImage {
    QString name;         // the file's name, or one made up for a pasted image
    QString mimeType;     // image/png, image/jpeg or image/webp
    qsizetype bytes = 0;  // the size of the image as sent
    QString dataUrl;      // "data:image/png;base64,...": what a chat request carries
    QString thumbnailUrl; // a small PNG as a data: URL; empty when no decoder reads the image
    // Set when the image goes scaled down (see prompt_image_fit.h): the pixels sent, and the
    // attached image's pixels and bytes (0 for a pasted one). Empty when it goes as attached.
    QSize attachedSize;
    qsizetype attachedBytes = 0;
    QSize sentSize;

    bool operator==(const PromptImage&) const = default;
};
using PromptImages = QList<PromptImage>;

// The server takes images of at most 5 MiB each, eight in one request.
inline constexpr qsizetype kMaxPromptImageBytes = 5 * 1024 * 1024;
inline constexpr qsizetype kMaxPromptImages = 8;
// A PNG or JPEG file larger than that is still taken, up to this size: it goes scaled down.
inline constexpr qsizetype kMaxAttachedFileBytes = 40 * 1024 * 1024;

// What a model's chip and record say when its request went without the prompt's images.
inline const QString kImagesNotSentNote =
    QStringLiteral("Images not sent: this model takes text only (图片未发送：该模型仅支持文本)");

// The images' data URLs, in order (the image parts of a message).
QStringList imageUrls(const PromptImages& images);
// For views: one {name, thumbnail, size, scaled} map per image; scaled says how the image was
// scaled down for sending ("" when it goes as attached).
QVariantList imageViewList(const PromptImages& images);
// The line a saved entry ends with, e.g. "Attachments (附件): 2 images (photo.png, chart.jpg)";
// withheld: the model was sent the text only, which the line says too. Empty without images.
QString attachmentLine(const PromptImages& images, bool withheld);
// E.g. "scaled down to 2016 × 1512 JPEG for sending, from 4032 × 3024, 4.3 MB (已缩小后发送)"
// (without the bytes for a pasted image); empty for an image sent as attached.
QString scaledText(const PromptImage& image);
// "12 KB", "1.4 MB".
QString imageSizeText(qsizetype bytes);
