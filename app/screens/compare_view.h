#pragma once

#include "screens/chat_record.h"
#include "services/backend_api.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// One model's answer in the compare view: its text as it grows, its state ("running",
// "done", "stopped", "failed") and its figures. The text is handed to views as pieces
// (textAppended) while it grows and whole (textReplaced) otherwise, so that a growing
// answer is never compared with the text a view already holds.
class CompareColumn : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString model READ model CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(bool combined READ combined CONSTANT)
    Q_PROPERTY(QString text READ text NOTIFY textReplaced)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString reason READ reason NOTIFY stateChanged)
    Q_PROPERTY(bool hasRecord READ hasRecord NOTIFY stateChanged)
    // "first 0.4 s · 6.3 s · 120 tok · 19 tok/s"; the parts not known yet are left out.
    Q_PROPERTY(QString figures READ figures NOTIFY figuresChanged)
    Q_PROPERTY(qint64 firstPieceMillis READ firstPieceMillis NOTIFY figuresChanged)
    Q_PROPERTY(qint64 durationMillis READ durationMillis NOTIFY figuresChanged)
    Q_PROPERTY(int tokens READ tokens NOTIFY figuresChanged)
    // Ticked for "Combine (合并)".
    Q_PROPERTY(bool ticked READ ticked WRITE setTicked NOTIFY tickedChanged)
    // This answer is the one the next "continue" prompt carries.
    Q_PROPERTY(bool carried READ carried NOTIFY carriedChanged)
    // Marked the best of its turn ("Best (最佳)"); kept on its record.
    Q_PROPERTY(bool best READ best NOTIFY bestChanged)

public:
    // How the request's messages were made, which decides where its answer goes.
    enum class Kind { Shared, OwnThread, Combined };

    CompareColumn(int liveKey, QString model, QString label, QList<ChatMessage> messages, Kind kind,
                  QObject* parent);

    QString model() const { return m_model; }
    QString label() const { return m_label; }
    bool combined() const { return m_kind == Kind::Combined; }
    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }
    QString state() const { return m_state; }
    QString reason() const { return m_reason; }
    bool hasRecord() const { return !m_record.isNull(); }
    SharedRecord record() const { return m_record; }
    QString figures() const;
    qint64 firstPieceMillis() const { return m_firstPieceMillis; }
    qint64 durationMillis() const;
    int tokens() const { return m_tokens; }
    bool ticked() const { return m_ticked; }
    void setTicked(bool ticked);
    bool carried() const { return m_carried; }
    void setCarried(bool carried);
    bool best() const { return m_best; }
    void setBest(bool best);
    int liveKey() const { return m_liveKey; }
    const QList<ChatMessage>& messages() const { return m_messages; }
    bool running() const { return m_state == u"running"; }
    // Sent again as a request of its own (not a retry under its chip).
    bool resent() const { return m_resent; }

    // Hands this answer to an answer view (a ChatAnswerView): its text now, then every piece
    // as it comes, straight from C++ (no script runs per piece).
    Q_INVOKABLE void showIn(QQuickItem* view);

    void appendPiece(const QString& piece);
    // The model ended with this answer (as the server settled it) and its record.
    void finish(const SharedRecord& record, const QString& answer, const QJsonValue& usage);
    void fail(const QString& reason);
    void stop();
    // An answer that ended before this session (a kept conversation's; its column has live key
    // 0, no request's): its record, text, state ("done", "stopped" or "failed") and figures (-1
    // when unknown).
    void settle(const SharedRecord& record, const QString& text, const QString& state,
                const QString& reason, qint64 firstPieceMillis, qint64 durationMillis,
                const QJsonValue& usage);
    // Running again (a retry under the same key, or a new request under a new one).
    void restart(int liveKey);
    // Emits figuresChanged while running, for the ticking duration.
    void tick();

signals:
    void textAppended(const QString& piece);
    void textReplaced();
    void stateChanged();
    void figuresChanged();
    void tickedChanged();
    void carriedChanged();
    void bestChanged();

