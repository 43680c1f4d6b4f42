#pragma once

#include <QJsonValue>
#include <QString>

// A JSON number that is an integer a qint64 holds exactly (QJsonValue keeps every number as a
// double, so 4.0 counts and 4.5 or 1e300 do not).
bool isJsonInteger(const QJsonValue& value);

// What a JSON value is, as messages about a missing or mistyped member name it: "missing",
// "null", "a boolean", "an integer", "a number with a fraction or out of range", "a string",
// "an array" or "an object".
QString jsonTypeName(const QJsonValue& value);
