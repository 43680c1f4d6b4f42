// Attaching an image to a prompt: the time from the file's bytes to the attachment with its
// thumbnail (type check, decode, scale, PNG of the thumbnail, base64 of the image; for an image
// too large for one request, its scaled-down JPEG too), for camera-sized JPEGs and a
// screenshot-sized PNG. Prints the median of several runs.
#include "screens/prompt_attachments.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>

namespace {

// A picture with detail everywhere, so that its file is as large as a photograph's.
QImage picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 255) / width, (y * 255) / height, int(random.bounded(64)) + 96);
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

void measure(const char* name, const QByteArray& bytes) {
    constexpr int kRuns = 7;
    QList<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        PromptAttachments attachments;
        QElapsedTimer clock;
        clock.start();
        if (!attachments.addImageData(QStringLiteral("image"), bytes)) {
            std::printf("%s: refused\n", name);
            return;
        }
        ms << clock.nsecsElapsed() / 1e6;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s %6.2f MiB  median %7.1f ms  (min %.1f, max %.1f)\n", name,
                bytes.size() / (1024.0 * 1024.0), ms.at(kRuns / 2), ms.first(), ms.last());
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    measure("JPEG 4000x3000, quality 85", encoded(picture(4000, 3000), "JPEG", 85));
    measure("JPEG 4000x3000, quality 97", encoded(picture(4000, 3000), "JPEG", 97));
    measure("PNG 1920x1080 (screenshot)", encoded(picture(1920, 1080), "PNG"));
    measure("PNG 400x300", encoded(picture(400, 300), "PNG"));
    return 0;
}
