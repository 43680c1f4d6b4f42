#include "widgets/number_captcha.h"

#include <QPainter>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtMath>

#include <memory>

namespace {
// Hands the dialog's one result to the screen and then lets the dialog go.
class CaptchaResultRelay : public QObject {
    Q_OBJECT

public:
    CaptchaResultRelay(std::function<void(bool)> done, QObject* dialog)
        : QObject(dialog)
        , m_done(std::move(done)) {}

public slots:
    void report(bool passed) {
        if (auto done = std::exchange(m_done, nullptr))
            done(passed);
        parent()->deleteLater();
    }

private:
    std::function<void(bool)> m_done;
};
} // namespace

void NumberCaptcha::ask(QQuickItem* screen, std::function<void(bool passed)> done) {
    QQmlEngine* engine = screen ? qmlEngine(screen) : nullptr;
    if (!engine || !screen->window()) {
        done(false);
        return;
    }
    QQmlComponent component(
        engine, QUrl(QStringLiteral("qrc:/qt/qml/Quillora/widgets/NumberCaptchaDialog.qml")));
    QObject* dialog = component.createWithInitialProperties(
        {{"parent", QVariant::fromValue(screen->window()->contentItem())}}, qmlContext(screen));
    if (!dialog) {
        qWarning() << component.errors();
        done(false);
        return;
    }
    dialog->setParent(screen); // goes with the screen if that closes first
    auto* relay = new CaptchaResultRelay(std::move(done), dialog);
    QObject::connect(dialog, SIGNAL(finished(bool)), relay, SLOT(report(bool)));
    QMetaObject::invokeMethod(dialog, "open");
}

CaptchaImage::CaptchaImage(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , m_random(QRandomGenerator::securelySeeded()) {
    setImplicitSize(160, 56);
    setAntialiasing(true);
    refresh();
}

void CaptchaImage::refresh() {
    m_number = int(m_random.bounded(1000, 10000));
    m_noiseSeed = m_random.generate();
    ++m_draws;
    update();
    emit numberChanged();
}

QString CaptchaImage::spokenNumber() const {
    QStringList digits;
    for (const QChar digit : QString::number(m_number))
        digits << digit;
    return digits.join(QLatin1Char(' '));
}

bool CaptchaImage::matches(const QString& typed) const {
    return typed == QString::number(m_number);
}

void CaptchaImage::paint(QPainter* painter) {
    QRandomGenerator noise(m_noiseSeed);
    auto uniform = [&noise](double from, double to) {
        return from + noise.generateDouble() * (to - from);
    };
    const double w = width();
    const double h = height();

    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(boundingRect(), QColor(0xFFE3F2FD));

    // Noise behind the digits: dots and thin curves.
    for (int i = 0; i < 60; ++i) {
        painter->setPen(QPen(QColor::fromHsv(int(uniform(0, 359)), 90, 200), 1.5));
        painter->drawPoint(QPointF(uniform(0, w), uniform(0, h)));
    }

    // Each digit as an outline, warped by a gentle wave, tilted and shifted.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(int(h * 0.7));
    font.setBold(true);
    const QString digits = QString::number(m_number);
    const double cell = w / (digits.size() + 0.5);
    for (int i = 0; i < digits.size(); ++i) {
        QPainterPath glyph;
        glyph.addText(0, 0, font, digits.mid(i, 1));
        const QRectF box = glyph.boundingRect();
        const double phase = uniform(0, 2 * M_PI);
        const double amplitude = h * 0.04;
        auto warp = [&](const QPainterPath::Element& q) {
            return QPointF(q.x + amplitude * qSin(q.y / box.height() * 2 * M_PI + phase),
                           q.y + amplitude * qCos(q.x / box.width() * 2 * M_PI + phase));
        };
        QPainterPath warped;
        for (int e = 0; e < glyph.elementCount(); ++e) {
            const QPainterPath::Element el = glyph.elementAt(e);
            if (el.isMoveTo()) {
                warped.moveTo(warp(el));
            } else if (el.isLineTo()) {
                warped.lineTo(warp(el));
            } else if (el.isCurveTo() && e + 2 < glyph.elementCount()) {
                warped.cubicTo(warp(el), warp(glyph.elementAt(e + 1)),
                               warp(glyph.elementAt(e + 2)));
                e += 2;
            }
        }
        painter->save();
        painter->translate(cell * (i + 0.25) + (cell - box.width()) / 2 + uniform(-3, 3),
                           h / 2 + box.height() / 2 - 2 + uniform(-4, 4));
        painter->rotate(uniform(-18, 18));
        painter->fillPath(warped,
                          QColor::fromHsv(int(uniform(190, 260)), 200, int(uniform(90, 150))));
        painter->restore();
    }

    // Noise over the digits: two crossing curves a person reads through easily.
    for (int i = 0; i < 2; ++i) {
        QPainterPath line;
        line.moveTo(0, uniform(0.2, 0.8) * h);
        line.cubicTo(w / 3, uniform(0, h), 2 * w / 3, uniform(0, h), w, uniform(0.2, 0.8) * h);
        painter->setPen(QPen(QColor::fromHsv(int(uniform(0, 359)), 120, 160, 170), 1.6));
        painter->drawPath(line);
    }
}

#include "number_captcha.moc"
