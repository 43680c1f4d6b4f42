// Per-vendor limits on the requests in flight and the requests started per
// minute, shared by all worker threads. A request beyond them waits in a
// queue that serves users in turn, so one user's thirteen requests do not
// hold back another user's one.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quillora::server {

class VendorGate {
public:
    struct Limits {
        int maxConcurrent = 8;
        int maxPerMinute = 0; // 0: no limit
    };
    struct Status {
        int running = 0;
        int queued = 0;
        QString lastError; // empty: none since the start
        qint64 lastErrorMs = 0;
    };
    using Ticket = quint64;
    using Clock = std::function<qint64()>; // milliseconds, steady

    // The limits as every server on one database holds them together
    // (vendor_leases.h): a slot of the process's own is granted only with
    // a lease of the shared ones.
    class SharedSlots {
    public:
        // Given when the shared limits could not be asked (the process's own hold).
        static constexpr qint64 kNoLease = 0;
        virtual ~SharedSlots() = default;
        // A lease, or nullopt while the servers together are at the limits.
        virtual std::optional<qint64> take(const QString& vendor, const Limits& limits) = 0;
        virtual void give(qint64 lease) = 0;
    };

    // timers: an object whose thread runs an event loop; the gate's own
    // timers (the per-minute window opening again) run there.
    VendorGate(QMap<QString, Limits> limits, QObject* timers, Clock clock = {},
               std::shared_ptr<SharedSlots> shared = {});
    ~VendorGate();
    VendorGate(const VendorGate&) = delete;
    VendorGate& operator=(const VendorGate&) = delete;

    // Asks for a slot. When the request may go, `granted` runs once, from
    // context's event loop (never inside this call). A vendor the gate was not
    // given limits for gets the default ones.
    Ticket acquire(const QString& vendor, qint64 userId, QObject* context,
                   std::function<void()> granted);
    // Leaves the queue. False when the ticket was granted already: its
    // holder must then release() the slot.
    bool withdraw(const QString& vendor, Ticket ticket);
    // A granted request has ended.
    void release(const QString& vendor);

    // Seconds after which a slot is likely free: when the per-minute limit
    // holds requests back, the time until the window opens, else 1.
    int retryAfterSeconds(const QString& vendor) const;
    void noteError(const QString& vendor, const QString& message);
    Status status(const QString& vendor) const;

private:
    struct Waiter {
        Ticket ticket;
        QPointer<QObject> context;
        std::function<void()> granted;
    };
    struct Lane {
        Limits limits;
        int running = 0;
        std::deque<qint64> startsMs;                  // within the last minute
        std::deque<qint64> turn;                      // users with waiters, in turn
        std::map<qint64, std::deque<Waiter>> waiting; // per user, in arrival order
        std::unordered_map<Ticket, qint64> waiterUser;
        bool wakeScheduled = false;
        std::vector<qint64> leases; // of the requests running, one each
        QString lastError;
        qint64 lastErrorMs = 0;
    };
    // Grants what the limits allow; returns the grants to deliver once the
    // lock is let go.
    std::vector<Waiter> admit(const QString& vendor, Lane& lane, qint64 nowMs);
    static void deliver(std::vector<Waiter> grants);
    void pump(const QString& vendor);
    void wakeAfter(const QString& vendor, Lane& lane, qint64 waitMs);
    qint64 nowMs() const { return m_clock(); }

    Clock m_clock;
    QPointer<QObject> m_timers;
    std::shared_ptr<SharedSlots> m_shared;
    mutable std::mutex m_mutex;
    std::map<QString, Lane> m_lanes;
    Ticket m_next = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillora::server
