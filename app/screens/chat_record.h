#pragma once

#include "screens/prompt_image.h"

#include <QEnableSharedFromThis>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// One record: a chat answer made on the chat screen (api_name, prompt, answer, usage,
// timestamp, timestampmillisasid) or a notebook entry / search result as the backend
// returned it (id, notebook_id, api_name, prompt, answer, created_at, and optionally usage and
// timestampmillisasid). The members are kept as they came, absent members stay absent.
//
// A record is one shared object: the list that fetched or made it, its card and the record
// screen all hold the same ChatRecord, so an edit of the answer on the record screen is seen
// by the opener. Hold it as a SharedRecord in C++; QML receives the plain pointer (the object
// is owned by C++, never by the QML engine) and reads the members under their JSON names:
//     record.api_name, record.prompt, record.answer, record.usage, record.timestamp,
//     record.timestampmillisasid, record.id, record.notebook_id, record.created_at
// An absent member reads as undefined, a JSON null as null, text as a string, numbers as
// numbers and `usage` as a plain JS object. Every change emits changed().
class ChatRecord : public QObject, public QEnableSharedFromThis<ChatRecord> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("records are made in C++ and handed to the views")
    Q_PROPERTY(QVariant api_name READ apiName NOTIFY changed)
    Q_PROPERTY(QVariant prompt READ prompt NOTIFY changed)
    Q_PROPERTY(QVariant answer READ answer WRITE setAnswerVariant NOTIFY changed)
    Q_PROPERTY(QVariant usage READ usage NOTIFY changed)
    Q_PROPERTY(QVariant timestamp READ timestamp NOTIFY changed)
    Q_PROPERTY(QVariant timestampmillisasid READ timestampMillisAsId NOTIFY changed)
    Q_PROPERTY(QVariant id READ id NOTIFY changed)
    Q_PROPERTY(QVariant notebook_id READ notebookId NOTIFY changed)
    Q_PROPERTY(QVariant created_at READ createdAt NOTIFY changed)
    // Convenience for views: `usage` is an object (not null, not absent).
    Q_PROPERTY(bool hasUsage READ hasUsage NOTIFY changed)
    // How long the answer took and its rate, e.g. "6.3 s · 65 tok/s" (see timing()).
    Q_PROPERTY(QString timing READ timing NOTIFY changed)
    // How the answer ended: "complete", "stopped" (by the user) or "failed" (with a reason), and
    // what a card says of the last two: "Stopped (已停止)", "Failed (失败): reason"; "" when
    // complete.
    Q_PROPERTY(QString answerState READ answerState NOTIFY changed)
    Q_PROPERTY(QString answerStateLabel READ answerStateLabel NOTIFY changed)
    // The images attached to the prompt ({name, thumbnail, size} each), and what the record says
    // when its model was sent the text only ("" otherwise).
    Q_PROPERTY(QVariantList images READ imageList NOTIFY changed)
    Q_PROPERTY(QString imagesNote READ imagesNote NOTIFY changed)
    // The answer the user marked the best of its turn ("Best (最佳)" of the compare view).
    Q_PROPERTY(bool best READ best NOTIFY changed)

public:
    // A record over the given members (a backend object as it came, or a chat answer).
    static QSharedPointer<ChatRecord> create(const QJsonObject& members = {});
    // A chat answer of the chat screen. usage is an object or null.
    static QSharedPointer<ChatRecord> createChat(const QString& apiName, const QString& prompt,
                                                 const QString& answer, const QJsonValue& usage,
                                                 const QString& timestamp,
                                                 qint64 timestampMillisAsId);
    // One record per element of a backend array; an element that is not an object becomes an
    // empty record, so positions stay those of the array.
    static QList<QSharedPointer<ChatRecord>> fromArray(const QJsonArray& array);

    // The member under key; QJsonValue::Undefined when absent.
    QJsonValue value(const QString& key) const { return m_members.value(key); }
    bool contains(const QString& key) const { return m_members.contains(key); }
    // Sets (or, with an undefined value, removes) one member and emits changed().
    void setValue(const QString& key, const QJsonValue& value);

    // The members as they are now (the edited answer included), e.g. for
    // BackendApi::addEntry(token, notebookId, record->toJson(), ...), which posts
    // notebook_id, api_name, prompt, answer and timestampmillisasid in that order (absent
    // members as null) and nothing else.
    QJsonObject toJson() const { return m_members; }

    // The answer as text ("" when absent or not text) and its edit.
    QString answerText() const;
    void setAnswer(const QString& answer);

    QVariant apiName() const { return variant(QStringLiteral("api_name")); }
    QVariant prompt() const { return variant(QStringLiteral("prompt")); }
    QVariant answer() const { return variant(QStringLiteral("answer")); }
    QVariant usage() const { return variant(QStringLiteral("usage")); }
    QVariant timestamp() const { return variant(QStringLiteral("timestamp")); }
    QVariant timestampMillisAsId() const { return variant(QStringLiteral("timestampmillisasid")); }
    QVariant id() const { return variant(QStringLiteral("id")); }
    QVariant notebookId() const { return variant(QStringLiteral("notebook_id")); }
    QVariant createdAt() const { return variant(QStringLiteral("created_at")); }
    bool hasUsage() const { return value(QStringLiteral("usage")).isObject(); }

    // The time from the answer's request to its end, known for answers made on the chat
    // screen. It is no member: neither toJson() nor a saved entry carries it.
    void setAnswerMillis(qint64 milliseconds);
    qint64 answerMillis() const { return m_answerMillis; }
    // "6.3 s · 65 tok/s": the seconds with one decimal and usage.total_tokens per second
    // (the rate only when total_tokens is a number); empty when the time is unknown.
    QString timing() const;

    // How the answer ended (see answerState); no member either. A stopped or failed answer holds
    // the text that had arrived.
    void setAnswerState(const QString& state, const QString& reason = {});
    QString answerState() const { return m_answerState; }
    QString answerStateReason() const { return m_answerStateReason; }
    QString answerStateLabel() const;

    // The prompt's images, and whether this model went without them; no members either: the
    // entry a record is saved as notes them in its answer text (entryJson).
    void setPromptImages(PromptImages images, bool withheld);
    const PromptImages& promptImages() const { return m_images; }
    bool imagesWithheld() const { return m_imagesWithheld; }
    QVariantList imageList() const { return imageViewList(m_images); }
    QString imagesNote() const;
    // toJson() for a notebook entry: the answer ends with a line naming the attachments (the
    // entry has no member for them).
    QJsonObject entryJson() const;
    // Whether the user marked it the best of its turn; no member either.
    void setBest(bool best);
    bool best() const { return m_best; }

    // A member as it prints in debug lines: text as is, numbers in decimal, objects and
    // arrays as compact JSON, absent or null as "null".
    QString printable(const QString& key) const;

signals:
    void changed();

private:
    explicit ChatRecord(const QJsonObject& members);
    QVariant variant(const QString& key) const;
    void setAnswerVariant(const QVariant& answer);

    QJsonObject m_members;
    qint64 m_answerMillis = -1;
    QString m_answerState = QStringLiteral("complete");
    QString m_answerStateReason;
    PromptImages m_images;
    bool m_imagesWithheld = false;
    bool m_best = false;
};

using SharedRecord = QSharedPointer<ChatRecord>;
using SharedRecordList = QList<SharedRecord>;
