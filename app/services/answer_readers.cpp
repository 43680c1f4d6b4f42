#include "services/answer_readers.h"

#include "services/json_type.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

RequestError missingOrMistyped(const QString& member, const QString& where, const QString& wanted,
                               const QJsonValue& found) {
    if (found.isUndefined())
        return RequestError::other(
            QStringLiteral("The member \"%1\" of the %2 is missing.").arg(member, where));
    return RequestError::other(QStringLiteral("The member \"%1\" of the %2 is not %3 (it is %4).")
                                   .arg(member, where, wanted, jsonTypeName(found)));
}

// `pagination`.`total` when it is a non-negative integer, else -1 (the count is optional).
qint64 entryCount(const QJsonValue& pagination) {
    const QJsonValue total = pagination.toObject().value(QStringLiteral("total"));
    return isJsonInteger(total) && total.toInteger() >= 0 ? total.toInteger() : -1;
}

} // namespace

Result<LoginAnswer> readLoginAnswer(int statusCode, const QJsonValue& body) {
    if (statusCode != 200)
        return LoginAnswer{statusCode, std::nullopt};
    const QJsonValue token = body.toObject().value(QStringLiteral("token"));
    if (!token.isString())
        return missingOrMistyped(QStringLiteral("token"), QStringLiteral("login answer"),
                                 QStringLiteral("a string"), token);
    return LoginAnswer{200, token.toString()};
}

Result<QJsonArray> readNotebookList(const QJsonValue& body) {
    if (!body.isArray())
        return RequestError::other(
            QStringLiteral("The notebook list is not a JSON array (it is %1).")
                .arg(jsonTypeName(body)));
    return body.toArray();
}

Result<EntriesPage> readEntriesPage(const QJsonValue& body) {
    const QJsonObject object = body.toObject();
    const QJsonValue results = object.value(QStringLiteral("results"));
    if (!results.isArray())
        return missingOrMistyped(QStringLiteral("results"), QStringLiteral("entry page"),
                                 QStringLiteral("an array"), results);
    const QJsonValue pagination = object.value(QStringLiteral("pagination"));
    const QJsonValue totalPages = pagination.toObject().value(QStringLiteral("totalPages"));
    if (!isJsonInteger(totalPages))
        return missingOrMistyped(QStringLiteral("pagination.totalPages"),
                                 QStringLiteral("entry page"), QStringLiteral("an integer"),
                                 totalPages);
    return EntriesPage{results.toArray(), totalPages.toInteger(), entryCount(pagination)};
}

Result<SearchPage> readSearchPage(const QJsonValue& body) {
    const QJsonObject object = body.toObject();
    const QJsonValue results = object.value(QStringLiteral("results"));
    if (!body.isObject() || results.isUndefined() || results.isNull())
        return SearchPage{};
    if (!results.isArray())
        return missingOrMistyped(QStringLiteral("results"), QStringLiteral("search answer"),
                                 QStringLiteral("an array"), results);
    SearchPage page;
    page.results = results.toArray();
    page.hasPagination = object.value(QStringLiteral("pagination")).isObject();
    page.total = entryCount(object.value(QStringLiteral("pagination")));
    const QJsonObject pagination = object.value(QStringLiteral("pagination")).toObject();
    for (auto [name, target] : {std::pair{QStringLiteral("page"), &page.page},
                                std::pair{QStringLiteral("totalPages"), &page.totalPages}}) {
        const QJsonValue v = pagination.value(name);
        if (v.isUndefined() || v.isNull())
            continue;
        if (!isJsonInteger(v))
            return missingOrMistyped(QStringLiteral("pagination.") + name,
                                     QStringLiteral("search answer"), QStringLiteral("an integer"),
                                     v);
        *target = v.toInteger();
    }
    return page;
}

Result<ChatAnswer> readChatAnswer(const QJsonValue& body, const QString& model) {
    const QJsonObject object = body.toObject();
    const QJsonValue success = object.value(QStringLiteral("success"));
    if (!success.isBool())
        return missingOrMistyped(QStringLiteral("success"), QStringLiteral("chat answer"),
                                 QStringLiteral("a boolean"), success);
    if (!success.toBool())
        return RequestError::other(QStringLiteral("API response indicated failure for model: ") +
                                   model);
    const QJsonValue response = object.value(QStringLiteral("response"));
    if (!response.isString())
        return missingOrMistyped(QStringLiteral("response"), QStringLiteral("chat answer"),
                                 QStringLiteral("a string"), response);
    const QJsonValue usage = object.value(QStringLiteral("usage"));
    return ChatAnswer{response.toString(), usage.isObject() ? usage : QJsonValue(QJsonValue::Null)};
}

ChatStreamReader::ChatStreamReader(QString model, std::function<void(const QString&)> onDelta)
    : m_model(std::move(model))
    , m_onDelta(std::move(onDelta)) {}

void ChatStreamReader::feed(const QByteArray& bytes) {
    for (const quillora::sse::Event& event : m_parser.feed(bytes)) {
        if (m_outcome)
            return; // nothing counts after the end
        read(event);
    }
    if (!m_outcome && m_parser.overflowed())
        fail(QStringLiteral("The answer stream sent an event too large to read."));
}

void ChatStreamReader::read(const quillora::sse::Event& event) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(event.data, &parseError);
    const QJsonObject data = doc.object();
    if (event.type == "delta") {
        const QJsonValue text = data.value(QStringLiteral("text"));
        if (!doc.isObject() || !text.isString())
            return fail(QStringLiteral("The answer stream sent a malformed piece."));
        if (m_onDelta)
            m_onDelta(text.toString());
    } else if (event.type == "done") {
        if (!doc.isObject())
            return fail(QStringLiteral("The answer stream ended with a malformed answer."));
        m_outcome = readChatAnswer(data, m_model);
    } else if (event.type == "error") {
        RequestError error = RequestError::other(
            QStringLiteral("API response indicated failure for model: ") + m_model);
        error.body = doc.isObject() ? QJsonValue(data) : QJsonValue(QString::fromUtf8(event.data));
        m_outcome = error;
    }
}

void ChatStreamReader::fail(const QString& message) {
    m_outcome = RequestError::other(message);
}
