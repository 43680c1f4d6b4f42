#include "services/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
// Qt writes a value only inside an array or object: write "[v]" and strip the brackets,
// which leaves Qt's escaping and number formatting intact.
void appendValue(QByteArray& out, const QJsonValue& value) {
    if (value.isUndefined()) {
        out += "null";
        return;
    }
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    out.append(wrapped.constData() + 1, wrapped.size() - 2);
}
} // namespace

OrderedJson OrderedJson::object(QList<Member> members) {
    OrderedJson json;
    json.m_data = std::make_shared<Object>(Object{std::move(members)});
    return json;
}

OrderedJson OrderedJson::array(QList<OrderedJson> elements) {
    OrderedJson json;
    json.m_data = std::make_shared<Array>(Array{std::move(elements)});
    return json;
}

QByteArray OrderedJson::toJson() const {
    QByteArray out;
    appendTo(out);
    return out;
}

void OrderedJson::appendTo(QByteArray& out) const {
    if (const auto* value = std::get_if<QJsonValue>(&m_data)) {
        appendValue(out, *value);
    } else if (const auto* object = std::get_if<std::shared_ptr<Object>>(&m_data)) {
        out += '{';
        bool first = true;
        for (const Member& member : (*object)->members) {
            if (!first)
                out += ',';
            first = false;
            appendValue(out, QJsonValue(member.first));
            out += ':';
            member.second.appendTo(out);
        }
        out += '}';
    } else {
        const auto& array = std::get<std::shared_ptr<Array>>(m_data);
        out += '[';
        bool first = true;
        for (const OrderedJson& element : array->elements) {
            if (!first)
                out += ',';
            first = false;
            element.appendTo(out);
        }
        out += ']';
    }
}
