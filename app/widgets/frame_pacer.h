#pragma once

// Hands out turns to make costly content a few per frame.

#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Slots of a view (cards of a grid) ask for their turn to make their content; the pacer
// grants turns in the polish of the frames that follow, at most `perFrame` a frame, first
// come first served. Content made during polish is laid out and painted in the same polish
// pass, so each frame pays for the content it shows and no more: twenty slots made at once
// get their content over the next frames instead of in one long frame.
class FramePacer : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int perFrame READ perFrame WRITE setPerFrame NOTIFY perFrameChanged)
    Q_PROPERTY(int waiting READ waiting NOTIFY waitingChanged)
    // While paused no turns are granted; the queue keeps its order.
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)

public:
    explicit FramePacer(QQuickItem* parent = nullptr);

    int perFrame() const { return m_perFrame; }
    void setPerFrame(int perFrame);
    int waiting() const { return int(m_queue.size()); }
    bool paused() const { return m_paused; }
    void setPaused(bool paused);

    // Queues `slot` for a turn; granted() names it when the turn comes, unless it was
    // withdrawn or destroyed meanwhile.
    Q_INVOKABLE void request(QObject* slot);
    Q_INVOKABLE void withdraw(QObject* slot);

signals:
    void perFrameChanged();
    void waitingChanged();
    void pausedChanged();
    void granted(QObject* slot);

protected:
    void updatePolish() override;

private:
    int m_perFrame = 1;
    bool m_paused = false;
    QList<QPointer<QObject>> m_queue;
};
