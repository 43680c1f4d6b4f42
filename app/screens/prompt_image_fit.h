#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

class QImage;

// A server on its default settings takes request bodies of at most 2 MiB, less than one large
// photo in base64. An image larger than what fits goes scaled down and re-encoded: at most
// 2048 px on its longer side (about what vision models scale a picture to anyway) and at most
// 1 MiB, so that one image and its prompt stay well under that limit.
inline constexpr int kMaxSentImageSide = 2048;
inline constexpr qsizetype kMaxSentImageBytes = 1024 * 1024;

// An image as it is sent in place of the attached one.
struct FittedImage {
    QByteArray bytes;
    QString mimeType; // image/jpeg, or image/png for a picture with transparency
    QSize size;
};

// Whether an image of that many bytes and pixels goes scaled down.
bool needsFitting(qsizetype bytes, QSize size);
// The size an image of `size` is decoded at for sending: within kMaxSentImageSide.
QSize fittingSize(QSize size);
// The same for a JPEG: the largest of its half, quarter and eighth within kMaxSentImageSide
// (e.g. 2000 × 1500 of a 4000 × 3000 photo), which its decoder reaches in about half the time of
// any other size; as fittingSize for one too large for those.
QSize jpegFittingSize(QSize size);
// The image (already within kMaxSentImageSide) encoded within kMaxSentImageBytes: as PNG when it
// has an alpha channel and the PNG fits, else as JPEG (transparency on white), lowering the
// quality and then the size until it fits.
FittedImage fitForSending(const QImage& image);
