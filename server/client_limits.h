// Per-client limits on logins and registrations: counts of events per key
// within a window that opens with the key's first event.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

namespace quillora::server {

// Counts kept outside the process, in the database that every server on it
// shares (PostgreSQL): the limits then hold for all of them together.
class SharedCounts {
public:
    virtual ~SharedCounts() = default;
    // Events of each key within its window.
    virtual QList<int> counts(const QStringList& keys, qint64 windowMs) = 0;
    virtual void add(const QStringList& keys, qint64 windowMs) = 0;
};

// Thread-safe; the clock (milliseconds) can be replaced in tests. With
// shared counts given, those are used instead of the process's own.
class WindowCounter {
public:
    using Clock = std::function<qint64()>;
    explicit WindowCounter(qint64 windowMs, Clock clock = {});
    // Events of key in its current window.
    int count(const QString& key, SharedCounts* shared = nullptr);
    void add(const QString& key, SharedCounts* shared = nullptr);
    qint64 windowMs() const { return m_windowMs; }

private:
    struct Bucket {
        int count = 0;
        qint64 windowStart = 0;
    };
    void prune(qint64 now);

    qint64 m_windowMs;
    Clock m_clock;
    std::mutex m_mutex;
    QHash<QString, Bucket> m_buckets;
    qint64 m_lastPrune = 0;
};

// Failed logins. A (e-mail, client address) pair and a client address are
// refused after their thresholds; an e-mail alone is only slowed down, so
// that strangers guessing at an account from elsewhere cannot lock its owner
// out, while guessing from many addresses still gets slow.
class LoginLimiter {
public:
    struct Thresholds {
        int perPair = 5;     // 0: no limit
        int perAddress = 20; // 0: no limit
        int perEmail = 100;  // then slow; 0: never slow
        // Successful logins per client address: each costs a hash as a
        // failure does. 0: no limit.
        int successesPerAddress = 60;
    };
    // Refuse: too many failures; RefuseSuccesses: too many logins that worked.
    enum class Verdict { Allow, Slow, Refuse, RefuseSuccesses };
    LoginLimiter(Thresholds thresholds, qint64 windowMs, WindowCounter::Clock clock = {});
    Verdict check(const QString& email, const QString& address, SharedCounts* shared = nullptr);
    void recordFailure(const QString& email, const QString& address,
                       SharedCounts* shared = nullptr);
    void recordSuccess(const QString& address, SharedCounts* shared = nullptr);

private:
    Thresholds m_thresholds;
    WindowCounter m_counts;
};

// Live answers running per account, over all worker threads: each holds
// its connection, a vendor slot or a timer, and the answer's text, so one
// token must not open thousands of them.
class StreamSlots {
public:
    explicit StreamSlots(int perUser); // 0: no limit
    // Held while one live answer runs; null when the user has perUser
    // running already.
    std::shared_ptr<void> take(qint64 userId);

private:
    int m_perUser;
    std::mutex m_mutex;
    QHash<qint64, int> m_running;
};

} // namespace quillora::server
