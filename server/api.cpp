#include "api.h"

#include "chat_stream.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTimer>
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
// Register and login bodies hold three short members; even with every
// character escaped they stay far below this.
constexpr qint64 kMaxAuthBodyBytes = 16 * 1024;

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

HttpResponse chatError(int status, const QString& message, int retryAfterSeconds = 0) {
    HttpResponse r = jsonResponse(status, chatErrorJson(message));
    if (retryAfterSeconds > 0)
        r.headers.append(
            qMakePair(QByteArray("Retry-After"), QByteArray::number(retryAfterSeconds)));
    return r;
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

// Why a text cannot be stored as it is, or null: NUL cuts strings short in
// PostgreSQL's wire protocol, and a lone surrogate has no UTF-8 form, so
// each database would keep something else than what was sent.
const char* textProblem(const QString& s) {
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s[i];
        if (c.unicode() == 0)
            return "must not contain a NUL character";
        if (c.isHighSurrogate() && i + 1 < n && s[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return "must not contain a lone surrogate (it is not valid Unicode)";
    }
    return nullptr;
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
        if (const char* why = textProblem(s)) {
            fail(QStringLiteral("member \"%1\" %2").arg(QLatin1String(name), QLatin1String(why)));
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

void appendJsonString(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 15];
            }
        } else {
            out += c;
        }
    }
    out += '"';
}

