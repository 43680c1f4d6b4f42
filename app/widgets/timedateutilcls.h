#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>

// Readings of the clock for chat records: the record's identifier in whole
// milliseconds since the Unix epoch, and its local time as ISO-8601 text.
class TimedateUtilCls {
public:
    // The current time as whole milliseconds since the Unix epoch (the clock's
    // microseconds divided by 1000, floored).
    static qint64 nowtimedatemillis();

    // Local date and time of the moment, ISO-8601 extended form without a zone:
    // yyyy-MM-ddTHH:mm:ss.mmm, followed by three more digits of microseconds only
    // when they are not zero (2025-04-21T11:06:00.123 or 2025-04-21T11:06:00.123456).
    static QString localIsoTimestamp(std::chrono::system_clock::time_point moment);
    static QString nowLocalIsoTimestamp() {
        return localIsoTimestamp(std::chrono::system_clock::now());
    }
};
