#include "widgets/timedateutilcls.h"

#include <QDateTime>

namespace {
qint64 floorDiv(qint64 a, qint64 b) {
    const qint64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
} // namespace

qint64 TimedateUtilCls::nowtimedatemillis() {
    using namespace std::chrono;
    const qint64 micros =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return floorDiv(micros, 1000);
}

QString TimedateUtilCls::localIsoTimestamp(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // QDateTime knows milliseconds only; the microseconds come from the clock itself.
    const qint64 micros = duration_cast<microseconds>(moment.time_since_epoch()).count();
    const qint64 millis = floorDiv(micros, 1000);
    const qint64 extraMicros = micros - millis * 1000;
    QString text = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime)
                       .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (extraMicros != 0)
        text += QStringLiteral("%1").arg(extraMicros, 3, 10, QLatin1Char('0'));
    return text;
}
