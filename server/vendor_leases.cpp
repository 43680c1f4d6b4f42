/*
 * Takes, renews and returns vendor leases in the database. Every use of m_storage runs on
 * m_thread, through calls posted to m_home, and these run in the order they were posted. take
 * waits for its answer, while give only posts and returns. A storage failure does not reach the
 * gate as an exception.
 */
#include "vendor_leases.h"

#include "auth.h"
#include "storage.h"

#include <QMetaObject>
#include <QTimer>
#include <atomic>

namespace quillora::server {

DatabaseVendorLeases::DatabaseVendorLeases(QString database, qint64 leaseMs)
    : m_holder(QString::fromLatin1(randomBytes(12).toHex()))
    , m_leaseMs(leaseMs) {
    m_thread.setObjectName(QStringLiteral("vendor-leases"));
    m_thread.start();
    // Created without a parent, since Qt does not move an object that has one to another thread.
    m_home = new QObject;
    m_home->moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        m_home,
        [this, database] {
            static std::atomic<int> serial{0};
            m_storage = std::make_unique<Storage>(
                database, QStringLiteral("quillora-leases-%1").arg(serial++));
            QString problem;
            if (!m_storage->open(&problem))
                database_health::noteFailure(StorageError::Kind::Unavailable, problem);
            // Well before they would lapse, the leases of this process's
            // running requests are renewed.
            m_renew = new QTimer(m_home);
            QObject::connect(m_renew, &QTimer::timeout, m_home, [this] {
                try {
                    m_storage->renewVendorLeases(m_holder, m_leaseMs);
                } catch (const StorageError&) {
                    // Tried again at the next tick.
                }
            });
            // With leases of 30,000 ms the renewal runs every 10,000, so one failed tick leaves
            // another before they lapse. The minimum of 1 keeps a tiny lease time from giving a
            // zero interval, which would fire without pause.
            m_renew->start(int(std::max<qint64>(1, m_leaseMs / 3)));
        },
        Qt::BlockingQueuedConnection);
}

DatabaseVendorLeases::~DatabaseVendorLeases() {
    // The connection and the timer end in their own thread.
    QMetaObject::invokeMethod(
        m_home,
        [this] {
            // The timer goes first, because its handler uses m_storage.
            delete m_renew;
            m_storage.reset();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // The thread has ended by now, so its object may be deleted from here.
    delete m_home;
}

std::optional<qint64> DatabaseVendorLeases::take(const QString& vendor,
                                                 const VendorGate::Limits& limits) {
    std::optional<qint64> lease;
    bool failed = false;
    // Blocking lets the lambda write to the locals by reference. The gate calls this while holding
    // its mutex, so work run on m_home must never call the gate.
    QMetaObject::invokeMethod(
        m_home,
        [&] {
            try {
                lease = m_storage->takeVendorLease(vendor, m_holder, limits.maxConcurrent,
                                                   limits.maxPerMinute, m_leaseMs);
            } catch (const StorageError&) {
                failed = true;
            }
        },
        Qt::BlockingQueuedConnection);
    // Without the database the process's own limits still hold.
    if (failed)
        return kNoLease;
    // Empty here means the database was asked and granted nothing; a failure has already returned
    // kNoLease.
    return lease;
}

void DatabaseVendorLeases::give(qint64 lease) {
    if (lease == kNoLease)
        return;
    QMetaObject::invokeMethod(m_home, [this, lease] {
        try {
            m_storage->returnVendorLease(lease);
        } catch (const StorageError&) {
            // It lapses by itself.
        }
    });
}

} // namespace quillora::server
