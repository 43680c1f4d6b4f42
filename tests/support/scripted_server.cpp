#include "scripted_server.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

QByteArray standardReason(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

QByteArray headerOf(const ScriptedHeaders& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

} // namespace

// ---------------------------------------------------------------------------------------

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray RecordedRequest::header(const QByteArray& name) const {
    return headerOf(headers, name);
}

QList<QByteArray> RecordedRequest::headerNames() const {
    QList<QByteArray> names;
    for (const auto& header : headers)
        names.append(header.first.toLower());
    return names;
}

QJsonValue RecordedRequest::json() const {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return doc.array().at(0);
}

// ---------------------------------------------------------------------------------------

ScriptedRoute& ScriptedRoute::reply(int status, const QByteArray& body,
                                    const QByteArray& contentType) {
    m_answer.action = ScriptedAnswer::Action::Reply;
    m_answer.status = status;
    m_answer.body = body;
    m_answer.contentType = contentType;
    return *this;
}

ScriptedRoute& ScriptedRoute::replyJson(int status, const QJsonValue& json) {
    QByteArray body;
    if (json.isObject())
        body = QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
    else if (json.isArray())
        body = QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact);
    else {
        body = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
        body = body.mid(1, body.size() - 2);
    }
    return reply(status, body);
}

ScriptedRoute& ScriptedRoute::reason(const QByteArray& phrase) {
    m_answer.reason = phrase;
    m_answer.reasonGiven = true;
    return *this;
}

ScriptedRoute& ScriptedRoute::header(const QByteArray& name, const QByteArray& value) {
    m_answer.headers.append({name, value});
    return *this;
}

ScriptedRoute& ScriptedRoute::delay(std::chrono::milliseconds before) {
    m_answer.delay = before;
    return *this;
}

ScriptedRoute& ScriptedRoute::stallAfter(qsizetype bodyBytes) {
    m_answer.stallAfter = bodyBytes;
    return *this;
}

ScriptedRoute& ScriptedRoute::stream(QList<ScriptedAnswer::Piece> pieces,
                                     ScriptedAnswer::StreamEnd end) {
    m_answer.pieces = std::move(pieces);
    m_answer.streamEnd = end;
    m_answer.chunked = true;
    return *this;
}

ScriptedRoute& ScriptedRoute::chunked() {
    m_answer.chunked = true;
    return *this;
}

ScriptedRoute& ScriptedRoute::closeDelimited() {
    m_answer.closeDelimited = true;
    return *this;
}

ScriptedRoute& ScriptedRoute::drop() {
    m_answer.action = ScriptedAnswer::Action::Drop;
    return *this;
}

ScriptedRoute& ScriptedRoute::hold() {
    m_answer.action = ScriptedAnswer::Action::Hold;
    return *this;
}

ScriptedRoute& ScriptedRoute::stopReadingBody() {
    m_answer.stopReadingBody = true;
    return *this;
}

ScriptedRoute& ScriptedRoute::respond(Responder responder) {
    m_responder = std::move(responder);
    return *this;
}

ScriptedAnswer ScriptedRoute::answerFor(const RecordedRequest& request) const {
    return m_responder ? m_responder(request) : m_answer;
}

// ---------------------------------------------------------------------------------------

// Lives as a child of its socket, so it goes with it.
struct ScriptedServer::Connection : QObject {
    using QObject::QObject;
    QTcpSocket* socket = nullptr;
    int number = 0;
    QByteArray buffer;
    bool headDone = false;
    bool finished = false; // request taken; later bytes are ignored
    qsizetype bodyLength = 0;
    RecordedRequest request;
};

