// Times and their summaries, as the client benchmarks print them.
#pragma once

#include <QList>

#include <algorithm>
#include <chrono>
#include <cstdio>

using Clock = std::chrono::steady_clock;

inline double microsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

struct Stats {
    double min = 0, median = 0, p90 = 0, p95 = 0, max = 0, mean = 0;
};

inline Stats statsOf(QList<double> values) {
    Stats s;
    if (values.isEmpty())
        return s;
    std::sort(values.begin(), values.end());
    const auto at = [&values](double q) {
        return values.at(
            std::min(values.size() - 1, qsizetype(q * double(values.size() - 1) + 0.5)));
    };
    s.min = values.first();
    s.median = at(0.5);
    s.p90 = at(0.9);
    s.p95 = at(0.95);
    s.max = values.last();
    double sum = 0;
    for (double v : values)
        sum += v;
    s.mean = sum / double(values.size());
    return s;
}

// One line: the values' count, minimum, median, 90th percentile, maximum and mean.
inline void printStats(const char* what, const char* unit, const QList<double>& values) {
    const Stats s = statsOf(values);
    std::printf("  %-44s n=%3d  min %9.1f  median %9.1f  p90 %9.1f  max %9.1f  mean %9.1f %s\n",
                what, int(values.size()), s.min, s.median, s.p90, s.max, s.mean, unit);
}