// A page of entries written straight from the records: a page of large
// answers is tens of megabytes, and a JSON tree of it beside the records
// and the text would take twice that again. Members in the order a JSON
// object writes them (sorted), so the answer reads the same either way.
QByteArray pageJson(const EntryPage& page, qint64 pageNumber, qint64 pageSize) {
    const qint64 totalPages = std::max<qint64>(1, (page.total + pageSize - 1) / pageSize);
    QByteArray out = "{\"pagination\":{\"page\":" + QByteArray::number(pageNumber) +
                     ",\"pageSize\":" + QByteArray::number(pageSize) +
                     ",\"total\":" + QByteArray::number(page.total) +
                     ",\"totalPages\":" + QByteArray::number(totalPages) + "},\"results\":[";
    qsizetype estimate = out.size() + 2;
    for (const EntryRecord& e : page.entries)
        estimate += 200 + e.answer.size() + e.prompt.size() + e.apiName.size();
    out.reserve(estimate); // exact for ASCII text; more grows geometrically
    bool first = true;
    for (const EntryRecord& e : page.entries) {
        out += first ? "{\"answer\":" : ",{\"answer\":";
        first = false;
        appendJsonString(out, e.answer);
        out += ",\"api_name\":";
        appendJsonString(out, e.apiName);
        out += ",\"created_at\":\"" + isoUtc(e.createdMs).toLatin1() +
               "\",\"id\":" + QByteArray::number(e.id) +
               ",\"notebook_id\":" + QByteArray::number(e.notebookId) + ",\"prompt\":";
        appendJsonString(out, e.prompt);
        out += ",\"timestampmillisasid\":" +
               (e.timestampMillis ? QByteArray::number(*e.timestampMillis) : QByteArray("null")) +
               '}';
    }
    out += "]}";
    return out;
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
    , m_vendors(new VendorClient(VendorClientOptions{m_context->config.vendorTimeoutMs,
                                                     m_context->vendorGate,
                                                     m_context->config.retryAfterUnitMs},
                                 this)) {
    m_storage->setSearchCache(m_context->searchCache);
    m_storage->setReconnectBackoff(std::min(100, m_context->config.databaseRetryMs),
                                   m_context->config.databaseRetryMs);
    // A database that cannot be reached now is tried again by the first
    // request that needs it.
    QString problem;
    if (!m_storage->open(&problem))
        database_health::noteFailure(StorageError::Kind::Unavailable, problem);
}

Api::~Api() = default;

Storage& Api::storage() {
    return *m_storage;
}

std::optional<qint64> Api::authenticate(const HttpRequest& request) {
    const QByteArray token = request.header("x-auth-token");
    if (token.isEmpty())
        return std::nullopt;
    const auto userId = m_context->signer.verify(token, nowMs() / 1000);
    // A signed token of a deleted account is worth nothing.
    if (!userId || !storage().userExists(*userId))
        return std::nullopt;
    return userId;
}

HttpResponse Api::guarded(const HttpRequest& request, const std::function<HttpResponse()>& step) {
    try {
        return step();
    } catch (const StorageError& e) {
        // The cause is logged once per change of the database's condition
        // (see database_health), not once per request.
        if (e.kind() == StorageError::Kind::Failed)
            qWarning("storage failure on %s %s: %s", request.method.constData(),
                     request.rawPath.left(200).constData(), e.what());
        const QString text = e.kind() == StorageError::Kind::Full
                                 ? QStringLiteral("storage is full")
                             : e.kind() == StorageError::Kind::ReadOnly
                                 ? QStringLiteral("the database is read-only")
                                 : QStringLiteral("the database is not available; try again");
        HttpResponse r = error(503, text);
        r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
        return r;
    } catch (const std::exception& e) {
        qWarning("failure on %s %s: %s", request.method.constData(),
                 request.rawPath.left(200).constData(), e.what());
        return error(500, QStringLiteral("internal error"));
    }
}

void Api::handle(HttpRequest&& request, HttpResponder&& responder) {
    bool deferred = false;
    HttpResponse response = guarded(request, [&] { return route(request, responder, &deferred); });
    if (!deferred)
        responder.send(std::move(response));
}

void Api::sendLater(std::shared_ptr<HttpResponder> responder, HttpResponse response, int delayMs) {
    if (delayMs <= 0) {
        responder->send(std::move(response));
        return;
    }
    QTimer::singleShot(delayMs, this, [responder, response = std::move(response)]() mutable {
        responder->send(std::move(response));
    });
}

std::optional<HttpResponse> Api::checkHead(const HttpRequest& head) {
    QList<QByteArray> raw = head.rawPath.split('/');
    raw.removeFirst();
    Endpoint endpoint{};
    qint64 userId = 0;
    std::optional<HttpResponse> refusal;
    const HttpResponse failure = guarded(head, [&] {
        refusal = admit(head, raw, &endpoint, &userId);
        return HttpResponse{};
    });
    if (failure.status != 200)
        return failure;
    return refusal;
}

std::optional<HttpResponse> Api::admit(const HttpRequest& request, const QList<QByteArray>& raw,
                                       Endpoint* endpoint, qint64* userId) {
    // Segments are matched raw, so that "%2F" inside a keyword stays part of
    // its one segment; placeholders are decoded afterwards.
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
    auto only = [&](const char* allowed, Endpoint e) -> std::optional<HttpResponse> {
        if (method != allowed)
            return methodNotAllowed(allowed);
        *endpoint = e;
        return std::nullopt;
    };

    if (is({"healthz"}))
        return only("GET", Endpoint::Healthz);
    if (n < 2 || raw[0] != "api")
        return error(404, QStringLiteral("no such endpoint"));

    const bool authRoute = is({"api", "auth", "register"}) || is({"api", "auth", "login"});
    if (authRoute) {
        const bool bodyTooLarge = request.header("content-length").toLongLong() > kMaxAuthBodyBytes;
        if (bodyTooLarge)
            return error(413, QStringLiteral("request body too large"));
        return only("POST", raw[2] == "register" ? Endpoint::Register : Endpoint::Login);
    }

    const bool chatRoute = is({"api", "ai", nullptr, "chat"});
    const bool known =
        chatRoute || is({"api", "vendors", "status"}) || is({"api", "notebooks", "create"}) ||
        is({"api", "notebooks", "entry", "add"}) || is({"api", "notebooks", "entry", nullptr}) ||
        is({"api", "notebooks", "entries", nullptr}) ||
        is({"api", "notebooks", "users", nullptr, "search", nullptr}) ||
        is({"api", "notebooks", nullptr});
    if (!known)
        return error(404, QStringLiteral("no such endpoint"));

    const auto user = authenticate(request);
    if (!user) {
        const QString text = request.header("x-auth-token").isEmpty()
                                 ? QStringLiteral("missing login token")
                                 : QStringLiteral("invalid or expired login token");
        return chatRoute ? chatError(401, text) : error(401, text);
    }
    *userId = *user;

    if (chatRoute)
        return only("POST", Endpoint::Chat);
    if (is({"api", "vendors", "status"}))
        return only("GET", Endpoint::VendorsStatus);
    if (is({"api", "notebooks", "create"}))
        return only("POST", Endpoint::CreateNotebook);
    if (is({"api", "notebooks", "entry", "add"}))
        return only("POST", Endpoint::AddEntry);
    if (is({"api", "notebooks", "entry", nullptr})) {
        if (method == "PUT")
            return only("PUT", Endpoint::UpdateEntry);
        if (method == "DELETE")
            return only("DELETE", Endpoint::DeleteEntry);
        return methodNotAllowed("DELETE, PUT");
    }
    if (is({"api", "notebooks", "entries", nullptr}))
        return only("GET", Endpoint::EntriesPage);
    if (is({"api", "notebooks", "users", nullptr, "search", nullptr}))
        return only("GET", Endpoint::Search);
    // /api/notebooks/{id}: the user's list (GET) or one notebook (DELETE).
    if (method == "GET")
        return only("GET", Endpoint::ListNotebooks);
    if (method == "DELETE")
        return only("DELETE", Endpoint::DeleteNotebook);
    return methodNotAllowed("GET, DELETE");
}

HttpResponse Api::route(HttpRequest& request, HttpResponder& responder, bool* deferred) {
    QList<QByteArray> raw = request.rawPath.split('/');
    raw.removeFirst();
    Endpoint endpoint{};
    qint64 userId = 0;
    if (auto refusal = admit(request, raw, &endpoint, &userId))
        return *refusal;
    switch (endpoint) {
    case Endpoint::Healthz:
        return healthz();
    case Endpoint::Register:
        return registerUser(request, responder, deferred);
    case Endpoint::Login:
        return login(request, responder, deferred);
    case Endpoint::Chat:
        return chat(userId, QString::fromUtf8(percentDecode(raw[2])), request, responder, deferred);
    case Endpoint::VendorsStatus:
        return vendorsStatus();
    case Endpoint::CreateNotebook:
        return createNotebook(userId, request);
    case Endpoint::AddEntry:
        return addEntry(userId, request);
    case Endpoint::DeleteEntry:
        return deleteEntry(userId, percentDecode(raw[3]));
    case Endpoint::UpdateEntry:
        return updateEntry(userId, percentDecode(raw[3]), request);
    case Endpoint::EntriesPage:
        return entriesPage(userId, percentDecode(raw[3]), request);
    case Endpoint::Search:
        return search(userId, percentDecode(raw[3]), percentDecode(raw[5]), request);
    case Endpoint::ListNotebooks:
        return listNotebooks(userId, percentDecode(raw[2]));
    case Endpoint::DeleteNotebook:
        return deleteNotebook(userId, percentDecode(raw[2]));
    }
    return error(404, QStringLiteral("no such endpoint"));
}

HttpResponse Api::healthz() {
    // Real statements: a reachable database that takes writes answers 200;
    // a load balancer probing this stops sending traffic otherwise.
    storage().checkHealth();
    return jsonResponse(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
}

namespace {
HttpResponse busy() {
    HttpResponse r = error(503, QStringLiteral("the server is busy checking passwords; try again"));
    r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
    return r;
}
} // namespace

HttpResponse Api::registerUser(const HttpRequest& request, HttpResponder& responder,
                               bool* deferred) {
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
    const QString address = clientAddress(request, m_context->config.trustForwardedFor);
    const int perAddress = m_context->config.registrationsPerAddress;
    if (perAddress > 0 && m_context->registrations->count(address) >= perAddress) {
        HttpResponse r =
            error(429, QStringLiteral("too many registrations from this address; try again later"));
        r.headers.append(
            qMakePair(QByteArray("Retry-After"),
                      QByteArray::number(m_context->config.registrationWindowSeconds)));
        return r;
    }
    const QString key = emailKey(trimmed);
    if (storage().findUserByEmailKey(key))
        return error(409, QStringLiteral("this e-mail address is already registered"));
    const QString name = username && !username->trimmed().isEmpty() ? *username : trimmed;

    auto hash = std::make_shared<QByteArray>();
    auto pending = std::make_shared<HttpResponder>(std::move(responder));
    const PasswordCost cost = m_context->passwordCost;
    const bool queued = m_context->passwords->submit(
        this, [hash, passwordBytes, cost] { *hash = hashPassword(passwordBytes, cost); },
        [this, request, pending, hash, trimmed, key, name] {
            pending->send(guarded(request, [&] {
                if (hash->isEmpty())
                    throw std::runtime_error("password hashing failed");
                const auto id = storage().createUser(trimmed, key, name, *hash, nowMs());
                if (!id)
                    return error(409, QStringLiteral("this e-mail address is already registered"));
                return jsonResponse(201, QJsonObject{{QStringLiteral("id"), *id},
                                                     {QStringLiteral("email"), trimmed},
                                                     {QStringLiteral("username"), name}});
            }));
        });
    if (!queued) {
        responder = std::move(*pending);
        return busy();
    }
    m_context->registrations->add(address);
    *deferred = true;
    return {};
}

HttpResponse Api::login(const HttpRequest& request, HttpResponder& responder, bool* deferred) {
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
    const LoginLimiter::Verdict verdict = m_context->limiter->check(key, address);
    if (verdict == LoginLimiter::Verdict::Refuse) {
        HttpResponse r =
            error(429, QStringLiteral("too many failed login attempts; try again later"));
        r.headers.append(qMakePair(QByteArray("Retry-After"),
                                   QByteArray::number(m_context->config.loginWindowSeconds)));
        return r;
    }
    // Many failures for this e-mail from everywhere: every attempt, right
    // or wrong, is answered late, which slows guessing down without
    // locking the owner out.
    const int delayMs =
        verdict == LoginLimiter::Verdict::Slow ? m_context->config.loginSlowDelayMs : 0;
    const auto user = storage().findUserByEmailKey(key);
    // An unknown address costs the same hash check, so that timing does not
    // tell which addresses are registered.
    const QByteArray storedHash = user ? user->passwordHash : m_context->dummyHash;
    const qint64 userId = user ? user->id : 0;
    auto ok = std::make_shared<bool>(false);
    auto pending = std::make_shared<HttpResponder>(std::move(responder));
    const bool queued = m_context->passwords->submit(
        this,
        [ok, storedHash, passwordBytes = password->toUtf8(), known = bool(user)] {
            *ok = verifyPassword(storedHash, passwordBytes) && known;
        },
        [this, pending, ok, userId, key, address, delayMs] {
            if (!*ok) {
                m_context->limiter->recordFailure(key, address);
                sendLater(pending, error(401, QStringLiteral("invalid e-mail address or password")),
                          delayMs);
                return;
            }
            const qint64 now = nowMs() / 1000;
            const QByteArray token = m_context->signer.sign(
                userId, now, now + qint64(m_context->config.tokenDays) * 86400);
            sendLater(pending,
                      jsonResponse(
                          200, QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)}}),
                      delayMs);
        });
    if (!queued) {
        responder = std::move(*pending);
        return busy();
    }
    *deferred = true;
    return {};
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
    return HttpResponse::json(200, pageJson(*result, page, pageSize));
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
    return HttpResponse::json(
        200, pageJson(storage().search(userId, keyword, page, pageSize), page, pageSize));
}

