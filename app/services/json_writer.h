#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <memory>
#include <utility>
#include <variant>

// A JSON value whose objects keep their members in the order they were given.
// QJsonObject sorts its keys, but request bodies must list their members in a
// fixed order, e.g.
//   OrderedJson::object({{"email", email}, {"password", password}}).toJson()
//   -> {"email":"...","password":"..."}
// Leaves may be any QJsonValue (objects inside a QJsonValue keep QJsonObject's
// sorted order, which is fine where the order does not matter).
class OrderedJson {
public:
    using Member = std::pair<QString, OrderedJson>;

    OrderedJson() = default; // null
    OrderedJson(const QJsonValue& value)
        : m_data(value) {}
    OrderedJson(const QString& text)
        : m_data(QJsonValue(text)) {}
    OrderedJson(const char* text)
        : m_data(QJsonValue(QString::fromUtf8(text))) {}
    OrderedJson(bool value)
        : m_data(QJsonValue(value)) {}
    OrderedJson(int value)
        : m_data(QJsonValue(value)) {}
    OrderedJson(qint64 value)
        : m_data(QJsonValue(value)) {}
    OrderedJson(double value)
        : m_data(QJsonValue(value)) {}
    OrderedJson(std::nullptr_t) {}
    OrderedJson(const QJsonObject& object)
        : m_data(QJsonValue(object)) {}
    OrderedJson(const QJsonArray& array)
        : m_data(QJsonValue(array)) {}

    static OrderedJson object(QList<Member> members);
    static OrderedJson array(QList<OrderedJson> elements);

    // Compact UTF-8 JSON text.
    QByteArray toJson() const;
    void appendTo(QByteArray& out) const;

private:
    struct Object {
        QList<Member> members;
    };
    struct Array {
        QList<OrderedJson> elements;
    };
    std::variant<QJsonValue, std::shared_ptr<Object>, std::shared_ptr<Array>> m_data =
        QJsonValue(QJsonValue::Null);
};
