#include "screens/prompt_attachments.h"

#include "screens/prompt_image_fit.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <algorithm>

namespace {

constexpr int kThumbnailSide = 160;

bool isAcceptedType(const QString& mimeType) {
    return mimeType == u"image/png" || mimeType == u"image/jpeg" || mimeType == u"image/webp";
}

// The image decoded upright (a phone's photo as it was taken, whatever way the phone was held),
// at the size `scale` gives for its own; null when no decoder reads it. Asked for a smaller size,
// JPEG decodes at a fraction of its size straight away (several times faster than decoding it
// whole).
template <typename Scale>
QImage decode(const QByteArray& bytes, const QString& mimeType, Scale scale) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The decoder named by the type found, rather than one probed for.
    QImageReader reader(&buffer, mimeType.section(u'/', 1).toLatin1());
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid())
        reader.setScaledSize(scale(size));
    return reader.read();
}

QSize thumbnailSize(QSize size) {
    return size.width() > kThumbnailSide || size.height() > kThumbnailSide
               ? size.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio)
               : size;
}

// The pixels of the image as the user sees it, without decoding it; invalid when its header
// cannot be read.
QSize uprightSize(const QByteArray& bytes, const QString& mimeType) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, mimeType.section(u'/', 1).toLatin1());
    const QSize size = reader.size();
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)
               ? size.transposed()
               : size;
}

QString dataUrl(const QString& mimeType, const QByteArray& bytes) {
    return QStringLiteral("data:%1;base64,").arg(mimeType) + QString::fromLatin1(bytes.toBase64());
}

// The thumbnail as a PNG data: URL, empty for a null image.
QString thumbnailUrl(const QImage& image) {
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

QString tooLarge(const QString& name) {
    return QStringLiteral("%1 is larger than %2 MiB, the largest image the server takes (图片超过 "
                          "%2 MiB，无法添加)")
        .arg(name)
        .arg(kMaxPromptImageBytes / (1024 * 1024));
}

QString tooLargeToScale(const QString& name) {
    return QStringLiteral("%1 is larger than %2 MiB, the largest image that is scaled down for "
                          "sending (图片超过 %2 MiB，无法添加)")
        .arg(name)
        .arg(kMaxAttachedFileBytes / (1024 * 1024));
}

} // namespace

bool PromptAttachments::refuse(const QString& message) {
    emit refused(message);
    return false;
}

void PromptAttachments::addFiles(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        const QString name = url.fileName().isEmpty() ? url.toString() : url.fileName();
        if (!url.isLocalFile()) {
            refuse(QStringLiteral("%1 is not a file on this computer (不是本机文件)").arg(name));
            continue;
        }
        QFile file(url.toLocalFile());
        // The size first: a large file is refused without being read.
        if (QFileInfo(file).size() > kMaxAttachedFileBytes) {
            refuse(tooLargeToScale(name));
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            refuse(
                QStringLiteral("%1 cannot be read (无法读取): %2").arg(name, file.errorString()));
            continue;
        }
        addImageData(name, file.read(kMaxAttachedFileBytes + 1));
    }
}

bool PromptAttachments::full() {
    if (m_images.size() < kMaxPromptImages)
        return false;
    refuse(QStringLiteral("At most %1 images go with one prompt (每条提示最多 %1 张图片)")
               .arg(kMaxPromptImages));
    return true;
}

void PromptAttachments::addFitted(const QString& name, const QImage& image, QSize attachedSize,
                                  qsizetype attachedBytes) {
    FittedImage fitted = fitForSending(image);
    PromptImage sent{name, fitted.mimeType, fitted.bytes.size(),
                     dataUrl(fitted.mimeType, fitted.bytes),
                     thumbnailUrl(image.scaled(thumbnailSize(image.size()), Qt::KeepAspectRatio,
                                               Qt::SmoothTransformation))};
    sent.attachedSize = attachedSize;
    sent.attachedBytes = attachedBytes;
    sent.sentSize = fitted.size;
    m_images.append(std::move(sent));
    emit countChanged();
}

bool PromptAttachments::addImageData(const QString& name, const QByteArray& bytes) {
    if (full())
        return false;
    if (bytes.size() > kMaxAttachedFileBytes)
        return refuse(tooLargeToScale(name));
    // The type by the content, not the name: the server checks what the data says it is.
    const QString mimeType = QMimeDatabase().mimeTypeForData(bytes).name();
    if (!isAcceptedType(mimeType))
        return refuse(QStringLiteral("%1 is not a PNG, JPEG or WebP image (仅支持 PNG、JPEG、WebP "
                                     "图片)")
                          .arg(name));
    // Qt reads PNG and JPEG always, WebP only with its image-formats plugin.
    static const QList<QByteArray> decoders = QImageReader::supportedMimeTypes();
    const bool readable = decoders.contains(mimeType.toLatin1());
    const QString damaged =
        QStringLiteral("%1 is damaged and cannot be read as an image (图片已损坏)").arg(name);
    // What goes as it is (a type this client cannot decode) must be within the server's limit.
    if (!readable && bytes.size() > kMaxPromptImageBytes)
        return refuse(tooLarge(name));
    const QSize size = uprightSize(bytes, mimeType);
    if (readable && needsFitting(bytes.size(), size)) {
        // Too large for one request on a server's default settings: sent scaled down, under the
        // name it was attached with.
        const QImage image =
            decode(bytes, mimeType, mimeType == u"image/jpeg" ? jpegFittingSize : fittingSize);
        if (image.isNull())
            return refuse(damaged);
        addFitted(name, image, size, bytes.size());
        return true;
    }
    const QImage image = decode(bytes, mimeType, thumbnailSize);
    if (image.isNull() && readable)
        return refuse(damaged);
    m_images.append({name, mimeType, bytes.size(), dataUrl(mimeType, bytes), thumbnailUrl(image)});
    emit countChanged();
    return true;
}

bool PromptAttachments::addPastedImage(const QImage& image) {
    const QString name = QStringLiteral("pasted-image-%1.png").arg(++m_pasted);
    // A large picture (a screenshot of a large screen, a photo copied in a browser) goes scaled
    // down straight away: a PNG of its whole size takes long to make and may be over the limit.
    if (std::max(image.width(), image.height()) > kMaxSentImageSide) {
        if (full())
            return false;
        addFitted(name,
                  image.scaled(fittingSize(image.size()), Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation),
                  image.size(), 0);
        return true;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return addImageData(name, png);
}

bool PromptAttachments::paste() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && addMimeData(*data);
}

bool PromptAttachments::addMimeData(const QMimeData& data) {
    if (data.hasImage()) {
        addPastedImage(qvariant_cast<QImage>(data.imageData()));
        return true;
    }
    // Files copied in a file manager: taken when every one is an image by its name (else the
    // paste goes on as text, their paths).
    const QList<QUrl> urls = data.urls();
    const QMimeDatabase types;
    const bool images =
        !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [&](const QUrl& url) {
            return url.isLocalFile() &&
                   types.mimeTypeForFile(url.toLocalFile(), QMimeDatabase::MatchExtension)
                       .name()
                       .startsWith(QLatin1String("image/"));
        });
    if (images)
        addFiles(urls);
    return images;
}

void PromptAttachments::remove(int row) {
    if (row < 0 || row >= m_images.size())
        return;
    m_images.removeAt(row);
    emit countChanged();
}

void PromptAttachments::clear() {
    if (m_images.isEmpty())
        return;
    m_images.clear();
    emit countChanged();
}
