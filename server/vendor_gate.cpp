#include "vendor_gate.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

namespace quillora::server {

namespace {
constexpr qint64 kMinuteMs = 60'000;
// How soon a request waiting for a slot that other servers hold asks again.
constexpr qint64 kSharedRetryMs = 100;
} // namespace

VendorGate::VendorGate(QMap<QString, Limits> limits, QObject* timers, Clock clock,
                       std::shared_ptr<SharedSlots> shared)
    : m_clock(std::move(clock))
    , m_timers(timers)
    , m_shared(std::move(shared)) {
    if (!m_clock) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
    for (auto it = limits.cbegin(); it != limits.cend(); ++it)
        m_lanes[it.key()].limits = it.value();
}

VendorGate::~VendorGate() {
    *m_alive = false;
}

VendorGate::Ticket VendorGate::acquire(const QString& vendor, qint64 userId, QObject* context,
                                       std::function<void()> granted) {
    std::vector<Waiter> grants;
    Ticket ticket;
    {
        std::lock_guard lock(m_mutex);
        ticket = ++m_next;
        Lane& lane = m_lanes[vendor];
        auto& queue = lane.waiting[userId];
        if (queue.empty())
            lane.turn.push_back(userId);
        queue.push_back(Waiter{ticket, context, std::move(granted)});
        lane.waiterUser.emplace(ticket, userId);
        grants = admit(vendor, lane, nowMs());
    }
    deliver(std::move(grants));
    return ticket;
}

bool VendorGate::withdraw(const QString& vendor, Ticket ticket) {
    std::lock_guard lock(m_mutex);
    Lane& lane = m_lanes[vendor];
    const auto found = lane.waiterUser.find(ticket);
    if (found == lane.waiterUser.end())
        return false;
    const qint64 user = found->second;
    lane.waiterUser.erase(found);
    auto& queue = lane.waiting[user];
    std::erase_if(queue, [ticket](const Waiter& w) { return w.ticket == ticket; });
    if (queue.empty()) {
        lane.waiting.erase(user);
        std::erase(lane.turn, user);
    }
    return true;
}

void VendorGate::release(const QString& vendor) {
    std::vector<Waiter> grants;
    {
        std::lock_guard lock(m_mutex);
        Lane& lane = m_lanes[vendor];
        lane.running = std::max(0, lane.running - 1);
        if (!lane.leases.empty()) {
            m_shared->give(lane.leases.back());
            lane.leases.pop_back();
        }
        grants = admit(vendor, lane, nowMs());
    }
    deliver(std::move(grants));
}

void VendorGate::pump(const QString& vendor) {
    std::vector<Waiter> grants;
    {
        std::lock_guard lock(m_mutex);
        Lane& lane = m_lanes[vendor];
        lane.wakeScheduled = false;
        grants = admit(vendor, lane, nowMs());
    }
    deliver(std::move(grants));
}

std::vector<VendorGate::Waiter> VendorGate::admit(const QString& vendor, Lane& lane, qint64 now) {
    std::vector<Waiter> grants;
    while (!lane.startsMs.empty() && lane.startsMs.front() <= now - kMinuteMs)
        lane.startsMs.pop_front();
    while (!lane.turn.empty() && lane.running < lane.limits.maxConcurrent) {
        if (lane.limits.maxPerMinute > 0 &&
            qsizetype(lane.startsMs.size()) >= lane.limits.maxPerMinute) {
            // Come back when the oldest start leaves the window.
            wakeAfter(vendor, lane, lane.startsMs.front() + kMinuteMs - now);
            break;
        }
        if (m_shared) {
            const std::optional<qint64> lease = m_shared->take(vendor, lane.limits);
            if (!lease) {
                // The other servers hold the slots: ask again soon.
                wakeAfter(vendor, lane, kSharedRetryMs);
                break;
            }
            lane.leases.push_back(*lease);
        }
        const qint64 user = lane.turn.front();
        lane.turn.pop_front();
        auto& queue = lane.waiting[user];
        grants.push_back(std::move(queue.front()));
        queue.pop_front();
        lane.waiterUser.erase(grants.back().ticket);
        if (queue.empty())
            lane.waiting.erase(user);
        else
            lane.turn.push_back(user); // the next of this user's requests waits its turn
        ++lane.running;
        lane.startsMs.push_back(now);
    }
    return grants;
}

void VendorGate::wakeAfter(const QString& vendor, Lane& lane, qint64 waitMs) {
    if (lane.wakeScheduled || !m_timers)
        return;
    lane.wakeScheduled = true;
    std::weak_ptr<bool> alive = m_alive;
    QMetaObject::invokeMethod(m_timers, [this, alive, vendor, waitMs, timers = m_timers] {
        QTimer::singleShot(std::max<qint64>(1, waitMs), timers, [this, alive, vendor] {
            if (alive.lock())
                pump(vendor);
        });
    });
}

void VendorGate::deliver(std::vector<Waiter> grants) {
    for (Waiter& w : grants) {
        if (w.context)
            QMetaObject::invokeMethod(w.context, std::move(w.granted), Qt::QueuedConnection);
    }
}

int VendorGate::retryAfterSeconds(const QString& vendor) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_lanes.find(vendor);
    if (it == m_lanes.end())
        return 1;
    const Lane& lane = it->second;
    if (lane.limits.maxPerMinute > 0 &&
        qsizetype(lane.startsMs.size()) >= lane.limits.maxPerMinute) {
        const qint64 wait = lane.startsMs.front() + kMinuteMs - nowMs();
        return int(std::max<qint64>(1, (wait + 999) / 1000));
    }
    return 1;
}

void VendorGate::noteError(const QString& vendor, const QString& message) {
    std::lock_guard lock(m_mutex);
    Lane& lane = m_lanes[vendor];
    lane.lastError = message;
    lane.lastErrorMs = QDateTime::currentMSecsSinceEpoch();
}

VendorGate::Status VendorGate::status(const QString& vendor) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_lanes.find(vendor);
    if (it == m_lanes.end())
        return {};
    const Lane& lane = it->second;
    return Status{lane.running, int(lane.waiterUser.size()), lane.lastError, lane.lastErrorMs};
}

} // namespace quillora::server
