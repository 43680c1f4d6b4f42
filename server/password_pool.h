// Argon2id on threads of its own: hashing a password costs tens of
// megabytes and about a tenth of a second, and must not hold up the
// workers that serve page reads and searches. The queue is bounded; a full
// one refuses new work at once instead of letting answers wait ever longer.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <functional>

namespace quillora::server {

class PasswordPool {
public:
    PasswordPool(int threads, int queue);
    ~PasswordPool();
    PasswordPool(const PasswordPool&) = delete;
    PasswordPool& operator=(const PasswordPool&) = delete;

    // Runs work on the pool, then done in the thread of context (not at all
    // when context is gone by then). false, with nothing run, when the
    // running and waiting jobs already fill the pool.
    bool submit(QObject* context, std::function<void()> work, std::function<void()> done);
    int threads() const { return m_pool.maxThreadCount(); }

private:
    QThreadPool m_pool;
    std::atomic<int> m_pending{0};
    int m_capacity;
};

} // namespace quillora::server
