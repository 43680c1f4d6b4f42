#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QQueue>
#include <QTimer>

#include <functional>

// One message at the bottom of the window: its text, how long it stays, its
// background, an optional action, and what to do when it has closed (timed out,
// dismissed or acted on).
struct SnackBarMessage {
    QString text;
    int durationMs = -1; // -1: the toolkit's default
    QColor background;   // invalid: the default dark grey
    QString actionLabel;
    QColor actionColor;
    bool actionFramed = false;
    std::function<void()> onAction;
    std::function<void()> onClosed;
};

// The window's one snack-bar host. Messages are shown one at a time, in the
// order they were asked for; a message asked for while another is shown waits
// until that one has closed. Durations can be scaled down by tests.
class SnackBarHost : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SnackBars)
    QML_SINGLETON
    Q_PROPERTY(bool visible READ visible NOTIFY currentChanged)
    Q_PROPERTY(QString text READ text NOTIFY currentChanged)
    Q_PROPERTY(QColor background READ background NOTIFY currentChanged)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY currentChanged)
    Q_PROPERTY(QColor actionColor READ actionColor NOTIFY currentChanged)
    Q_PROPERTY(bool actionFramed READ actionFramed NOTIFY currentChanged)

public:
    static constexpr int kDefaultDurationMs = 4000;
    static SnackBarHost* create(QQmlEngine*, QJSEngine*);
    static SnackBarHost* instance();

    // Not default-constructible, so that QML uses create() and gets this one.
    explicit SnackBarHost(QObject* parent);
    ~SnackBarHost() override;

    void show(SnackBarMessage message);
    void show(const QString& text) { show(SnackBarMessage{.text = text}); }

    Q_INVOKABLE void triggerAction();
    Q_INVOKABLE void dismiss();
    // Drops the shown message and every waiting one without their closed notifications.
    void clear();

    bool visible() const { return m_current.has_value(); }
    QString text() const { return m_current ? m_current->text : QString(); }
    QColor background() const;
    QString actionLabel() const { return m_current ? m_current->actionLabel : QString(); }
    QColor actionColor() const;
    bool actionFramed() const { return m_current && m_current->actionFramed; }
    int currentDurationMs() const;

    // Every message shown so far, for tests.
    QStringList history() const { return m_history; }
    // Multiplies every duration (tests use a small factor so nothing waits for seconds).
    void setDurationScale(double scale) { m_scale = scale; }

signals:
    void currentChanged();
    void shown(const QString& text);

private:
    void showNext();
    void close();

    std::optional<SnackBarMessage> m_current;
    QQueue<SnackBarMessage> m_waiting;
    QTimer m_timer;
    QStringList m_history;
    double m_scale = 1.0;
};
