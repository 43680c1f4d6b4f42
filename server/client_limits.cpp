#include "client_limits.h"

#include <QDateTime>

namespace quillora::server {

WindowCounter::WindowCounter(qint64 windowMs, Clock clock)
    : m_windowMs(windowMs)
    , m_clock(clock ? std::move(clock)
                    : Clock([] { return QDateTime::currentMSecsSinceEpoch(); })) {}

void WindowCounter::prune(qint64 now) {
    if (now - m_lastPrune < m_windowMs)
        return;
    m_lastPrune = now;
    for (auto it = m_buckets.begin(); it != m_buckets.end();)
        it = now - it->windowStart >= m_windowMs ? m_buckets.erase(it) : std::next(it);
}

int WindowCounter::count(const QString& key, SharedCounts* shared) {
    if (shared)
        return shared->counts({QStringLiteral("w:") + key}, m_windowMs).value(0);
    std::lock_guard lock(m_mutex);
    const qint64 now = m_clock();
    prune(now);
    const auto it = m_buckets.constFind(key);
    if (it == m_buckets.cend() || now - it->windowStart >= m_windowMs)
        return 0;
    return it->count;
}

void WindowCounter::add(const QString& key, SharedCounts* shared) {
    if (shared) {
        shared->add({QStringLiteral("w:") + key}, m_windowMs);
        return;
    }
    std::lock_guard lock(m_mutex);
    const qint64 now = m_clock();
    Bucket& b = m_buckets[key];
    if (b.count == 0 || now - b.windowStart >= m_windowMs) {
        b.count = 0;
        b.windowStart = now;
    }
    ++b.count;
}

LoginLimiter::LoginLimiter(Thresholds thresholds, qint64 windowMs, WindowCounter::Clock clock)
    : m_thresholds(thresholds)
    , m_counts(windowMs, std::move(clock)) {}

namespace {
QString pairKey(const QString& email, const QString& address) {
    // An address holds no blank, so the pair cannot be forged from parts.
    return QStringLiteral("p:") + address + QLatin1Char(' ') + email;
}
} // namespace

LoginLimiter::Verdict LoginLimiter::check(const QString& email, const QString& address,
                                          SharedCounts* shared) {
    const QStringList keys{pairKey(email, address), QStringLiteral("a:") + address,
                           QStringLiteral("s:") + address, QStringLiteral("e:") + email};
    QList<int> counts;
    if (shared) {
        counts = shared->counts(keys, m_counts.windowMs());
    } else {
        for (const QString& key : keys)
            counts.append(m_counts.count(key));
    }
    auto over = [&](qsizetype i, int max) { return max > 0 && counts.value(i) >= max; };
    if (over(0, m_thresholds.perPair) || over(1, m_thresholds.perAddress))
        return Verdict::Refuse;
    if (over(2, m_thresholds.successesPerAddress))
        return Verdict::RefuseSuccesses;
    if (over(3, m_thresholds.perEmail))
        return Verdict::Slow;
    return Verdict::Allow;
}

void LoginLimiter::recordSuccess(const QString& address, SharedCounts* shared) {
    const QString key = QStringLiteral("s:") + address;
    if (shared)
        shared->add({key}, m_counts.windowMs());
    else
        m_counts.add(key);
}

void LoginLimiter::recordFailure(const QString& email, const QString& address,
                                 SharedCounts* shared) {
    const QStringList keys{pairKey(email, address), QStringLiteral("a:") + address,
                           QStringLiteral("e:") + email};
    if (shared) {
        shared->add(keys, m_counts.windowMs());
        return;
    }
    for (const QString& key : keys)
        m_counts.add(key);
}

StreamSlots::StreamSlots(int perUser)
    : m_perUser(perUser) {}

std::shared_ptr<void> StreamSlots::take(qint64 userId) {
    {
        std::lock_guard lock(m_mutex);
        int& running = m_running[userId];
        if (m_perUser > 0 && running >= m_perUser)
            return nullptr;
        ++running;
    }
    // The slot goes back when the last holder lets go of it.
    return std::shared_ptr<void>(this, [this, userId](void*) {
        std::lock_guard lock(m_mutex);
        if (--m_running[userId] <= 0)
            m_running.remove(userId);
    });
}

} // namespace quillora::server
