#include "server_test_support.h"

#include "server.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qtest {

namespace {
constexpr int kWaitMs = 10'000;

// Sends the script's head at once and its steps after their pauses, from the
// socket's thread; stops when the other side goes away.
void playScript(QTcpSocket* socket, const VendorScript& script, std::shared_ptr<bool> owed,
                std::function<void()> answered) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(script.status) +
                      " Status\r\nContent-Type: " + script.contentType +
                      "\r\nTransfer-Encoding: chunked\r\n";
    for (const auto& [name, value] : script.headers)
        head += name + ": " + value + "\r\n";
    socket->write(head + "\r\n");
    QPointer<QTcpSocket> guard(socket);
    auto steps = std::make_shared<QList<VendorScript::Step>>(script.steps);
    auto next = std::make_shared<std::function<void()>>();
    *next = [guard, steps, next, owed, answered, end = script.end] {
        if (!guard)
            return;
        if (steps->isEmpty()) {
            switch (end) {
            case VendorScript::End::Complete:
                *owed = false;
                answered();
                guard->write("0\r\n\r\n");
                break;
            case VendorScript::End::Close:
                *owed = false;
                answered();
                guard->disconnectFromHost();
                break;
            case VendorScript::End::Stall:
                break;
            }
            *next = nullptr; // ends the cycle of the function holding itself
            return;
        }
        const VendorScript::Step step = steps->takeFirst();
        QTimer::singleShot(step.pauseMs, guard, [guard, step, next] {
            if (!guard || !*next)
                return;
            if (!step.bytes.isEmpty())
                guard->write(QByteArray::number(step.bytes.size(), 16) + "\r\n" + step.bytes +
                             "\r\n");
            guard->flush();
            (*next)();
        });
    };
    (*next)();
}
} // namespace

QByteArray Reply::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

struct Client::Impl {
    QTcpSocket socket;
    QByteArray buffer;
};

Client::Client(quint16 port)
    : d(std::make_unique<Impl>()) {
    d->socket.connectToHost(QHostAddress::LocalHost, port);
    d->socket.waitForConnected(kWaitMs);
}

Client::Client(quint16 port, int receiveBufferBytes)
    : d(std::make_unique<Impl>()) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !d->socket.setSocketDescriptor(fd))
        ::close(fd);
}

Client::~Client() = default;

bool Client::isConnected() const {
    return d->socket.state() == QAbstractSocket::ConnectedState;
}

void Client::sendOnly(const QByteArray& bytes) {
    d->socket.write(bytes);
    d->socket.waitForBytesWritten(kWaitMs);
}

Reply Client::readReply() {
    Reply r;
    auto fill = [&]() -> bool {
        if (d->socket.bytesAvailable() == 0 && !d->socket.waitForReadyRead(kWaitMs)) {
            d->buffer += d->socket.readAll();
            return false;
        }
        d->buffer += d->socket.readAll();
        return true;
    };
    qsizetype end;
    while ((end = d->buffer.indexOf("\r\n\r\n")) < 0)
        if (!fill())
            return r;
    const QList<QByteArray> lines = d->buffer.left(end).split('\n');
    d->buffer.remove(0, end + 4);
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    const int status = statusLine.value(1).toInt();
    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        r.headers.append({name, value});
        if (name == "content-length")
            length = value.toLongLong();
    }
    while (d->buffer.size() < length)
        if (!fill())
            return r;
    r.body = d->buffer.left(length);
    d->buffer.remove(0, length);
    r.status = status;
    return r;
}

QByteArray StreamReply::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

QList<QJsonObject> StreamReply::data(const QByteArray& type) const {
    QList<QJsonObject> out;
    for (const quillora::sse::Event& e : events)
        if (e.type == type)
            out << QJsonDocument::fromJson(e.data).object();
    return out;
}

void Client::close() {
    d->socket.abort();
}

