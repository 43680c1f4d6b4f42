#pragma once

#include "screens/screen_state.h"
#include "services/conversation_readers.h"

#include <QVariantList>

// "Your models (模型对比统计)": per model over the user's conversations on the server, the turns
// it answered, the times its answer was marked the best, and the medians of its time to the first
// piece and of its tokens per second. Asked for each time the table opens. Models are named as
// the catalogue of the server in use names them.
class ModelStatsState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // "idle", "loading", "ready" or "failed" (message says why).
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // One map per model, most turns first: model, label, turns, best, firstPiece, rate (the last
    // two as shown, "—" when unknown) and summary (the row in words, for screen readers).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
    explicit ModelStatsState(QObject* parent = nullptr);

    QString status() const { return m_status; }
    QString message() const { return m_message; }
    QVariantList rows() const { return m_rows; }

    Q_INVOKABLE void load();

signals:
    void changed();

private:
    void makeRows();

    QList<ModelStat> m_stats;
    QString m_status = QStringLiteral("idle");
    QString m_message;
    QVariantList m_rows;
};
