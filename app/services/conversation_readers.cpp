/*
 * Turns the JSON bodies of the conversation requests into values, or into a RequestError that says
 * what was wrong. An object is wrapped in a Members, its members are read one after another, and
 * finish gives the value only if no error was recorded. A bad member does not stop the reading:
 * the accessor returns an empty value and the first error is kept. Lists go through readList,
 * which hands an element's failure to the enclosing Members, so one bad element fails the whole
 * body. The answer id from a response header is parsed here too.
 */
#include "services/conversation_readers.h"

#include "services/json_type.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Reads the members of one object, remembering the first member that is missing or mistyped.
class Members {
public:
    // For anything but an object m_object is empty, so every required member would then count as
    // missing. Recording the error here first keeps the real cause, because later errors are
    // ignored.
    Members(const QJsonValue& value, QString where)
        : m_object(value.toObject())
        , m_where(std::move(where)) {
        if (!value.isObject())
            m_error = RequestError::other(QStringLiteral("The %1 is not an object (it is %2).")
                                              .arg(m_where, jsonTypeName(value)));
    }

    // The 0 returned on failure is only a filler; error() tells it from a real 0. The sign is not
    // checked.
    qint64 id(const QString& name) {
        const QJsonValue v = m_object.value(name);
        if (!isJsonInteger(v)) {
            wrong(name, QStringLiteral("an integer"), v);
            return 0;
        }
        return v.toInteger();
    }
    // An integer, or 0 when null or absent.
    qint64 optionalId(const QString& name) {
        // Only null and absent give 0. A member that is present with another type, such as "7",
        // still goes through id() and is an error.
        const QJsonValue v = m_object.value(name);
        if (v.isNull() || v.isUndefined())
            return 0;
        return id(name);
    }
    // A count of milliseconds, or -1 when it is absent, null, negative or not an integer
    // (figures the server may not have).
    qint64 optionalMillis(const QString& name) const {
        // Records no error, so an odd figure never fails the object around it: 0 stays 0 as a real
        // measurement, while -5 and "12" both give -1.
        const QJsonValue v = m_object.value(name);
        return isJsonInteger(v) && v.toInteger() >= 0 ? v.toInteger() : -1;
    }
    // Checks the type only; an empty string is accepted.
    QString text(const QString& name) {
        const QJsonValue v = m_object.value(name);
        if (!v.isString()) {
            wrong(name, QStringLiteral("a string"), v);
            return QString();
        }
        return v.toString();
    }
    // A string, or "" when null or absent.
    QString optionalText(const QString& name) {
        const QJsonValue v = m_object.value(name);
        if (v.isNull() || v.isUndefined())
            return {};
        return text(name);
    }
    // Absent and null count as false, but there is no conversion: a 1 or "true" is recorded as an
    // error.
    bool flag(const QString& name) {
        const QJsonValue v = m_object.value(name);
        if (v.isUndefined() || v.isNull())
            return false;
        if (!v.isBool()) {
            wrong(name, QStringLiteral("a boolean"), v);
            return false;
        }
        return v.toBool();
    }
    // An absent array is an error. A caller for whom it is optional has to look at value() first,
    // as readStoredTurn does for `answers`.
    QJsonArray array(const QString& name) {
        const QJsonValue v = m_object.value(name);
        if (!v.isArray()) {
            wrong(name, QStringLiteral("an array"), v);
            return QJsonArray();
        }
        return v.toArray();
    }
    // Unchecked access for members whose odd values are tolerated; gives an undefined value when
    // the member is absent.
    QJsonValue value(const QString& name) const { return m_object.value(name); }

    // Takes over the failure of a nested reader.
    template <typename T> T nested(const Result<T>& result) {
        // The inner error is kept in its own words, so the text names the innermost object, for
        // instance the stored answer and not the turn holding it.
        if (!result.ok()) {
            if (!m_error)
                m_error = result.error();
            return T{};
        }
        return result.value();
    }

    const std::optional<RequestError>& error() const { return m_error; }

private:
    // Keeps the first failure only. A turn without `id` gives: The member "id" of the turn is
    // missing. One with a wrong type names the wanted and the found type instead.
    void wrong(const QString& name, const QString& wanted, const QJsonValue& found) {
        if (m_error)
            return;
        m_error = RequestError::other(
            found.isUndefined()
                ? QStringLiteral("The member \"%1\" of the %2 is missing.").arg(name, m_where)
                : QStringLiteral("The member \"%1\" of the %2 is not %3 (it is %4).")
                      .arg(name, m_where, wanted, jsonTypeName(found)));
    }

