#include "vendor_check.h"

#include "access_log.h"
#include "models.h"
#include "vendor_client.h"

#include <QElapsedTimer>
#include <QEventLoop>

namespace quillora::server {

int checkVendors(const Config& config, QTextStream& out) {
    setRequestLogging(config.logRequests);
    QMap<QString, VendorGate::Limits> limits;
    for (const VendorSettings& v : config.vendors)
        limits.insert(v.name, VendorGate::Limits{v.maxConcurrent, v.maxPerMinute});
    QObject timers;
    QEventLoop loop;
    VendorClient client(VendorClientOptions{config.vendorTimeoutMs,
                                            std::make_shared<VendorGate>(limits, &timers),
                                            config.retryAfterUnitMs},
                        nullptr);

    struct Row {
        QString model, upstream, vendor, result;
        bool failed = false;
    };
    QList<Row> rows;
    int pending = 0;
    for (const ModelSettings& m : config.models) {
        if (m.hidden)
            continue;
        const QString& id = m.id;
        const QString& vendor = m.provider;
        rows.append(Row{id, m.upstream, vendor, {}});
        const VendorSettings settings = config.vendors.value(vendor);
        if (settings.needsKey && settings.apiKey.isEmpty()) {
            rows.last().result = QStringLiteral("offline model");
            continue;
        }
        ++pending;
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        const qsizetype row = rows.size() - 1;
        VendorRequest request{
            settings, id, m.upstream, {{QStringLiteral("user"), QStringLiteral("Hi")}}};
        request.maxTokens = 1;
        VendorCallbacks callbacks;
        callbacks.done = [&, row, started](VendorResult r) {
            if (r.status == 200) {
                rows[row].result = QStringLiteral("ok (%1 ms)").arg(started->elapsed());
            } else {
                rows[row].result = r.error;
                rows[row].failed = true;
            }
            if (--pending == 0)
                loop.quit();
        };
        client.chat(std::move(request), std::move(callbacks));
    }
    if (pending > 0)
        loop.exec();

    qsizetype widths[3] = {QStringLiteral("model").size(), QStringLiteral("upstream").size(),
                           QStringLiteral("vendor").size()};
    for (const Row& r : rows) {
        widths[0] = std::max(widths[0], r.model.size());
        widths[1] = std::max(widths[1], r.upstream.size());
        widths[2] = std::max(widths[2], r.vendor.size());
    }
    auto line = [&](const QString& a, const QString& b, const QString& c, const QString& d) {
        out << a.leftJustified(widths[0]) << "  " << b.leftJustified(widths[1]) << "  "
            << c.leftJustified(widths[2]) << "  " << d << '\n';
    };
    line(QStringLiteral("model"), QStringLiteral("upstream"), QStringLiteral("vendor"),
         QStringLiteral("result"));
    bool failed = false;
    for (const Row& r : rows) {
        line(r.model, r.upstream, r.vendor, r.result);
        failed = failed || r.failed;
    }
    out.flush();
    return failed ? 1 : 0;
}

} // namespace quillora::server
