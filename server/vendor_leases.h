// The vendors' limits held by every server on one PostgreSQL database
// together: each request on the wire holds a lease in the database, which
// its server renews while it runs; a server that crashed stops renewing, and
// its leases lapse after --vendor-lease-ms. The database connection lives on
// a thread of its own, so that the gate may ask from any thread.
#pragma once

#include "vendor_gate.h"

#include <QString>
#include <QThread>
#include <memory>

class QTimer;

namespace quillora::server {

class Storage;

class DatabaseVendorLeases final : public VendorGate::SharedSlots {
public:
    DatabaseVendorLeases(QString database, qint64 leaseMs);
    ~DatabaseVendorLeases() override;
    std::optional<qint64> take(const QString& vendor, const VendorGate::Limits& limits) override;
    void give(qint64 lease) override;

private:
    QString m_holder; // this process, in the leases it holds
    qint64 m_leaseMs;
    QThread m_thread;
    QObject* m_home = nullptr; // lives in m_thread
    QTimer* m_renew = nullptr;
    std::unique_ptr<Storage> m_storage;
};

} // namespace quillora::server
