#include "password_pool.h"

#include <QFuture>
#include <QPromise>
#include <memory>

namespace quillora::server {

PasswordPool::PasswordPool(int threads, int queue)
    : m_capacity(std::max(1, threads) + std::max(0, queue)) {
    m_pool.setMaxThreadCount(std::max(1, threads));
    m_pool.setObjectName(QStringLiteral("password-pool"));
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
        work();
        m_pending.fetch_sub(1);
        promise->finish();
    });
    return true;
}

} // namespace quillora::server