HttpResponse Api::chat(qint64 userId, const QString& vendor, const HttpRequest& request,
                       HttpResponder& responder, bool* deferred) {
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
        if (const char* why = textProblem(content.toString()))
            return chatError(400, QStringLiteral("member \"content\" of message %1 %2")
                                      .arg(i)
                                      .arg(QLatin1String(why)));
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
    const Config& config = m_context->config;
    const bool stream = acceptsEventStream(request);
    if (settings.apiKey.isEmpty()) {
        const OfflineReply reply = offlineReply(vendor, *model, messages);
        if (!stream)
            return jsonResponse(200, chatSuccessJson(reply.text, reply.usage.toJson()));
        *deferred = true;
        streamPieces(new ChatEventStream(std::move(responder), config.streamKeepAliveMs, this),
                     reply.text, reply.usage, config.offlineStreamDelayMs);
        return {};
    }
    *deferred = true;
    VendorRequest upstream{settings, *model, config.upstreamModel(*model),
                           messages, stream, userId};
    if (stream)
        streamVendorAnswer(std::move(upstream), std::move(responder));
    else
        forwardVendorAnswer(std::move(upstream), std::move(responder));
    return {};
}

HttpResponse Api::vendorsStatus() {
    QJsonArray list;
    for (const QString& vendor : vendorNames()) {
        const VendorGate::Status s =
            m_context->vendorGate ? m_context->vendorGate->status(vendor) : VendorGate::Status{};
        const VendorSettings& settings = m_context->config.vendors[vendor];
        list.append(QJsonObject{
            {QStringLiteral("vendor"), vendor},
            {QStringLiteral("name"), vendorDisplayName(vendor)},
            {QStringLiteral("key_set"), !settings.apiKey.isEmpty()},
            {QStringLiteral("running"), s.running},
            {QStringLiteral("queue_length"), s.queued},
            {QStringLiteral("max_concurrent"), settings.maxConcurrent},
            {QStringLiteral("max_per_minute"), settings.maxPerMinute},
            {QStringLiteral("last_error"),
             s.lastError.isEmpty()
                 ? QJsonValue(QJsonValue::Null)
                 : QJsonValue(QJsonObject{{QStringLiteral("message"), s.lastError},
                                          {QStringLiteral("at"), isoUtc(s.lastErrorMs)}})},
        });
    }
    return jsonResponse(200, QJsonObject{{QStringLiteral("vendors"), list}});
}

