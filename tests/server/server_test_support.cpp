#include "server_test_support.h"

#include "server.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qtest {

namespace {
constexpr int kWaitMs = 10'000;
}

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
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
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
                }
                ++m_count;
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
                case Mode::Malformed:
                    reply = "{\"choices\": \"not what you expect\"";
                    break;
                }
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