StreamReply Client::readStream(int stopAfterEvents) {
    StreamReply r;
    quillora::sse::Parser parser;
    auto fill = [&]() -> bool {
        if (d->socket.bytesAvailable() == 0 && !d->socket.waitForReadyRead(kWaitMs)) {
            d->buffer += d->socket.readAll();
            return false;
        }
        d->buffer += d->socket.readAll();
        return true;
    };
    auto take = [&](const QByteArray& bytes) {
        r.body += bytes;
        r.events += parser.feed(bytes);
        r.comments = parser.commentCount();
        return stopAfterEvents >= 0 && r.events.size() >= stopAfterEvents;
    };
    qsizetype end;
    while ((end = d->buffer.indexOf("\r\n\r\n")) < 0)
        if (!fill())
            return r;
    const QList<QByteArray> lines = d->buffer.left(end).split('\n');
    d->buffer.remove(0, end + 4);
    r.status = lines.first().trimmed().split(' ').value(1).toInt();
    qint64 length = -1;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        r.headers.append({name, value});
        if (name == "content-length")
            length = value.toLongLong();
        if (name == "transfer-encoding" && value.toLower() == "chunked")
            chunked = true;
    }
    if (chunked) {
        for (;;) {
            qsizetype lineEnd;
            while ((lineEnd = d->buffer.indexOf("\r\n")) < 0)
                if (!fill())
                    return r;
            bool ok = false;
            const qint64 size = d->buffer.left(lineEnd).toLongLong(&ok, 16);
            if (!ok)
                return r;
            while (d->buffer.size() < lineEnd + 2 + size + 2)
                if (!fill())
                    return r;
            const QByteArray piece = d->buffer.mid(lineEnd + 2, size);
            d->buffer.remove(0, lineEnd + 2 + size + 2);
            if (size == 0) {
                r.complete = true;
                return r;
            }
            if (take(piece))
                return r;
        }
    }
    if (length >= 0) {
        while (d->buffer.size() < length)
            if (!fill())
                return r;
        take(d->buffer.left(length));
        d->buffer.remove(0, length);
        r.complete = true;
        return r;
    }
    // The body ends with the connection.
    for (;;) {
        if (!d->buffer.isEmpty() && take(std::exchange(d->buffer, {})))
            return r;
        if (!fill()) {
            if (d->socket.state() != QAbstractSocket::ConnectedState) {
                take(std::exchange(d->buffer, {}));
                r.complete = true;
            }
            return r;
        }
    }
}

Reply Client::raw(const QByteArray& bytes) {
    sendOnly(bytes);
    return readReply();
}

Reply Client::request(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                      const Headers& headers) {
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    if (!body.isNull() || method == "POST")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n" + body;
    return raw(out);
}

Reply Client::get(const QByteArray& target, const QByteArray& token) {
    return request("GET", target, {}, {{"x-auth-token", token}});
}

Reply Client::post(const QByteArray& target, const QJsonObject& body, const QByteArray& token) {
    Headers h{{"Content-Type", "application/json"}};
    if (!token.isNull())
        h.append({"x-auth-token", token});
    return request("POST", target, QJsonDocument(body).toJson(QJsonDocument::Compact), h);
}

Reply Client::del(const QByteArray& target, const QByteArray& token) {
    return request("DELETE", target, {}, {{"x-auth-token", token}});
}

quillora::server::Config testConfig(const QString& dataDir, const QString& database) {
    quillora::server::Config c;
    QString message;
    quillora::server::loadConfig({QStringLiteral("quillora-server")}, QProcessEnvironment(), &c,
                                 &message);
    c.host = QStringLiteral("127.0.0.1");
    c.port = 0;
    c.dataDir = dataDir;
    c.database = database.isEmpty()
                     ? QStringLiteral("sqlite:") + dataDir + QStringLiteral("/db.sqlite3")
                     : database;
    c.jwtSecretFile = dataDir + QStringLiteral("/jwt-secret");
    c.threads = 2;
    c.passwordOpsLimit = 1;
    c.passwordMemKiB = 64;
    c.registrationsPerAddress = 0; // tests register many accounts from one address
    c.loginsPerAddress = 0;        // and log each of them in
    c.vendorTimeoutMs = 2'000;
    c.shutdownGraceMs = 2'000;
    c.logRequests = false;
    return c;
}

TestServer::TestServer(quillora::server::Config config)
    : m_config(std::move(config)) {
    m_thread.setObjectName(QStringLiteral("test-server"));
    m_thread.start();
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            m_server = new quillora::server::Server(m_config);
            m_ok = m_server->start(&m_error);
            m_port = m_server->port();
        },
        Qt::BlockingQueuedConnection);
}

TestServer::~TestServer() {
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete m_server;
            delete m_context;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

PostgresCluster::PostgresCluster() {
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& v : versions)
        if (QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/initdb").arg(v)))
            m_bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(v);
    if (m_bin.isEmpty()) {
        m_problem = QStringLiteral("PostgreSQL is not installed");
        return;
    }
    // initdb refuses to run as root.
    if (::geteuid() == 0 &&
        !run(QStringLiteral("chown"), {QStringLiteral("postgres"), m_dir.path()}))
        return;
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadOther | QFile::ExeOther);
    m_data = m_dir.path() + QStringLiteral("/data");
    if (!run(m_bin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), m_data, QStringLiteral("-A"), QStringLiteral("trust"),
              QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("--no-sync")}))
        return;
    m_url = QStringLiteral("postgresql://postgres@/postgres?host=") + m_dir.path();
}