private:
    void setState(const QString& state);

    int m_liveKey;
    QString m_model;
    QString m_label;
    QList<ChatMessage> m_messages;
    Kind m_kind;
    QString m_text;
    QString m_state = QStringLiteral("running");
    QString m_reason;
    SharedRecord m_record;
    QElapsedTimer m_clock;
    qint64 m_firstPieceMillis = -1;
    qint64 m_endMillis = -1;
    int m_tokens = -1;
    bool m_ticked = true;
    bool m_carried = false;
    bool m_best = false;
    bool m_resent = false;
};

// The compare view's state: every dispatch (a turn: one prompt, one column per model) kept
// for comparing, the turn shown as a list model of its columns (one role, "column", the
// CompareColumn itself), and the view's settings, which the client remembers: the layout
// ("columns", "grid" or "tabs"), the columns per row of the grid (2–4) and whether the
// columns scroll together.
class CompareSession : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ rowCount NOTIFY shownChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
    Q_PROPERTY(QString prompt READ prompt NOTIFY shownChanged)
    Q_PROPERTY(bool shownIsLatest READ shownIsLatest NOTIFY shownChanged)
    Q_PROPERTY(bool hasTurns READ hasTurns NOTIFY turnsChanged)
    Q_PROPERTY(QString layout READ layout WRITE setLayout NOTIFY settingsChanged)
    Q_PROPERTY(int perRow READ perRow WRITE setPerRow NOTIFY settingsChanged)
    Q_PROPERTY(
        bool scrollTogether READ scrollTogether WRITE setScrollTogether NOTIFY settingsChanged)

public:
    explicit CompareSession(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isOpen() const { return m_open; }
    QString prompt() const;
    bool shownIsLatest() const { return m_shown >= 0 && m_shown == m_turns.size() - 1; }
    bool hasTurns() const { return !m_turns.isEmpty(); }
    QString layout() const { return m_layout; }
    void setLayout(const QString& layout);
    int perRow() const { return m_perRow; }
    void setPerRow(int perRow);
    bool scrollTogether() const { return m_scrollTogether; }
    void setScrollTogether(bool together);

    Q_INVOKABLE CompareColumn* columnAt(int row) const;
    // The newest turn, the turn of a record of the history, the turn of a live request.
    Q_INVOKABLE void openLatest();
    Q_INVOKABLE void openForRecord(QObject* record);
    Q_INVOKABLE void openForKey(int liveKey);
    Q_INVOKABLE void close();

    // A new turn for this prompt, the newest; its columns follow with addColumn.
    void beginTurn(const QString& prompt);
    // A column at the end of the newest turn (or, for a combined answer, of the turn shown).
    CompareColumn* addColumn(int liveKey, const QString& model, const QString& label,
                             const QList<ChatMessage>& messages, CompareColumn::Kind kind);
    CompareColumn* columnForKey(int liveKey) const;
    // The columns of the newest turn (for the answer the next prompt carries).
    QList<CompareColumn*> latestColumns() const;
    bool isInLatestTurn(const CompareColumn* column) const;
    QList<CompareColumn*> shownColumns() const;
    // The columns of the turn this column belongs to.
    QList<CompareColumn*> turnColumnsOf(const CompareColumn* column) const;

    struct Turn {
        QString prompt;
        QList<CompareColumn*> columns;
    };
    // Another conversation opened: its turns instead of these (the columns become the
    // session's). An open view shows the newest of them, or closes when there is none.
    void replaceTurns(QList<Turn> turns);

signals:
    void isOpenChanged();
    void shownChanged();
    void turnsChanged();
    void settingsChanged();

private:
    void show(int turn);
    int turnOfKey(int liveKey) const;
    void tick();

    QList<Turn> m_turns;
    int m_shown = -1;
    bool m_open = false;
    QString m_layout;
    int m_perRow = 3;
    bool m_scrollTogether = false;
    QTimer m_ticker;
};
