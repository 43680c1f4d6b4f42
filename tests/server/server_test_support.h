// Helpers for the server tests: the real server on its own threads, a
// blocking HTTP client over loopback, a scriptable fake vendor and throw-away
// PostgreSQL databases.
#pragma once

#include "config.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <memory>
#include <sse/event_stream.h>

namespace quillora::server {
class Server;
}

namespace qtest {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Reply {
    int status = 0; // 0: no answer (connection failed or closed)
    Headers headers;
    QByteArray body;
    QByteArray header(const QByteArray& lowerName) const;
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
};

// An answer read as a stream: the body unchunked, its events, whether it
// ended properly (the last chunk, or the connection's end for a body
// without length) and how many keep-alive comments it held.
struct StreamReply {
    int status = 0;
    Headers headers;
    QByteArray body;
    QList<quillora::sse::Event> events;
    qint64 comments = 0;
    bool complete = false;
    QByteArray header(const QByteArray& lowerName) const;
    // The "data" of the events of one type, parsed as JSON objects.
    QList<QJsonObject> data(const QByteArray& type) const;
};

// One HTTP/1.1 connection; requests are sent and answers read blocking.
class Client {
public:
    explicit Client(quint16 port);
    // With a small fixed receive buffer (no autotuning), so that a client
    // that does not read makes the server's writes wait soon.
    Client(quint16 port, int receiveBufferBytes);
    ~Client();
    Reply request(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
                  const Headers& headers = {});
    Reply get(const QByteArray& target, const QByteArray& token = {});
    Reply post(const QByteArray& target, const QJsonObject& body, const QByteArray& token = {});
    Reply del(const QByteArray& target, const QByteArray& token = {});
    // Sends bytes as they are and reads one answer.
    Reply raw(const QByteArray& bytes);
    void sendOnly(const QByteArray& bytes);
    Reply readReply();
    // Reads an answer of any framing; with stopAfterEvents >= 0, returns as
    // soon as that many events have arrived.
    StreamReply readStream(int stopAfterEvents = -1);
    void close();
    bool isConnected() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The server in this process, on a free port, with its own data folder.
class TestServer {
public:
    explicit TestServer(quillora::server::Config config);
    ~TestServer();
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    const quillora::server::Config& config() const { return m_config; }

private:
    quillora::server::Config m_config;
    QThread m_thread;
    QObject* m_context = nullptr;
    quillora::server::Server* m_server = nullptr;
    bool m_ok = false;
    QString m_error;
    quint16 m_port = 0;
};

// Settings for a test server: SQLite in dataDir, or the given PostgreSQL URL;
// cheap password hashing; short time-outs.
quillora::server::Config testConfig(const QString& dataDir, const QString& database = {});

// A database of its own on the test cluster (QUILLORA_TEST_POSTGRES_URL),
// dropped again on destruction. url() is empty when no cluster is available.
class PostgresDatabase {
public:
    PostgresDatabase();
    ~PostgresDatabase();
    QString url() const { return m_url; }
    QString problem() const { return m_problem; }

private:
    QString m_admin;
    QString m_name;
    QString m_url;
    QString m_problem;
};

// A PostgreSQL cluster of the test's own (initdb in a temporary folder, a
// Unix socket only), which the test may stop and start again; the shared
// test cluster must stay up for the tests running beside it. Runs the
// server programs as the postgres user when the test runs as root.
class PostgresCluster {
public:
    PostgresCluster();
    ~PostgresCluster();
    bool start();
    bool stop();
    // Empty when PostgreSQL is not installed or initdb failed (problem()).
    QString url() const { return m_url; }
    QString problem() const { return m_problem; }

private:
    bool run(const QString& program, const QStringList& arguments);
    QTemporaryDir m_dir;
    QString m_bin;
    QString m_data;
    QString m_url;
    QString m_problem;
};

// What the fake vendor sends in Scripted mode: a head, then body pieces
// (each after its pause) as chunks, then the end.
struct VendorScript {
    struct Step {
        int pauseMs = 0;
        QByteArray bytes;
    };
    enum class End { Complete, Close, Stall };
    int status = 200;
    QByteArray contentType = "text/event-stream";
    Headers headers; // more head fields, e.g. Retry-After
    QList<Step> steps;
    End end = End::Complete;

    // A whole JSON answer (an error body, say) with this status.
    static VendorScript json(int status, const QByteArray& body, const Headers& headers = {});
    // Pieces of an OpenAI-style stream.
    static QByteArray delta(const QString& content);
    static QByteArray finish();
    static QByteArray usage(qint64 prompt, qint64 completion);
    static QByteArray done();
};

// A chat-completions endpoint on loopback whose behaviour the test picks.
class FakeVendor : public QThread {
public:
    enum class Mode { Answer, Status500, Silent, Malformed, Drop, Scripted };
    FakeVendor();
    ~FakeVendor() override;
    quint16 port() const { return m_port; }
    QString url() const;
    void setMode(Mode mode);
    void setScript(const VendorScript& script); // and Scripted mode
    // One script per request in turn; the last one serves every later request.
    void setScripts(const QList<VendorScript>& scripts);
    // The last request: its headers and body.
    Headers lastHeaders();
    QByteArray lastBody();
    QList<QByteArray> bodies(); // every request body, in arrival order
    // Requests whose answer has not ended yet, now and at most so far.
    int inFlight() const { return m_inFlight; }
    int peakInFlight() const { return m_peakInFlight; }
    int requestCount() const { return m_count; }
    // Connections the other side closed before the vendor had finished its answer.
    int abandonedCount() const { return m_abandoned; }
    // The text the vendor answers with (Answer mode) and the key it echoes in
    // its error message (Status500 mode), to check that it is redacted.
    static constexpr const char* kAnswer = "Vendor answer with \\(x^2\\)";
    QString echoKey;

protected:
    void run() override;

private:
    std::atomic<quint16> m_port{0};
    std::atomic<int> m_count{0};
    std::atomic<int> m_abandoned{0};
    std::atomic<int> m_mode{0};
    QMutex m_mutex;
    Headers m_lastHeaders;
    QByteArray m_lastBody;
    QList<QByteArray> m_bodies;
    QList<VendorScript> m_scripts;
    std::atomic<int> m_inFlight{0};
    std::atomic<int> m_peakInFlight{0};
    std::atomic<bool> m_ready{false};
};

// Register, log in and return the token and user id.
struct Account {
    QByteArray token;
    qint64 id = 0;
    QString email;
};
Account registerAndLogin(quint16 port, const QString& email, const QString& password = "pw-1");

qint64 tokenUserId(const QByteArray& token);
// The database a token was issued for (its "db" claim).
QString tokenDatabaseId(const QByteArray& token);

} // namespace qtest
