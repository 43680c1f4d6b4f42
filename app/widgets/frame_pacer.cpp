#include "widgets/frame_pacer.h"

#include <QMetaObject>

#include <algorithm>

FramePacer::FramePacer(QQuickItem* parent)
    : QQuickItem(parent) {}

void FramePacer::setPerFrame(int perFrame) {
    perFrame = std::max(1, perFrame);
    if (perFrame == m_perFrame)
        return;
    m_perFrame = perFrame;
    emit perFrameChanged();
}

void FramePacer::setPaused(bool paused) {
    if (paused == m_paused)
        return;
    m_paused = paused;
    emit pausedChanged();
    if (!m_paused && !m_queue.isEmpty())
        polish();
}

void FramePacer::request(QObject* slot) {
    if (!slot)
        return;
    m_queue.append(slot);
    emit waitingChanged();
    polish();
}

void FramePacer::withdraw(QObject* slot) {
    if (m_queue.removeAll(slot) > 0)
        emit waitingChanged();
}

void FramePacer::updatePolish() {
    if (m_paused)
        return;
    const qsizetype before = m_queue.size();
    for (int turns = 0; turns < m_perFrame && !m_queue.isEmpty();) {
        const QPointer<QObject> slot = m_queue.takeFirst();
        if (slot) {
            emit granted(slot);
            ++turns;
        }
    }
    // A polish asked for now would run in this same pass: the next turns wait for the
    // next frame.
    if (!m_queue.isEmpty())
        QMetaObject::invokeMethod(this, &QQuickItem::polish, Qt::QueuedConnection);
    if (m_queue.size() != before)
        emit waitingChanged();
}
