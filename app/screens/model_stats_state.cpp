#include "screens/model_stats_state.h"

#include <catalogue/model_labels.h>

namespace {

const QString kUnknown = QStringLiteral("—");

QString firstPieceText(double millis) {
    return millis < 0 ? kUnknown : QString::number(millis / 1000.0, 'f', 2) + QStringLiteral(" s");
}

QString rateText(double rate) {
    return rate < 0 ? kUnknown : QString::number(rate, 'f', 1) + QStringLiteral(" tok/s");
}

QVariantMap rowOf(const ModelStat& stat) {
    const QString label = quillora::catalogue::cardLabel(stat.model);
    const QString firstPiece = firstPieceText(stat.medianFirstPieceMs);
    const QString rate = rateText(stat.medianTokensPerSecond);
    return {{QStringLiteral("model"), stat.model},
            {QStringLiteral("label"), label},
            {QStringLiteral("turns"), stat.turnsAnswered},
            {QStringLiteral("best"), stat.timesBest},
            {QStringLiteral("firstPiece"), firstPiece},
            {QStringLiteral("rate"), rate},
            {QStringLiteral("summary"),
             QStringLiteral("%1: %2 turns answered, best %3 times, median first piece %4, "
                            "median %5")
                 .arg(label)
                 .arg(stat.turnsAnswered)
                 .arg(stat.timesBest)
                 .arg(firstPiece, rate)}};
}

} // namespace

void ModelStatsState::load() {
    m_status = QStringLiteral("loading");
    m_message.clear();
    emit changed();
    api().conversationStats(guarded([this](const Result<QList<ModelStat>>& result) {
                                if (!result.ok()) {
                                    m_status = QStringLiteral("failed");
                                    m_message = QStringLiteral("Could not load the figures "
                                                               "(无法加载统计): ") +
                                                result.error().text();
                                    emit changed();
                                    return;
                                }
                                m_rows.clear();
                                for (const ModelStat& stat : result.value())
                                    m_rows.append(rowOf(stat));
                                m_status = QStringLiteral("ready");
                                m_message = m_rows.isEmpty()
                                                ? QStringLiteral("No answers kept yet (还没有回答)")
                                                : QString();
                                emit changed();
                            }),
                            loginExpiry());
}
