#include "screens/prompt_image_fit.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <algorithm>

namespace {

QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// JPEG has no transparency: what is see-through shows white, as on a page.
QImage opaque(const QImage& image) {
    if (!image.hasAlphaChannel())
        return image;
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

} // namespace

bool needsFitting(qsizetype bytes, QSize size) {
    return bytes > kMaxSentImageBytes || std::max(size.width(), size.height()) > kMaxSentImageSide;
}

QSize fittingSize(QSize size) {
    if (std::max(size.width(), size.height()) <= kMaxSentImageSide)
        return size;
    return size.scaled(kMaxSentImageSide, kMaxSentImageSide, Qt::KeepAspectRatio);
}

QSize jpegFittingSize(QSize size) {
    for (const int divisor : {1, 2, 4, 8}) {
        // Rounded down: the decoder picks its fraction by whole ratios, and a size of a pixel
        // more would have it decode the whole image.
        const QSize reduced(size.width() / divisor, size.height() / divisor);
        if (std::max(reduced.width(), reduced.height()) <= kMaxSentImageSide)
            return reduced;
    }
    return fittingSize(size);
}

FittedImage fitForSending(const QImage& image) {
    if (image.hasAlphaChannel()) {
        QByteArray png = encoded(image, "PNG");
        if (png.size() <= kMaxSentImageBytes)
            return {std::move(png), QStringLiteral("image/png"), image.size()};
    }
    const QImage flat = opaque(image);
    // Most photos fit at the first step; only pictures full of fine detail go further.
    constexpr int kQualities[] = {85, 70, 55};
    constexpr int kSides[] = {kMaxSentImageSide, 1536, 1024, 768};
    FittedImage fitted;
    for (const int side : kSides) {
        const QImage scaled =
            std::max(flat.width(), flat.height()) <= side
                ? flat
                : flat.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        for (const int quality : kQualities) {
            fitted = {encoded(scaled, "JPEG", quality), QStringLiteral("image/jpeg"),
                      scaled.size()};
            if (fitted.bytes.size() <= kMaxSentImageBytes)
                return fitted;
        }
    }
    // Not reached by any real picture (at 768 px and the lowest quality a JPEG is far below the
    // bound): the smallest one made.
    return fitted;
}
