#include "password_pool.h"

#include "password_hash.h"

#include <QFuture>
#include <QPromise>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace quillora::server {

namespace {
constexpr int kNice = 10;
}

PasswordPool::PasswordPool(int threads, int queue)
    : m_capacity(std::max(1, threads) + std::max(0, queue)) {
    m_pool.setMaxThreadCount(std::max(1, threads));
    m_pool.setObjectName(QStringLiteral("password-pool"));
    // The threads keep what they open (their database connections).
    m_pool.setExpiryTimeout(-1);
}

PasswordPool::~PasswordPool() {
    m_pool.waitForDone();
}

bool PasswordPool::submit(QObject* context, std::function<void()> work,
                          std::function<void()> done) {
    if (m_pending.fetch_add(1) >= m_capacity) {
        m_pending.fetch_sub(1);
        return false;
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->future().then(context, std::move(done));
    promise->start();
    m_pool.start([this, promise, work = std::move(work)] {
        // Hashing yields the cores to the workers: a flood of registrations
        // is slowed down itself rather than the pages everyone else reads.
        thread_local const bool lowered = ::setpriority(PRIO_PROCESS, ::gettid(), kNice) == 0;
        Q_UNUSED(lowered);
        work();
        // The hashing memory stays while more hashes wait, and goes when
        // none does.
        if (m_pending.fetch_sub(1) == 1)
            releaseHashMemory();
        promise->finish();
    });
    return true;
}

} // namespace quillora::server