    QJsonObject m_object;
    QString m_where;
    std::optional<RequestError> m_error;
};

// Has to come after the last read from `m`: an error drops the whole value, however much of it was
// filled.
template <typename T> Result<T> finish(const Members& m, T value) {
    if (m.error())
        return *m.error();
    return value;
}

Result<ChatMessage> readMessage(const QJsonValue& value) {
    Members m(value, QStringLiteral("turn's message"));
    // Braced initialisers are evaluated left to right, so a wrong `role` is reported before a
    // wrong `content`. The images stay empty.
    ChatMessage message{m.text(QStringLiteral("role")), m.text(QStringLiteral("content"))};
    return finish(m, message);
}

// `id`, `model` and `state` are required; the others fall back to 0, "", -1, false or null when
// absent.
Result<StoredAnswer> readStoredAnswer(const QJsonValue& value) {
    Members m(value, QStringLiteral("stored answer"));
    StoredAnswer answer;
    answer.id = m.id(QStringLiteral("id"));
    answer.turnId = m.optionalId(QStringLiteral("turn_id"));
    answer.model = m.text(QStringLiteral("model"));
    answer.text = m.optionalText(QStringLiteral("text"));
    answer.state = m.text(QStringLiteral("state"));
    answer.reason = m.optionalText(QStringLiteral("reason"));
    // Kept as raw JSON. Whatever is not an object becomes null without an error, so users of
    // `usage` meet just these two cases.
    const QJsonValue usage = m.value(QStringLiteral("usage"));
    answer.usage = usage.isObject() ? usage : QJsonValue(QJsonValue::Null);
    answer.durationMs = m.optionalMillis(QStringLiteral("duration_ms"));
    answer.firstPieceMs = m.optionalMillis(QStringLiteral("first_piece_ms"));
    answer.carried = m.flag(QStringLiteral("carried"));
    answer.best = m.flag(QStringLiteral("best"));
    answer.createdAt = m.optionalText(QStringLiteral("created_at"));
    return finish(m, answer);
}

template <typename T, typename Read> QList<T> readList(Members& m, const QString& name, Read read) {
    QList<T> list;
    const QJsonArray array = m.array(name);
    list.reserve(array.size());
    for (const QJsonValue& element : array) {
        // A failed element adds an empty T before the loop stops: with the second of three bad,
        // the list holds two entries. That is harmless only because finish then discards it.
        list.append(m.nested(read(element)));
        if (m.error())
            break;
    }
    return list;
}

// `withTurns` makes `turns` required; when false the member is not looked at, even if present.
Result<Conversation> readConversationObject(const QJsonValue& body, bool withTurns) {
    Members m(body, QStringLiteral("conversation"));
    Conversation conversation;
    conversation.id = m.id(QStringLiteral("id"));
    conversation.title = m.optionalText(QStringLiteral("title"));
    conversation.mode = m.optionalText(QStringLiteral("mode"));
    // `models` itself must be an array, but elements that are not strings are skipped: ["a", 3,
    // "b"] gives a and b.
    for (const QJsonValue& model : m.array(QStringLiteral("models")))
        if (model.isString())
            conversation.models << model.toString();
    conversation.createdAt = m.optionalText(QStringLiteral("created_at"));
    conversation.updatedAt = m.optionalText(QStringLiteral("updated_at"));
    if (withTurns)
        conversation.turns = readList<StoredTurn>(m, QStringLiteral("turns"), readStoredTurn);
    return finish(m, conversation);
}

Result<ConversationHit> readHit(const QJsonValue& value) {
    Members m(value, QStringLiteral("conversation search hit"));
    ConversationHit hit;
    hit.conversationId = m.id(QStringLiteral("conversation_id"));
    hit.title = m.optionalText(QStringLiteral("title"));
    hit.turnId = m.id(QStringLiteral("turn_id"));
    hit.prompt = m.optionalText(QStringLiteral("prompt"));
    hit.answerId = m.optionalId(QStringLiteral("answer_id"));
    hit.model = m.optionalText(QStringLiteral("model"));
    hit.text = m.optionalText(QStringLiteral("text"));
    hit.createdAt = m.optionalText(QStringLiteral("created_at"));
    return finish(m, hit);
}

