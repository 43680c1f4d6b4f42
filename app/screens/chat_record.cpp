#include "chat_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlEngine>

ChatRecord::ChatRecord(const QJsonObject& members)
    : m_members(members) {
    // Views receive the plain pointer; the shared pointers of C++ own the object.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

SharedRecord ChatRecord::create(const QJsonObject& members) {
    return SharedRecord(new ChatRecord(members), &QObject::deleteLater);
}

SharedRecord ChatRecord::createChat(const QString& apiName, const QString& prompt,
                                    const QString& answer, const QJsonValue& usage,
                                    const QString& timestamp, qint64 timestampMillisAsId) {
    QJsonObject members;
    members.insert(QStringLiteral("api_name"), apiName);
    members.insert(QStringLiteral("prompt"), prompt);
    members.insert(QStringLiteral("answer"), answer);
    members.insert(QStringLiteral("usage"), usage.isUndefined() ? QJsonValue() : usage);
    members.insert(QStringLiteral("timestamp"), timestamp);
    members.insert(QStringLiteral("timestampmillisasid"), timestampMillisAsId);
    return create(members);
}

SharedRecordList ChatRecord::fromArray(const QJsonArray& array) {
    SharedRecordList records;
    records.reserve(array.size());
    for (const QJsonValue& element : array)
        records.append(create(element.toObject()));
    return records;
}

void ChatRecord::setValue(const QString& key, const QJsonValue& value) {
    if (value.isUndefined()) {
        if (!m_members.contains(key))
            return;
        m_members.remove(key);
    } else {
        if (m_members.contains(key) && m_members.value(key) == value)
            return;
        m_members.insert(key, value);
    }
    emit changed();
}

void ChatRecord::setPromptImages(PromptImages images, bool withheld) {
    m_images = std::move(images);
    m_imagesWithheld = withheld && !m_images.isEmpty();
    emit changed();
}

QString ChatRecord::imagesNote() const {
    return m_imagesWithheld ? kImagesNotSentNote : QString();
}

QJsonObject ChatRecord::entryJson() const {
    QJsonObject members = m_members;
    const QString line = attachmentLine(m_images, m_imagesWithheld);
    if (!line.isEmpty())
        members.insert(QStringLiteral("answer"), answerText() + QStringLiteral("\n\n") + line);
    return members;
}

QString ChatRecord::answerText() const {
    return value(QStringLiteral("answer")).toString();
}

void ChatRecord::setAnswer(const QString& answer) {
    setValue(QStringLiteral("answer"), answer);
}

void ChatRecord::setAnswerVariant(const QVariant& answer) {
    setAnswer(answer.toString());
}

QVariant ChatRecord::variant(const QString& key) const {
    const QJsonValue member = m_members.value(key);
    if (member.isUndefined())
        return {};
    return member.toVariant();
}

QString ChatRecord::printable(const QString& key) const {
    const QJsonValue member = m_members.value(key);
    switch (member.type()) {
    case QJsonValue::String:
        return member.toString();
    case QJsonValue::Bool:
        return member.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = member.toDouble();
        if (number == double(qint64(number)))
            return QString::number(member.toInteger());
        return QString::number(number);
    }
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(member.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(member.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}

void ChatRecord::setAnswerMillis(qint64 milliseconds) {
    if (m_answerMillis == milliseconds)
        return;
    m_answerMillis = milliseconds;
    emit changed();
}

QString ChatRecord::timing() const {
    if (m_answerMillis < 0)
        return {};
    const double seconds = m_answerMillis / 1000.0;
    QString text = QString::number(seconds, 'f', 1) + QStringLiteral(" s");
    const QJsonValue tokens =
        value(QStringLiteral("usage")).toObject().value(QStringLiteral("total_tokens"));
    if (tokens.isDouble() && m_answerMillis > 0)
        text += QStringLiteral(" · ") + QString::number(qRound64(tokens.toDouble() / seconds)) +
                QStringLiteral(" tok/s");
    return text;
}

void ChatRecord::setAnswerState(const QString& state, const QString& reason) {
    if (m_answerState == state && m_answerStateReason == reason)
        return;
    m_answerState = state;
    m_answerStateReason = reason;
    emit changed();
}

void ChatRecord::setBest(bool best) {
    if (m_best == best)
        return;
    m_best = best;
    emit changed();
}

QString ChatRecord::answerStateLabel() const {
    if (m_answerState == u"stopped")
        return QStringLiteral("Stopped (已停止)");
    if (m_answerState == u"failed")
        return m_answerStateReason.isEmpty()
                   ? QStringLiteral("Failed (失败)")
                   : QStringLiteral("Failed (失败): ") + m_answerStateReason;
    return {};
}
