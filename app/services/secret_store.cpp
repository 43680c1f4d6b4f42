#include "services/secret_store.h"

#include "services/debug_log.h"

#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

SecretStore::ReadResult found(const QString& value) {
    return {true, value};
}

} // namespace

SecretStore::SecretStore(QString serviceName, QObject* parent)
    : QObject(parent)
    , m_serviceName(std::move(serviceName)) {}

SecretStore::~SecretStore() = default;

QString SecretStore::unavailableMessage() {
    return QStringLiteral("The system keyring is not available, so you stay logged in only until "
                          "Quillora closes (系统密钥环不可用，登录状态仅保留到程序关闭)");
}

void SecretStore::fallBackToMemory(const QString& detail) {
    if (!m_usesKeyring)
        return;
    m_usesKeyring = false;
    debugLine(QStringLiteral("--@--keyring unavailable, keeping the login in memory: ") + detail);
    emit keyringUnavailable(unavailableMessage());
}

void SecretStore::read(const QString& key, std::function<void(ReadResult)> done) {
    if (!m_usesKeyring) {
        const auto it = m_memory.constFind(key);
        const ReadResult result = it == m_memory.cend() ? ReadResult{} : found(*it);
        QTimer::singleShot(0, this, [done = std::move(done), result] { done(result); });
        return;
    }
    backendRead(key, [this, key, done = std::move(done)](BackendResult r) {
        switch (r.outcome) {
        case Outcome::Ok:
            return done(found(r.value));
        case Outcome::NotFound:
            return done(ReadResult{});
        case Outcome::Failed:
            break;
        }
        fallBackToMemory(r.detail);
        const auto it = m_memory.constFind(key);
        done(it == m_memory.cend() ? ReadResult{} : found(*it));
    });
}

void SecretStore::write(const QString& key, const QString& value, std::function<void()> done) {
    if (!m_usesKeyring) {
        m_memory.insert(key, value);
        QTimer::singleShot(0, this, std::move(done));
        return;
    }
    backendWrite(key, value, [this, key, value, done = std::move(done)](BackendResult r) {
        if (r.outcome == Outcome::Failed) {
            fallBackToMemory(r.detail);
            m_memory.insert(key, value);
        }
        done();
    });
}

void SecretStore::remove(const QString& key, std::function<void()> done) {
    m_memory.remove(key);
    // Also after a failure: clearing an entry left from an earlier run can only help.
    backendRemove(key, [this, done = std::move(done)](BackendResult r) {
        if (r.outcome == Outcome::Failed)
            fallBackToMemory(r.detail);
        done();
    });
}

// ---------------------------------------------------------------------------------------
// QtKeychain

namespace {

template <typename JobT, typename OnFinished>
void runJob(JobT* job, QObject* context, OnFinished onFinished) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [onFinished = std::move(onFinished)](QKeychain::Job* finished) {
                         onFinished(static_cast<JobT*>(finished));
                     });
    job->start();
}

} // namespace

void SecretStore::backendRead(const QString& key, BackendCallback done) {
    auto* job = new QKeychain::ReadPasswordJob(m_serviceName, this);
    job->setKey(key);
    runJob(job, this, [done = std::move(done)](QKeychain::ReadPasswordJob* j) {
        if (j->error() == QKeychain::NoError)
            return done({Outcome::Ok, j->textData(), {}});
        if (j->error() == QKeychain::EntryNotFound)
            return done({Outcome::NotFound, {}, {}});
        done({Outcome::Failed, {}, j->errorString()});
    });
}

void SecretStore::backendWrite(const QString& key, const QString& value, BackendCallback done) {
    auto* job = new QKeychain::WritePasswordJob(m_serviceName, this);
    job->setKey(key);
    job->setTextData(value);
    runJob(job, this, [done = std::move(done)](QKeychain::WritePasswordJob* j) {
        if (j->error() == QKeychain::NoError)
            return done({Outcome::Ok, {}, {}});
        done({Outcome::Failed, {}, j->errorString()});
    });
}

void SecretStore::backendRemove(const QString& key, BackendCallback done) {
    auto* job = new QKeychain::DeletePasswordJob(m_serviceName, this);
    job->setKey(key);
    runJob(job, this, [done = std::move(done)](QKeychain::DeletePasswordJob* j) {
        if (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound)
            return done({Outcome::Ok, {}, {}});
        done({Outcome::Failed, {}, j->errorString()});
    });
}