ScriptedServer::ScriptedServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this)) {
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("ScriptedServer: cannot listen on 127.0.0.1: %s",
               qPrintable(m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, this, &ScriptedServer::onNewConnection);
}

ScriptedServer::~ScriptedServer() = default;

QString ScriptedServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

quint16 ScriptedServer::port() const {
    return m_server->serverPort();
}

ScriptedRoute& ScriptedServer::on(const QByteArray& method, const QByteArray& path) {
    auto route = std::make_shared<ScriptedRoute>();
    m_routes.insert(method + ' ' + path, route);
    return *route;
}

void ScriptedServer::reset() {
    m_routes.clear();
    m_requests.clear();
}

QList<RecordedRequest> ScriptedServer::requests(const QByteArray& method,
                                                const QByteArray& path) const {
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : m_requests)
        if (request.method == method && request.path == path)
            matching.append(request);
    return matching;
}

bool ScriptedServer::waitForRequests(int count, std::chrono::milliseconds timeout) const {
    return QTest::qWaitFor([&] { return requestCount() >= count; },
                           static_cast<int>(timeout.count()));
}

bool ScriptedServer::waitForRequestsTo(const QByteArray& method, const QByteArray& path, int count,
                                       std::chrono::milliseconds timeout) const {
    return QTest::qWaitFor([&] { return requests(method, path).size() >= count; },
                           static_cast<int>(timeout.count()));
}

int ScriptedServer::openConnectionCount() const {
    const QList<QTcpSocket*> sockets = findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
    return int(std::count_if(sockets.begin(), sockets.end(), [](QTcpSocket* s) {
        return s->state() == QAbstractSocket::ConnectedState;
    }));
}

int ScriptedServer::heldCount() const {
    int count = 0;
    for (const Held& held : m_held)
        if (held.socket)
            ++count;
    return count;
}

void ScriptedServer::releaseHeld() {
    const auto held = std::exchange(m_held, {});
    for (const Held& h : held) {
        if (!h.socket)
            continue;
        ScriptedAnswer release = h.answer;
        release.action = ScriptedAnswer::Action::Reply;
        perform(h.connection, release);
    }
}

ScriptedRoute* ScriptedServer::routeFor(const QByteArray& method, const QByteArray& path) {
    if (const auto it = m_routes.constFind(method + ' ' + path); it != m_routes.cend())
        return it->get();
    ScriptedRoute* best = nullptr;
    qsizetype bestLength = -1;
    for (auto it = m_routes.cbegin(); it != m_routes.cend(); ++it) {
        const QByteArray& key = it.key();
        if (!key.endsWith('*'))
            continue;
        const QByteArray prefix = key.left(key.size() - 1);
        if ((method + ' ' + path).startsWith(prefix) && prefix.size() > bestLength) {
            best = it->get();
            bestLength = prefix.size();
        }
    }
    return best;
}

void ScriptedServer::onNewConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        auto* connection = new Connection(socket);
        connection->socket = socket;
        connection->number = ++m_connections;
        connect(socket, &QTcpSocket::readyRead, this,
                [this, connection] { onReadyRead(connection); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            onReadyRead(connection);
    }
}

void ScriptedServer::onReadyRead(Connection* c) {
    if (c->finished) {
        if (c->socket->readBufferSize() == 0)
            c->socket->readAll(); // discard
        return;
    }
    c->buffer += c->socket->readAll();
    if (!c->headDone) {
        const qsizetype end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (c->buffer.size() > 1024 * 1024)
                c->socket->abort();
            return;
        }
        const QList<QByteArray> lines = c->buffer.left(end).split('\n');
        c->buffer.remove(0, end + 4);
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            c->socket->abort();
            return;
        }
        c->request.method = requestLine[0];
        const QByteArray target = requestLine[1];
        const qsizetype question = target.indexOf('?');
        c->request.path = question < 0 ? target : target.left(question);
        c->request.hasQuery = question >= 0;
        c->request.query = question < 0 ? QByteArray() : target.mid(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                c->request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        c->request.connection = c->number;
        c->bodyLength = c->request.header("Content-Length").toLongLong();
        c->headDone = true;

        ScriptedRoute* route = routeFor(c->request.method, c->request.path);
        if (route && route->stopsReadingBody()) {
            // Take no more bytes: the client's upload stalls once the buffers are full.
            c->finished = true;
            c->socket->setReadBufferSize(1);
            c->request.body = c->buffer;
            handleRequest(c, c->request, false);
            return;
        }
    }
    if (c->buffer.size() < c->bodyLength)
        return;
    c->request.body = c->buffer.left(c->bodyLength);
    c->finished = true;
    handleRequest(c, c->request, true);
}

