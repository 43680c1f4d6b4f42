#pragma once

#include <QQuickPaintedItem>
#include <QRandomGenerator>

#include <functional>

// The check a person passes before logging in or registering. Screens depend
// only on its result, so tests can put one in its place that passes or fails
// on demand.
class Captcha {
public:
    virtual ~Captcha() = default;
    // Shows the check over the screen's window and reports once whether it was passed.
    virtual void ask(QQuickItem* screen, std::function<void(bool passed)> done) = 0;
};

// The number captcha: a modal dialog (NumberCaptchaDialog.qml) with a random
// number from 1000 to 9999 drawn as a picture.
class NumberCaptcha : public Captcha {
public:
    void ask(QQuickItem* screen, std::function<void(bool passed)> done) override;
};

// The picture of the number and the rules of the check. The number is drawn
// as distorted outlines with noise, never as text that a text grab could read.
// Assistive technology gets it spelt out (the image's accessible description), so
// that a blind user can log in too: the check keeps automated sign-ups out, on
// this computer only, and a screen reader is the user's own.
class CaptchaImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The digits with a space between them ("4 8 1 2"), read out one by one.
    Q_PROPERTY(QString spokenNumber READ spokenNumber NOTIFY numberChanged)

public:
    explicit CaptchaImage(QQuickItem* parent = nullptr);

    // Draws a new number.
    Q_INVOKABLE void refresh();
    // True when the typed text is the number shown.
    Q_INVOKABLE bool matches(const QString& typed) const;

    void paint(QPainter* painter) override;
    QString spokenNumber() const;

    // For tests, which play the person reading the picture.
    int currentNumber() const { return m_number; }
    int drawCount() const { return m_draws; }

signals:
    void numberChanged();

private:
    QRandomGenerator m_random;
    int m_number = 0;
    int m_draws = 0;
    quint32 m_noiseSeed = 0;
};
