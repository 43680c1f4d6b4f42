#include "services/json_type.h"

#include <QCborValue>

bool isJsonInteger(const QJsonValue& value) {
    return QCborValue::fromJsonValue(value).isInteger();
}

QString jsonTypeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return isJsonInteger(value) ? QStringLiteral("an integer")
                                    : QStringLiteral("a number with a fraction or out of range");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("missing");
}