void ScriptedServer::handleRequest(Connection* c, RecordedRequest request, bool complete) {
    request.complete = complete;
    m_requests.append(request);
    emit requestReceived(request);
    if (!complete)
        return; // stopReadingBody: never answered
    ScriptedRoute* route = routeFor(request.method, request.path);
    ScriptedAnswer answer;
    if (route) {
        answer = route->answerFor(request);
    } else {
        answer.status = 404;
        answer.body = R"({"error":"no scripted answer"})";
    }
    if (answer.action == ScriptedAnswer::Action::Hold) {
        m_held.append({QPointer<QTcpSocket>(c->socket), c, answer});
        return;
    }
    if (answer.delay.count() > 0) {
        QPointer<QTcpSocket> socket(c->socket);
        QTimer::singleShot(answer.delay, this, [this, socket, c, answer] {
            if (socket)
                perform(c, answer);
        });
        return;
    }
    perform(c, answer);
}

void ScriptedServer::perform(Connection* c, const ScriptedAnswer& answer) {
    switch (answer.action) {
    case ScriptedAnswer::Action::Drop:
        c->socket->abort();
        return;
    case ScriptedAnswer::Action::Hold:
        m_held.append({QPointer<QTcpSocket>(c->socket), c, answer});
        return;
    case ScriptedAnswer::Action::Reply:
        write(c, answer);
        return;
    }
}

void ScriptedServer::write(Connection* c, const ScriptedAnswer& answer) {
    const QByteArray reason = answer.reasonGiven ? answer.reason : standardReason(answer.status);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason + "\r\n";
    ScriptedHeaders headers = answer.headers;
    if (!answer.body.isEmpty() && headerOf(headers, "Content-Type").isEmpty())
        headers.append({"Content-Type", answer.contentType});
    if (answer.chunked)
        headers.emplaceBack("Transfer-Encoding", "chunked");
    else if (!answer.closeDelimited && headerOf(headers, "Content-Length").isEmpty())
        headers.append({"Content-Length", QByteArray::number(answer.body.size())});
    headers.emplaceBack("Connection", "close");
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";

    if (!answer.pieces.isEmpty()) {
        c->socket->write(head);
        writePieces(c->socket, answer, 0);
        return;
    }
    QByteArray body = answer.body;
    if (answer.stallAfter)
        body.truncate(*answer.stallAfter);
    if (answer.chunked) {
        QByteArray framed;
        constexpr qsizetype chunk = 7; // small chunks exercise the client's chunk parser
        for (qsizetype at = 0; at < body.size(); at += chunk) {
            const QByteArray part = body.mid(at, chunk);
            framed += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
        }
        if (!answer.stallAfter)
            framed += "0\r\n\r\n";
        body = framed;
    }
    c->socket->write(head + body);
    if (!answer.stallAfter)
        c->socket->disconnectFromHost(); // after the pending bytes are written
}

void ScriptedServer::writePieces(QTcpSocket* socket, const ScriptedAnswer& answer, int next) {
    if (next == answer.pieces.size()) {
        switch (answer.streamEnd) {
        case ScriptedAnswer::StreamEnd::Finish:
            socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
            break;
        case ScriptedAnswer::StreamEnd::Drop:
            socket->flush();
            socket->abort();
            break;
        case ScriptedAnswer::StreamEnd::Hold:
            break;
        }
        return;
    }
    QPointer<QTcpSocket> alive(socket);
    QTimer::singleShot(answer.pieces[next].pause, this, [this, alive, answer, next] {
        if (!alive || alive->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray& bytes = answer.pieces[next].bytes;
        alive->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        alive->flush();
        writePieces(alive, answer, next + 1);
    });
}