PostgresCluster::~PostgresCluster() {
    if (!m_data.isEmpty())
        run(m_bin + QStringLiteral("/pg_ctl"),
            {QStringLiteral("-D"), m_data, QStringLiteral("-m"), QStringLiteral("immediate"),
             QStringLiteral("stop")});
}

bool PostgresCluster::run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (::geteuid() == 0 && program.startsWith(m_bin))
        p.start(QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"),
                            program} +
                    arguments);
    else
        p.start(program, arguments);
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_problem = QStringLiteral("%1 failed: %2")
                        .arg(program, QString::fromLocal8Bit(p.readAll()).right(500));
        return false;
    }
    return true;
}

bool PostgresCluster::start() {
    return !m_url.isEmpty() &&
           run(m_bin + QStringLiteral("/pg_ctl"),
               {QStringLiteral("-D"), m_data, QStringLiteral("-l"),
                m_dir.path() + QStringLiteral("/server.log"), QStringLiteral("-w"),
                QStringLiteral("-o"),
                QStringLiteral("-k %1 -c listen_addresses='' -c fsync=off").arg(m_dir.path()),
                QStringLiteral("start")});
}

bool PostgresCluster::stop() {
    return !m_url.isEmpty() &&
           run(m_bin + QStringLiteral("/pg_ctl"),
               {QStringLiteral("-D"), m_data, QStringLiteral("-m"), QStringLiteral("fast"),
                QStringLiteral("-w"), QStringLiteral("stop")});
}

PostgresDatabase::PostgresDatabase() {
    m_admin = qEnvironmentVariable("QUILLORA_TEST_POSTGRES_URL");
    if (m_admin.isEmpty()) {
        m_problem = QStringLiteral(
            "QUILLORA_TEST_POSTGRES_URL is not set (run under scripts/test-session)");
        return;
    }
    m_name = QStringLiteral("quillora_test_%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QUrl admin(m_admin);
    const QString connection = QStringLiteral("admin-") + m_name;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        const QUrlQuery query(admin);
        db.setHostName(query.hasQueryItem(QStringLiteral("host"))
                           ? query.queryItemValue(QStringLiteral("host"))
                           : admin.host());
        db.setPort(admin.port(5432));
        db.setUserName(admin.userName());
        db.setDatabaseName(admin.path().mid(1));
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("CREATE DATABASE %1").arg(m_name));
            if (!ok)
                m_problem = q.lastError().text();
        } else {
            m_problem = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!ok)
        return;
    QUrl url = admin;
    url.setPath(QLatin1Char('/') + m_name);
    m_url = url.toString();
}

