#include "services/request_error.h"

#include <QJsonObject>

QString RequestError::kindName(Kind kind) {
    switch (kind) {
    case Kind::BadResponse:
        return QStringLiteral("Bad response");
    case Kind::SendTimeout:
        return QStringLiteral("Send timeout");
    case Kind::ReceiveTimeout:
        return QStringLiteral("Receive timeout");
    case Kind::ConnectionError:
        return QStringLiteral("Connection error");
    case Kind::Other:
        break;
    }
    return QStringLiteral("Exception");
}

QString RequestError::text() const {
    return kindName(kind) + QStringLiteral(": ") + message;
}

QString RequestError::bodyErrorMember() const {
    const QJsonValue error = body.toObject().value(QStringLiteral("error"));
    return error.isString() ? error.toString() : QString();
}

RequestError RequestError::badResponse(int status, const QString& reason, QJsonValue body) {
    RequestError error;
    error.kind = Kind::BadResponse;
    error.statusCode = status;
    error.body = std::move(body);
    error.message = reason.isEmpty()
                        ? QStringLiteral("The server answered with status %1.").arg(status)
                        : QStringLiteral("The server answered with status %1 (%2).")
                              .arg(QString::number(status), reason);
    return error;
}

RequestError RequestError::other(const QString& message) {
    RequestError error;
    error.kind = Kind::Other;
    error.message = message;
    return error;
}