void Api::forwardVendorAnswer(VendorRequest request, HttpResponder&& responder) {
    auto pending = std::make_shared<HttpResponder>(std::move(responder));
    VendorCallbacks callbacks;
    callbacks.done = [pending](VendorResult r) {
        if (r.status != 200) {
            pending->send(chatError(r.status, r.error, r.retryAfterSeconds));
            return;
        }
        pending->send(
            jsonResponse(200, chatSuccessJson(r.response, r.usage ? QJsonValue(r.usage->toJson())
                                                                  : QJsonValue(QJsonValue::Null))));
    };
    const quint64 id = m_vendors->chat(std::move(request), std::move(callbacks));
    // Nobody waits for the answer any more: stop paying for it.
    QPointer<VendorClient> vendors = m_vendors;
    pending->onPeerGone([vendors, id] {
        if (vendors)
            vendors->cancel(id);
    });
}

void Api::streamVendorAnswer(VendorRequest request, HttpResponder&& responder) {
    QPointer<ChatEventStream> stream =
        new ChatEventStream(std::move(responder), m_context->config.streamKeepAliveMs, this);
    VendorCallbacks callbacks;
    // The stream begins with the vendor's first chunk; failures before it are
    // answered as JSON with their status.
    callbacks.started = [stream] {
        if (stream)
            stream->begin();
    };
    callbacks.delta = [stream](const QString& piece) {
        if (stream)
            stream->delta(piece);
    };
    callbacks.done = [stream, messages = request.messages](VendorResult r) {
        if (!stream)
            return;
        if (r.status != 200) {
            stream->fail(r.status, r.error, r.retryAfterSeconds);
            return;
        }
        // A vendor that answered with plain JSON sent no pieces: its whole
        // answer is the one piece.
        if (!stream->hasBegun())
            stream->delta(r.response);
        stream->done(r.response, r.usage ? *r.usage : countedUsage(messages, r.response));
    };
    const quint64 id = m_vendors->chat(std::move(request), std::move(callbacks));
    QPointer<VendorClient> vendors = m_vendors;
    if (stream)
        stream->onClientGone([vendors, id] {
            if (vendors)
                vendors->cancel(id);
        });
}

} // namespace quillora::server
