#pragma once

#include <QJsonValue>
#include <QString>
#include <optional>
#include <utility>
#include <variant>

// What a failed request gives its caller.
//
//  kind        BadResponse: an answer with a status outside 200..299 arrived;
//              SendTimeout / ReceiveTimeout: an inactivity time-out of the request ran out
//              while sending it / while waiting for or reading the answer;
//              ConnectionError: no connection, or it failed before the whole answer arrived;
//              Other: anything else (an answer that cannot be read, an unusable URL, ...).
//  statusCode  set for BadResponse only.
//  body        the decoded body of a bad response (a JSON value for a JSON content type,
//              else the text as a JSON string); undefined for the other kinds.
//  message     one English sentence; for a bad response it names the status code.
//  text()      what screens show after their failure prefix: the kind's name, ": ", message.
//              Kind names: "Bad response", "Send timeout", "Receive timeout",
//              "Connection error", and "Exception" for Other, so that a failure made with
//              RequestError::other("API response indicated failure for model: m") reads
//              "Exception: API response indicated failure for model: m".
struct RequestError {
    enum class Kind { BadResponse, SendTimeout, ReceiveTimeout, ConnectionError, Other };

    Kind kind = Kind::Other;
    std::optional<int> statusCode;
    QJsonValue body = QJsonValue(QJsonValue::Undefined);
    QString message;

    QString text() const;
    static QString kindName(Kind kind);

    // A bad response with this status (e.g. 401 for an expired login, 404).
    bool isStatus(int status) const { return kind == Kind::BadResponse && statusCode == status; }
    // True for a bad response; false for time-outs, connection errors and Other.
    bool hasResponse() const { return kind == Kind::BadResponse; }
    // Time-outs and connection errors: the request got no answer at all.
    bool isNoResponse() const {
        return kind == Kind::SendTimeout || kind == Kind::ReceiveTimeout ||
               kind == Kind::ConnectionError;
    }
    // The member "error" of a bad response's body object when it is a string, else empty.
    QString bodyErrorMember() const;

    static RequestError badResponse(int status, const QString& reason, QJsonValue body);
    static RequestError other(const QString& message);
};

// Either a value or a RequestError. Callbacks of the HTTP client and of the
// backend requests receive one.
template <typename T> class Result {
public:
    Result(T value)
        : m_data(std::move(value)) {}
    Result(RequestError error)
        : m_data(std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    const T& value() const { return std::get<0>(m_data); }
    T& value() { return std::get<0>(m_data); }
    const RequestError& error() const { return std::get<1>(m_data); }

private:
    std::variant<T, RequestError> m_data;
};
