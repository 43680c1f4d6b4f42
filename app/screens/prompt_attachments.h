#pragma once

#include "screens/prompt_image.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QImage;
class QMimeData;

// The images attached to the prompt being written: dropped or picked files and pasted
// images, each checked (PNG, JPEG or WebP, within the server's size limit, at most eight)
// and given a thumbnail. What cannot be attached is refused with a message.
class PromptAttachments : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // For views: {name, thumbnail (a data: URL, empty when no decoder reads the image), size
    // ("12 KB")} per image.
    Q_PROPERTY(QVariantList items READ items NOTIFY countChanged)

public:
    using QObject::QObject;

    int count() const { return int(m_images.size()); }
    const PromptImages& images() const { return m_images; }
    QVariantList items() const { return imageViewList(m_images); }

    // Dropped or picked files, each attached or refused.
    Q_INVOKABLE void addFiles(const QList<QUrl>& urls);
    // Attaches what the clipboard holds when it is an image or image files; false when it holds
    // neither (a paste of text goes on as usual).
    Q_INVOKABLE bool paste();
    bool addMimeData(const QMimeData& data);
    // Attaches an image of the given bytes (what a file holds); false with a message when it is
    // refused.
    bool addImageData(const QString& name, const QByteArray& bytes);
    Q_INVOKABLE void remove(int row);
    void clear();

signals:
    void countChanged();
    // Why a file or a pasted image was not attached.
    void refused(const QString& message);

private:
    bool addPastedImage(const QImage& image);
    // Refuses with a message when eight images are attached.
    bool full();
    // Attaches an image to be sent scaled down (image: decoded within the bound already), with
    // what it was attached as (attachedBytes 0 for a pasted image, which has no file).
    void addFitted(const QString& name, const QImage& image, QSize attachedSize,
                   qsizetype attachedBytes);
    bool refuse(const QString& message);

    PromptImages m_images;
    int m_pasted = 0; // names the pasted images
};
