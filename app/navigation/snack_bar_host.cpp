#include "navigation/snack_bar_host.h"

#include <cmath>

namespace {
SnackBarHost* s_instance = nullptr;
}

SnackBarHost* SnackBarHost::create(QQmlEngine*, QJSEngine*) {
    QQmlEngine::setObjectOwnership(s_instance, QQmlEngine::CppOwnership);
    return s_instance;
}

SnackBarHost* SnackBarHost::instance() {
    return s_instance;
}

SnackBarHost::SnackBarHost(QObject* parent)
    : QObject(parent) {
    s_instance = this;
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { close(); });
}

SnackBarHost::~SnackBarHost() {
    if (s_instance == this)
        s_instance = nullptr;
}

void SnackBarHost::show(SnackBarMessage message) {
    m_waiting.enqueue(std::move(message));
    if (!m_current)
        showNext();
}

void SnackBarHost::triggerAction() {
    if (!m_current)
        return;
    if (auto action = m_current->onAction)
        action();
    close();
}

void SnackBarHost::dismiss() {
    if (m_current)
        close();
}

void SnackBarHost::clear() {
    m_waiting.clear();
    m_timer.stop();
    if (m_current) {
        m_current.reset();
        emit currentChanged();
    }
}

QColor SnackBarHost::background() const {
    return m_current && m_current->background.isValid() ? m_current->background
                                                        : QColor(0xFF323232);
}

QColor SnackBarHost::actionColor() const {
    return m_current && m_current->actionColor.isValid() ? m_current->actionColor
                                                         : QColor(0xFFFF007A);
}

int SnackBarHost::currentDurationMs() const {
    if (!m_current)
        return 0;
    return m_current->durationMs < 0 ? kDefaultDurationMs : m_current->durationMs;
}

void SnackBarHost::showNext() {
    if (m_waiting.isEmpty())
        return;
    m_current = m_waiting.dequeue();
    m_history.append(m_current->text);
    m_timer.start(int(std::lround(currentDurationMs() * m_scale)));
    emit currentChanged();
    emit shown(m_current->text);
}

void SnackBarHost::close() {
    m_timer.stop();
    auto closed = std::move(m_current->onClosed);
    m_current.reset();
    emit currentChanged();
    if (closed)
        closed();
    if (!m_current)
        showNext();
}
