/*
 * Fetches per-model figures and turns them into display rows for a table. load() moves the status
 * from "loading" to "ready" or "failed", and the raw figures stay in m_stats so that the rows can
 * be built again when the catalogue, and with it the labels, changes. State is updated before
 * changed() is emitted, because the one signal covers status, message and rows.
 */
#include "screens/model_stats_state.h"

namespace {

const QString kUnknown = QStringLiteral("—");

// A negative time means unknown, while 0 is a real value and shows as "0.00 s". Milliseconds
// become seconds with two decimals: 1234 gives "1.23 s".
QString firstPieceText(double millis) {
    return millis < 0 ? kUnknown : QString::number(millis / 1000.0, 'f', 2) + QStringLiteral(" s");
}

QString rateText(double rate) {
    return rate < 0 ? kUnknown : QString::number(rate, 'f', 1) + QStringLiteral(" tok/s");
}

QVariantMap rowOf(const ModelStat& stat, const ModelCatalogue& catalogue) {
    // A model the server added goes by its label; the built-in ones by their fixed labels.
    const QString label = catalogue.cardLabel(stat.model);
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

ModelStatsState::ModelStatsState(QObject* parent)
    : ScreenState(parent) {
    // The table may open before the chat screen has read the server's catalogue.
    connect(&services(), &AppServices::catalogueChanged, this, [this] {
        // The rows hold finished label texts, so a new catalogue reaches them only by a rebuild
        // from m_stats. Before the first successful load m_stats is empty and so are the rows.
        makeRows();
        emit changed();
    });
}

void ModelStatsState::makeRows() {
    m_rows.clear();
    for (const ModelStat& stat : m_stats)
        m_rows.append(rowOf(stat, services().catalogue()));
}

void ModelStatsState::load() {
    m_status = QStringLiteral("loading");
    m_message.clear();
    emit changed();
    api().conversationStats(guarded([this](const Result<QList<ModelStat>>& result) {
                                if (!result.ok()) {
                                    // A failed load leaves m_stats and the rows of the last
                                    // successful one in place; only the status and message tell of
                                    // the failure.
                                    m_status = QStringLiteral("failed");
                                    m_message = QStringLiteral("Could not load the figures "
                                                               "(无法加载统计): ") +
                                                result.error().text();
                                    emit changed();
                                    return;
                                }
                                m_stats = result.value();
                                // Must come before the message is chosen, which depends on whether
                                // m_rows is empty.
                                makeRows();
                                m_status = QStringLiteral("ready");
                                m_message = m_rows.isEmpty()
                                                ? QStringLiteral("No answers kept yet (还没有回答)")
                                                : QString();
                                emit changed();
                            }),
                            loginExpiry());
}
