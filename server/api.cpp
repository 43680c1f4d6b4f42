#include "api.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

namespace quillora::server {

namespace {

constexpr qsizetype kMaxEmail = 254;
constexpr qsizetype kMaxPasswordBytes = 1024;
constexpr qsizetype kMaxNotebookName = 200;
constexpr qsizetype kMaxApiName = 200;
constexpr qsizetype kMaxPrompt = 50'000;
constexpr qsizetype kMaxAnswer = 200'000;
constexpr qsizetype kMaxKeyword = 200;
constexpr qint64 kDefaultPageSize = 6;
constexpr qint64 kMaxPageSize = 100;
constexpr qint64 kMaxPage = 1'000'000'000;
constexpr qsizetype kMaxMessages = 100;
constexpr qsizetype kMaxMessageChars = 200'000;

QByteArray toJson(const QJsonValue& v) {
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

HttpResponse jsonResponse(int status, const QJsonValue& v) {
    return HttpResponse::json(status, toJson(v));
}

HttpResponse error(int status, const QString& message) {
    return jsonResponse(status, QJsonObject{{QStringLiteral("error"), message}});
}

HttpResponse chatError(int status, const QString& message) {
    return jsonResponse(status, QJsonObject{{QStringLiteral("success"), false},
                                            {QStringLiteral("error"), message}});
}

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Reads the request body as a JSON object or explains why it is not one.
std::optional<QJsonObject> bodyObject(const HttpRequest& request, QString* problem) {
    if (request.body.isEmpty()) {
        *problem = QStringLiteral("the request body must be a JSON object");
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *problem = QStringLiteral("malformed JSON: %1 at offset %2")
                       .arg(parseError.errorString())
                       .arg(parseError.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *problem = QStringLiteral("the request body must be a JSON object");
        return std::nullopt;
    }
    return doc.object();
}

std::optional<qint64> asInteger(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9007199254740991.0)
        return std::nullopt;
    return qint64(d);
}

// Member checks that fill *problem with the first failure.
struct Members {
    const QJsonObject& object;
    QString problem;

    std::optional<QString> string(const char* name, qsizetype maxChars, bool required = true) {
        const QJsonValue v = object.value(QLatin1String(name));
        if (v.isUndefined()) {
            if (required)
                fail(QStringLiteral("member \"%1\" is missing").arg(QLatin1String(name)));
            return std::nullopt;
        }
        if (!v.isString()) {
            fail(QStringLiteral("member \"%1\" must be a string").arg(QLatin1String(name)));
            return std::nullopt;
        }
        const QString s = v.toString();
        if (s.size() > maxChars) {
            fail(QStringLiteral("member \"%1\" is too long (at most %2 characters)")
                     .arg(QLatin1String(name))
                     .arg(maxChars));
            return std::nullopt;
        }
        return s;
    }
    std::optional<qint64> integer(const char* name, bool nullable = false) {
        const QJsonValue v = object.value(QLatin1String(name));
        if (v.isUndefined() && !nullable) {
            fail(QStringLiteral("member \"%1\" is missing").arg(QLatin1String(name)));
            return std::nullopt;
        }
        if (nullable && (v.isUndefined() || v.isNull()))
            return std::nullopt;
        const auto n = asInteger(v);
        if (!n)
            fail(QStringLiteral("member \"%1\" must be an integer").arg(QLatin1String(name)));
        return n;
    }
    void fail(const QString& text) {
        if (problem.isEmpty())
            problem = text;
    }
    bool ok() const { return problem.isEmpty(); }
};

std::optional<qint64> parseId(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    const qint64 v = text.toLongLong();
    if (v <= 0)
        return std::nullopt;
    return v;
}

// page and pageSize from the query: absent means the default; pageSize is
// capped; anything that is not a positive integer is refused.
bool pageParameters(const HttpRequest& request, qint64* page, qint64* pageSize, QString* problem) {
    auto read = [&](const char* name, qint64 fallback, qint64 max, bool clamp, qint64* out) {
        const QByteArray raw = request.queryValue(name);
        if (raw.isNull()) {
            *out = fallback;
            return true;
        }
        bool ok = raw.size() <= 12 && !raw.isEmpty();
        for (char c : raw)
            ok = ok && c >= '0' && c <= '9';
        const qint64 v = ok ? raw.toLongLong() : 0;
        if (!ok || v < 1 || (!clamp && v > max)) {
            *problem = QStringLiteral("query parameter \"%1\" must be an integer from 1 to %2")
                           .arg(QLatin1String(name))
                           .arg(max);
            return false;
        }
        *out = std::min(v, max);
        return true;
    };
    return read("page", 1, kMaxPage, false, page) &&
           read("pageSize", kDefaultPageSize, kMaxPageSize, true, pageSize);
}

QJsonObject pageJson(const EntryPage& page, qint64 pageNumber, qint64 pageSize) {
    QJsonArray results;
    for (const EntryRecord& e : page.entries)
        results.append(entryJson(e));
    const qint64 totalPages = std::max<qint64>(1, (page.total + pageSize - 1) / pageSize);
    return QJsonObject{
        {QStringLiteral("results"), results},
        {QStringLiteral("pagination"), QJsonObject{{QStringLiteral("page"), pageNumber},
                                                   {QStringLiteral("pageSize"), pageSize},
                                                   {QStringLiteral("total"), page.total},
                                                   {QStringLiteral("totalPages"), totalPages}}}};
}

QJsonObject notebookJson(const NotebookRecord& n) {
    return QJsonObject{{QStringLiteral("id"), n.id},
                       {QStringLiteral("name"), n.name},
                       {QStringLiteral("created_at"), isoUtc(n.createdMs)}};
}

bool plausibleEmail(const QString& email) {
    static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    return shape.match(email).hasMatch();
}

QString emailKey(const QString& email) {
    return email.trimmed().toCaseFolded();
}

QString clientAddress(const HttpRequest& request, bool trustForwarded) {
    if (trustForwarded) {
        const QByteArray forwarded = request.header("x-forwarded-for");
        if (!forwarded.isEmpty())
            return QString::fromLatin1(forwarded.split(',').last().trimmed());
    }
    return request.peer.toString();
}

} // namespace

QString isoUtc(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QJsonObject entryJson(const EntryRecord& e) {
    return QJsonObject{
        {QStringLiteral("id"), e.id},
        {QStringLiteral("notebook_id"), e.notebookId},
        {QStringLiteral("api_name"), e.apiName},
        {QStringLiteral("prompt"), e.prompt},
        {QStringLiteral("answer"), e.answer},
        {QStringLiteral("timestampmillisasid"),
         e.timestampMillis ? QJsonValue(double(*e.timestampMillis)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("created_at"), isoUtc(e.createdMs)},
    };
}

Api::Api(std::shared_ptr<const ServerContext> context, QString connectionName, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_storage(std::make_unique<Storage>(m_context->config.database, std::move(connectionName)))
    , m_vendors(new VendorClient(m_context->config.vendorTimeoutMs, this)) {
    m_storage->setSearchCache(m_context->searchCache);
    QString problem;
    m_storageOpen = m_storage->open(&problem);
    if (!m_storageOpen)
        qWarning("database: %s", qPrintable(problem));
}

Api::~Api() = default;

Storage& Api::storage() {
    if (!m_storageOpen) {
        QString problem;
        m_storageOpen = m_storage->open(&problem);
        if (!m_storageOpen)
            throw StorageError(problem.toStdString());
    }
    return *m_storage;
}

std::optional<qint64> Api::authenticate(const HttpRequest& request) {
    const QByteArray token = request.header("x-auth-token");
    if (token.isEmpty())
        return std::nullopt;
    return m_context->signer.verify(token, nowMs() / 1000);
}

void Api::handle(HttpRequest&& request, HttpResponder&& responder) {
    bool deferred = false;
    HttpResponse response;
    try {
        response = route(request, responder, &deferred);
    } catch (const StorageError& e) {
        qWarning("storage failure on %s %s: %s", request.method.constData(),
                 request.rawPath.left(200).constData(), e.what());
        response = error(503, QStringLiteral("the database is not available; try again"));
    } catch (const std::exception& e) {
        qWarning("failure on %s %s: %s", request.method.constData(),
                 request.rawPath.left(200).constData(), e.what());
        response = error(500, QStringLiteral("internal error"));
    }
    if (!deferred)
        responder.send(std::move(response));
}

HttpResponse Api::route(HttpRequest& request, HttpResponder& responder, bool* deferred) {
    // Segments are matched raw, so that "%2F" inside a keyword stays part of
    // its one segment; placeholders are decoded afterwards.
    QList<QByteArray> raw = request.rawPath.split('/');
    raw.removeFirst();
    const QByteArray& method = request.method;
    auto methodNotAllowed = [](const char* allow) {
        HttpResponse r =
            error(405, QStringLiteral("method not allowed; use %1").arg(QLatin1String(allow)));
        r.headers.append(qMakePair(QByteArray("Allow"), QByteArray(allow)));
        return r;
    };
    const qsizetype n = raw.size();
    auto is = [&](std::initializer_list<const char*> literal) {
        if (qsizetype(literal.size()) != n)
            return false;
        qsizetype i = 0;
        for (const char* part : literal) {
            if (part && raw[i] != part)
                return false;
            ++i;
        }
        return true;
    };

    if (is({"healthz"}))
        return method == "GET" ? healthz() : methodNotAllowed("GET");
    if (n < 2 || raw[0] != "api")
        return error(404, QStringLiteral("no such endpoint"));

    if (is({"api", "auth", "register"}))
        return method == "POST" ? registerUser(request) : methodNotAllowed("POST");
    if (is({"api", "auth", "login"}))
        return method == "POST" ? login(request) : methodNotAllowed("POST");

    const bool chatRoute = is({"api", "ai", nullptr, "chat"});
    const bool known = chatRoute || is({"api", "notebooks", "create"}) ||
                       is({"api", "notebooks", "entry", "add"}) ||
                       is({"api", "notebooks", "entry", nullptr}) ||
                       is({"api", "notebooks", "entries", nullptr}) ||
                       is({"api", "notebooks", "users", nullptr, "search", nullptr}) ||
                       is({"api", "notebooks", nullptr});
    if (!known)
        return error(404, QStringLiteral("no such endpoint"));

    const auto userId = authenticate(request);
    if (!userId) {
        const QString text = request.header("x-auth-token").isEmpty()
                                 ? QStringLiteral("missing login token")
                                 : QStringLiteral("invalid or expired login token");
        return chatRoute ? chatError(401, text) : error(401, text);
    }

    if (chatRoute)
        return method == "POST"
                   ? chat(QString::fromUtf8(percentDecode(raw[2])), request, responder, deferred)
                   : methodNotAllowed("POST");
    if (is({"api", "notebooks", "create"}))
        return method == "POST" ? createNotebook(*userId, request) : methodNotAllowed("POST");
    if (is({"api", "notebooks", "entry", "add"}))
        return method == "POST" ? addEntry(*userId, request) : methodNotAllowed("POST");
    if (is({"api", "notebooks", "entry", nullptr})) {
        if (method == "DELETE")
            return deleteEntry(*userId, percentDecode(raw[3]));
        if (method == "PUT")
            return updateEntry(*userId, percentDecode(raw[3]), request);
        return methodNotAllowed("DELETE, PUT");
    }
    if (is({"api", "notebooks", "entries", nullptr}))
        return method == "GET" ? entriesPage(*userId, percentDecode(raw[3]), request)
                               : methodNotAllowed("GET");
    if (is({"api", "notebooks", "users", nullptr, "search", nullptr}))
        return method == "GET"
                   ? search(*userId, percentDecode(raw[3]), percentDecode(raw[5]), request)
                   : methodNotAllowed("GET");
    // /api/notebooks/{id}: the user's list (GET) or one notebook (DELETE).
    if (method == "GET")
        return listNotebooks(*userId, percentDecode(raw[2]));
    if (method == "DELETE")
        return deleteNotebook(*userId, percentDecode(raw[2]));
    return methodNotAllowed("GET, DELETE");
}

HttpResponse Api::healthz() {
    storage().schemaVersion(); // throws when the database is gone
    return jsonResponse(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
}

HttpResponse Api::registerUser(const HttpRequest& request) {
    QString problem;
    const auto body = bodyObject(request, &problem);
    if (!body)
        return error(400, problem);
    Members m{*body, {}};
    const auto email = m.string("email", kMaxEmail);
    const auto username = m.string("username", kMaxEmail, false);
    const auto password = m.string("password", kMaxPasswordBytes);
    if (!m.ok())
        return error(400, m.problem);
    const QString trimmed = email->trimmed();
    if (trimmed.isEmpty())
        return error(400, QStringLiteral("the e-mail address must not be empty"));
    if (!plausibleEmail(trimmed))
        return error(400, QStringLiteral("the e-mail address is not valid"));
    const QByteArray passwordBytes = password->toUtf8();
    if (passwordBytes.isEmpty())
        return error(400, QStringLiteral("the password must not be empty"));
    if (passwordBytes.size() > kMaxPasswordBytes)
        return error(
            400,
            QStringLiteral("the password is too long (at most %1 bytes)").arg(kMaxPasswordBytes));
    const QString key = emailKey(trimmed);
    if (storage().findUserByEmailKey(key))
        return error(409, QStringLiteral("this e-mail address is already registered"));
    const QByteArray hash = hashPassword(passwordBytes, m_context->passwordCost);
    if (hash.isEmpty())
        throw std::runtime_error("password hashing failed");
    const QString name = username && !username->trimmed().isEmpty() ? *username : trimmed;
    const auto id = storage().createUser(trimmed, key, name, hash, nowMs());
    if (!id)
        return error(409, QStringLiteral("this e-mail address is already registered"));
    return jsonResponse(201, QJsonObject{{QStringLiteral("id"), *id},
                                         {QStringLiteral("email"), trimmed},
                                         {QStringLiteral("username"), name}});
}

HttpResponse Api::login(const HttpRequest& request) {
    QString problem;
    const auto body = bodyObject(request, &problem);
    if (!body)
        return error(400, problem);
    Members m{*body, {}};
    const auto email = m.string("email", kMaxEmail);
    const auto password = m.string("password", kMaxPasswordBytes);
    if (!m.ok())
        return error(400, m.problem);
    const QString key = emailKey(*email);
    const QString address = clientAddress(request, m_context->config.trustForwardedFor);
    if (m_context->limiter->blocked(key, address)) {
        HttpResponse r =
            error(429, QStringLiteral("too many failed login attempts; try again later"));
        r.headers.append(qMakePair(QByteArray("Retry-After"),
                                   QByteArray::number(m_context->config.loginWindowSeconds)));
        return r;
    }
    const auto user = storage().findUserByEmailKey(key);
    const QByteArray passwordBytes = password->toUtf8();
    // An unknown address costs the same hash check, so that timing does not
    // tell which addresses are registered.
    const bool ok = user ? verifyPassword(user->passwordHash, passwordBytes)
                         : (verifyPassword(m_context->dummyHash, passwordBytes), false);
    if (!ok) {
        m_context->limiter->recordFailure(key, address);
        return error(401, QStringLiteral("invalid e-mail address or password"));
    }
    const qint64 now = nowMs() / 1000;
    const QByteArray token =
        m_context->signer.sign(user->id, now, now + qint64(m_context->config.tokenDays) * 86400);
    return jsonResponse(200, QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)}});
}

HttpResponse Api::listNotebooks(qint64 userId, const QByteArray& pathUserId) {
    const auto id = parseId(pathUserId);
    if (!id)
        return error(400, QStringLiteral("the user id must be a positive integer"));
    if (*id != userId)
        return error(404, QStringLiteral("user not found"));
    QJsonArray list;
    for (const NotebookRecord& n : storage().listNotebooks(userId))
        list.append(notebookJson(n));
    return jsonResponse(200, list);
}

HttpResponse Api::createNotebook(qint64 userId, const HttpRequest& request) {
    QString problem;
    const auto body = bodyObject(request, &problem);
    if (!body)
        return error(400, problem);
    Members m{*body, {}};
    const auto owner = m.integer("user_id");
    const auto name = m.string("name", kMaxNotebookName);
    if (!m.ok())
        return error(400, m.problem);
    if (name->trimmed().isEmpty())
        return error(400, QStringLiteral("the notebook name must not be empty"));
    if (*owner != userId)
        return error(404, QStringLiteral("user not found"));
    const auto notebook = storage().createNotebook(userId, *name, nowMs());
    if (!notebook)
        return error(401, QStringLiteral("the account of this login token no longer exists"));
    QJsonObject json = notebookJson(*notebook);
    json.insert(QStringLiteral("user_id"), userId);
    return jsonResponse(201, json);
}

HttpResponse Api::deleteNotebook(qint64 userId, const QByteArray& notebookId) {
    const auto id = parseId(notebookId);
    if (!id)
        return error(400, QStringLiteral("the notebook id must be a positive integer"));
    if (!storage().deleteNotebook(userId, *id))
        return error(404, QStringLiteral("notebook not found"));
    return jsonResponse(200,
                        QJsonObject{{QStringLiteral("message"), QStringLiteral("notebook deleted")},
                                    {QStringLiteral("id"), *id}});
}

HttpResponse Api::addEntry(qint64 userId, const HttpRequest& request) {
    QString problem;
    const auto body = bodyObject(request, &problem);
    if (!body)
        return error(400, problem);
    Members m{*body, {}};
    const auto notebookId = m.integer("notebook_id");
    const auto apiName = m.string("api_name", kMaxApiName);
    const auto prompt = m.string("prompt", kMaxPrompt);
    const auto answer = m.string("answer", kMaxAnswer);
    const auto stamp = m.integer("timestampmillisasid", true);
    if (!m.ok())
        return error(400, m.problem);
    if (*notebookId <= 0)
        return error(404, QStringLiteral("notebook not found"));
    const auto entry =
        storage().addEntry(userId, *notebookId, *apiName, *prompt, *answer, stamp, nowMs());
    if (!entry)
        return error(404, QStringLiteral("notebook not found"));
    return jsonResponse(201, entryJson(*entry));
}

HttpResponse Api::deleteEntry(qint64 userId, const QByteArray& entryId) {
    const auto id = parseId(entryId);
    if (!id)
        return error(400, QStringLiteral("the entry id must be a positive integer"));
    if (!storage().deleteEntry(userId, *id))
        return error(404, QStringLiteral("entry not found"));
    return jsonResponse(200,
                        QJsonObject{{QStringLiteral("message"), QStringLiteral("entry deleted")},
                                    {QStringLiteral("id"), *id}});
}

// Replaces the answer of one of the user's entries: {"answer": text}; 200
// with the entry as it is now.
HttpResponse Api::updateEntry(qint64 userId, const QByteArray& entryId,
                              const HttpRequest& request) {
    const auto id = parseId(entryId);
    if (!id)
        return error(400, QStringLiteral("the entry id must be a positive integer"));
    QString problem;
    const auto body = bodyObject(request, &problem);
    if (!body)
        return error(400, problem);
    Members m{*body, {}};
    const auto answer = m.string("answer", kMaxAnswer);
    if (!m.ok())
        return error(400, m.problem);
    const auto entry = storage().updateEntryAnswer(userId, *id, *answer);
    if (!entry)
        return error(404, QStringLiteral("entry not found"));
    return jsonResponse(200, entryJson(*entry));
}

HttpResponse Api::entriesPage(qint64 userId, const QByteArray& notebookId,
                              const HttpRequest& request) {
    const auto id = parseId(notebookId);
    if (!id)
        return error(400, QStringLiteral("the notebook id must be a positive integer"));
    qint64 page = 1;
    qint64 pageSize = kDefaultPageSize;
    QString problem;
    if (!pageParameters(request, &page, &pageSize, &problem))
        return error(400, problem);
    const auto result = storage().entriesPage(userId, *id, page, pageSize);
    if (!result)
        return error(404, QStringLiteral("notebook not found"));
    return jsonResponse(200, pageJson(*result, page, pageSize));
}

HttpResponse Api::search(qint64 userId, const QByteArray& pathUserId,
                         const QByteArray& keywordBytes, const HttpRequest& request) {
    const auto id = parseId(pathUserId);
    if (!id)
        return error(400, QStringLiteral("the user id must be a positive integer"));
    qint64 page = 1;
    qint64 pageSize = kDefaultPageSize;
    QString problem;
    if (!pageParameters(request, &page, &pageSize, &problem))
        return error(400, problem);
    if (*id != userId)
        return error(404, QStringLiteral("user not found"));
    const QString keyword = QString::fromUtf8(keywordBytes);
    if (keyword.isEmpty())
        return error(400, QStringLiteral("the search keyword must not be empty"));
    if (keyword.size() > kMaxKeyword)
        return error(400, QStringLiteral("the search keyword is too long (at most %1 characters)")
                              .arg(kMaxKeyword));
    if (keyword.contains(QChar(0)))
        return error(400, QStringLiteral("the search keyword must not contain a NUL character"));
    return jsonResponse(
        200, pageJson(storage().search(userId, keyword, page, pageSize), page, pageSize));
}

HttpResponse Api::chat(const QString& vendor, const HttpRequest& request, HttpResponder& responder,
                       bool* deferred) {
    if (!vendorNames().contains(vendor))
        return chatError(400, QStringLiteral("unknown vendor \"%1\"; use one of %2")
                                  .arg(vendor.left(40), vendorNames().join(QStringLiteral(", "))));
    QString problem;
    const auto body = bodyObject(request, &problem);
    if (!body)
        return chatError(400, problem);
    Members m{*body, {}};
    const auto model = m.string("model", 200);
    if (!m.ok())
        return chatError(400, m.problem);
    const QJsonValue save = body->value(QLatin1String("save_to_notebook"));
    if (!save.isUndefined() && !save.isBool() && !save.isNull())
        return chatError(400, QStringLiteral("member \"save_to_notebook\" must be a boolean"));
    const QJsonValue list = body->value(QLatin1String("messages"));
    if (list.isUndefined())
        return chatError(400, QStringLiteral("member \"messages\" is missing"));
    if (!list.isArray())
        return chatError(400, QStringLiteral("member \"messages\" must be an array"));
    const QJsonArray array = list.toArray();
    if (array.isEmpty())
        return chatError(400, QStringLiteral("member \"messages\" must not be empty"));
    if (array.size() > kMaxMessages)
        return chatError(400, QStringLiteral("too many messages (at most %1)").arg(kMaxMessages));
    QList<ChatMessage> messages;
    qsizetype chars = 0;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonObject o = array.at(i).toObject();
        const QJsonValue role = o.value(QLatin1String("role"));
        const QJsonValue content = o.value(QLatin1String("content"));
        if (!array.at(i).isObject() || !role.isString() || !content.isString())
            return chatError(
                400,
                QStringLiteral(
                    "message %1 must be an object with string members \"role\" and \"content\"")
                    .arg(i));
        const QString r = role.toString();
        if (r != QLatin1String("system") && r != QLatin1String("user") &&
            r != QLatin1String("assistant"))
            return chatError(
                400, QStringLiteral("message %1 has an unknown role; use system, user or assistant")
                         .arg(i));
        chars += content.toString().size();
        messages.append({r, content.toString()});
    }
    if (chars > kMaxMessageChars)
        return chatError(400, QStringLiteral("the messages are too long (at most %1 characters)")
                                  .arg(kMaxMessageChars));
    const QString modelVendor = vendorOfModel(*model);
    if (modelVendor.isEmpty())
        return chatError(400, QStringLiteral("unknown model \"%1\"").arg(model->left(100)));
    if (modelVendor != vendor)
        return chatError(400, QStringLiteral("model \"%1\" is served by %2, not by %3")
                                  .arg(*model, modelVendor, vendor));

    const VendorSettings settings = m_context->config.vendors.value(vendor);
    if (settings.apiKey.isEmpty()) {
        const OfflineReply reply = offlineReply(vendor, *model, messages);
        return jsonResponse(200, QJsonObject{{QStringLiteral("success"), true},
                                             {QStringLiteral("response"), reply.text},
                                             {QStringLiteral("usage"), reply.usage.toJson()}});
    }
    *deferred = true;
    auto pending = std::make_shared<HttpResponder>(std::move(responder));
    m_vendors->chat(settings, *model, messages, [pending](VendorResult r) {
        if (r.status != 200) {
            pending->send(chatError(r.status, r.error));
            return;
        }
        pending->send(jsonResponse(
            200, QJsonObject{{QStringLiteral("success"), true},
                             {QStringLiteral("response"), r.response},
                             {QStringLiteral("usage"), r.usage ? QJsonValue(r.usage->toJson())
                                                               : QJsonValue(QJsonValue::Null)}}));
    });
    return {};
}

} // namespace quillora::server
