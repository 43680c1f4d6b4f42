// The memory figures of the benchmarks: this process's resident set, read
// from /proc (Linux).
#pragma once

#include <QByteArray>
#include <QFile>

#include <utility>

// Resident and peak resident set of the process in MB.
inline std::pair<double, double> rss() {
    QFile f(QStringLiteral("/proc/self/status"));
    double now = 0;
    double peak = 0;
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                now = line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
            else if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
        }
    }
    return {now, peak};
}