Result<ModelStat> readModelStat(const QJsonValue& value) {
    Members m(value, QStringLiteral("model's figures"));
    ModelStat stat;
    stat.model = m.text(QStringLiteral("model"));
    // optionalId serves for plain counts here: absent means 0, a wrong type fails the row.
    stat.turnsAnswered = m.optionalId(QStringLiteral("turns_answered"));
    stat.timesBest = m.optionalId(QStringLiteral("times_best"));
    for (auto [name, target] :
         {std::pair{QStringLiteral("median_first_piece_ms"), &stat.medianFirstPieceMs},
          std::pair{QStringLiteral("median_tokens_per_second"), &stat.medianTokensPerSecond}}) {
        const QJsonValue v = m.value(name);
        // A figure that is absent, null, negative or not a number leaves the target at its initial
        // value, without an error. 0 is accepted.
        if (v.isDouble() && v.toDouble() >= 0)
            *target = v.toDouble();
    }
    return finish(m, stat);
}

template <typename T, typename Read>
Result<ConversationPage<T>> readPage(const QJsonValue& body, const QString& where, Read read) {
    Members m(body, where);
    ConversationPage<T> page;
    page.results = readList<T>(m, QStringLiteral("results"), read);
    // toObject() gives an empty object when `pagination` is absent or of another type, so the page
    // numbers keep their initial values; `results`, in contrast, is required.
    const QJsonObject pagination = m.value(QStringLiteral("pagination")).toObject();
    for (auto [name, target] : {std::pair{QStringLiteral("page"), &page.page},
                                std::pair{QStringLiteral("totalPages"), &page.totalPages}}) {
        const QJsonValue v = pagination.value(name);
        // Pages count from 1, so a 0 is ignored like a wrong type.
        if (isJsonInteger(v) && v.toInteger() >= 1)
            *target = v.toInteger();
    }
    return finish(m, page);
}

} // namespace

// `answers` may be absent, but a null there is an error, as is any other value that is not an
// array.
Result<StoredTurn> readStoredTurn(const QJsonValue& body) {
    Members m(body, QStringLiteral("turn"));
    StoredTurn turn;
    turn.id = m.id(QStringLiteral("id"));
    turn.prompt = m.text(QStringLiteral("prompt"));
    turn.messages = readList<ChatMessage>(m, QStringLiteral("messages"), readMessage);
    turn.createdAt = m.optionalText(QStringLiteral("created_at"));
    // A turn just made has no answers yet; the member may then be left out.
    if (!m.value(QStringLiteral("answers")).isUndefined())
        turn.answers = readList<StoredAnswer>(m, QStringLiteral("answers"), readStoredAnswer);
    return finish(m, turn);
}

Result<Conversation> readConversation(const QJsonValue& body) {
    // A body that is not an object has no `turns` here and is then rejected by Members. A `turns`
    // of null does count as present and fails as not being an array.
    return readConversationObject(body, body.toObject().contains(QStringLiteral("turns")));
}

Result<ConversationListPage> readConversationListPage(const QJsonValue& body) {
    return readPage<Conversation>(
        body, QStringLiteral("conversation list"),
        [](const QJsonValue& v) { return readConversationObject(v, false); });
}

Result<ConversationHitPage> readConversationHitPage(const QJsonValue& body) {
    return readPage<ConversationHit>(body, QStringLiteral("conversation search answer"), readHit);
}

// Takes a positive decimal number with blanks around it allowed: " 42 " gives 42, while "", "abc",
// "0", "-3" and a number too large for 64 bits give nullopt.
std::optional<qint64> readAnswerIdHeader(const QByteArray& value) {
    bool ok = false;
    const qint64 id = value.trimmed().toLongLong(&ok);
    if (!ok || id <= 0)
        return std::nullopt;
    return id;
}

Result<QList<ModelStat>> readModelStats(const QJsonValue& body) {
    Members m(body, QStringLiteral("table of the models' figures"));
    // The list is read before finish runs, and `m` is passed by reference, so an error found in a
    // row is seen there.
    return finish(m, readList<ModelStat>(m, QStringLiteral("results"), readModelStat));
}