PostgresDatabase::~PostgresDatabase() {
    if (m_url.isEmpty())
        return;
    const QUrl admin(m_admin);
    const QString connection = QStringLiteral("drop-") + m_name;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        const QUrlQuery query(admin);
        db.setHostName(query.hasQueryItem(QStringLiteral("host"))
                           ? query.queryItemValue(QStringLiteral("host"))
                           : admin.host());
        db.setPort(admin.port(5432));
        db.setUserName(admin.userName());
        db.setDatabaseName(admin.path().mid(1));
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

FakeVendor::FakeVendor() {
    start();
    while (!m_ready)
        QThread::yieldCurrentThread();
}

FakeVendor::~FakeVendor() {
    quit();
    wait();
}

QString FakeVendor::url() const {
    return QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(m_port.load());
}

void FakeVendor::setMode(Mode mode) {
    m_mode = int(mode);
}

void FakeVendor::setScript(const VendorScript& script) {
    setScripts({script});
}

void FakeVendor::setScripts(const QList<VendorScript>& scripts) {
    {
        QMutexLocker lock(&m_mutex);
        m_scripts = scripts;
    }
    setMode(Mode::Scripted);
}

QList<QByteArray> FakeVendor::bodies() {
    QMutexLocker lock(&m_mutex);
    return m_bodies;
}

VendorScript VendorScript::json(int status, const QByteArray& body, const Headers& headers) {
    VendorScript s;
    s.status = status;
    s.contentType = "application/json";
    s.headers = headers;
    s.steps = {{0, body}};
    return s;
}

QByteArray VendorScript::delta(const QString& content) {
    const QJsonObject chunk{
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion.chunk"},
        {"choices", QJsonArray{QJsonObject{{"index", 0},
                                           {"delta", QJsonObject{{"content", content}}},
                                           {"finish_reason", QJsonValue::Null}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray VendorScript::finish() {
    return R"(data: {"object":"chat.completion.chunk","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
           "\n\n";
}

QByteArray VendorScript::usage(qint64 prompt, qint64 completion) {
    const QJsonObject chunk{{"object", "chat.completion.chunk"},
                            {"choices", QJsonArray{}},
                            {"usage", QJsonObject{{"prompt_tokens", prompt},
                                                  {"completion_tokens", completion},
                                                  {"total_tokens", prompt + completion}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray VendorScript::done() {
    return "data: [DONE]\n\n";
}

Headers FakeVendor::lastHeaders() {
    QMutexLocker lock(&m_mutex);
    return m_lastHeaders;
}

QByteArray FakeVendor::lastBody() {
    QMutexLocker lock(&m_mutex);
    return m_lastBody;
}

void FakeVendor::run() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    m_port = server.serverPort();
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            // A request is owed an answer from its arrival until the answer's end.
            auto owed = std::make_shared<bool>(false);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, owed] {
                if (*owed) {
                    ++m_abandoned;
                    --m_inFlight;
                }
                socket->deleteLater();
            });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, owed] {
                *buffer += socket->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                Headers headers;
                qint64 length = 0;
                for (const QByteArray& line : buffer->left(end).split('\n').mid(1)) {
                    const qsizetype colon = line.indexOf(':');
                    const QByteArray name = line.left(colon).trimmed().toLower();
                    const QByteArray value = line.mid(colon + 1).trimmed();
                    headers.append({name, value});
                    if (name == "content-length")
                        length = value.toLongLong();
                }
                if (buffer->size() < end + 4 + length)
                    return;
                const QByteArray body = buffer->mid(end + 4, length);
                buffer->remove(0, end + 4 + length);
                {
                    QMutexLocker lock(&m_mutex);
                    m_lastHeaders = headers;
                    m_lastBody = body;
                    m_bodies.append(body);
                }
                ++m_count;
                *owed = true;
                const int now = ++m_inFlight;
                for (int peak = m_peakInFlight; now > peak;)
                    if (m_peakInFlight.compare_exchange_weak(peak, now))
                        break;
                QByteArray status = "200 OK";
                QByteArray reply;
                switch (Mode(m_mode.load())) {
                case Mode::Answer: {
                    const QString model = QJsonDocument::fromJson(body)
                                              .object()
                                              .value(QLatin1String("model"))
                                              .toString();
                    reply = QJsonDocument(
                                QJsonObject{
                                    {"id", "fake"},
                                    {"model", model},
                                    {"choices",
                                     QJsonArray{QJsonObject{
                                         {"index", 0},
                                         {"message",
                                          QJsonObject{{"role", "assistant"},
                                                      {"content", QString::fromUtf8(kAnswer)}}}}}},
                                    {"usage", QJsonObject{{"prompt_tokens", 11},
                                                          {"completion_tokens", 7},
                                                          {"total_tokens", 18}}}})
                                .toJson(QJsonDocument::Compact);
                    break;
                }
                case Mode::Status500:
                    status = "500 Internal Server Error";
                    reply = QJsonDocument(
                                QJsonObject{
                                    {"error",
                                     QJsonObject{{"message",
                                                  QStringLiteral("upstream broke; key %1 rejected")
                                                      .arg(echoKey)}}}})
                                .toJson(QJsonDocument::Compact);
                    break;
                case Mode::Silent:
                    return; // never answers
                case Mode::Drop:
                    *owed = false;
                    --m_inFlight;
                    socket->abort(); // read the request, then gone without a word
                    return;
                case Mode::Malformed:
                    reply = "{\"choices\": \"not what you expect\"";
                    break;
                case Mode::Scripted: {
                    QMutexLocker lock(&m_mutex);
                    const VendorScript script =
                        m_scripts.size() > 1 ? m_scripts.takeFirst() : m_scripts.value(0);
                    lock.unlock();
                    playScript(socket, script, owed, [this] { --m_inFlight; });
                    return;
                }
                }
                *owed = false;
                --m_inFlight;
                socket->write("HTTP/1.1 " + status +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(reply.size()) + "\r\n\r\n" + reply);
            });
        }
    });
    m_ready = true;
    exec();
}

Account registerAndLogin(quint16 port, const QString& email, const QString& password) {
    Client c(port);
    c.post("/api/auth/register", {{"username", email}, {"email", email}, {"password", password}});
    const Reply login = c.post("/api/auth/login", {{"email", email}, {"password", password}});
    Account a;
    a.email = email;
    a.token = login.object().value(QLatin1String("token")).toString().toLatin1();
    a.id = tokenUserId(a.token);
    return a;
}

qint64 tokenUserId(const QByteArray& token) {
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return 0;
    const QByteArray payload = QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding);
    return QJsonDocument::fromJson(payload).object().value(QLatin1String("id")).toInteger();
}

QString tokenDatabaseId(const QByteArray& token) {
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return {};
    const QByteArray payload = QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding);
    return QJsonDocument::fromJson(payload).object().value(QLatin1String("db")).toString();
}

} // namespace qtest
