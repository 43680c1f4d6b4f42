// What the streaming benchmarks share: a loopback backend on a thread of its own that streams
// every chat request as steady pieces of real answers, the log of the window's frames, and
// the GUI thread's CPU clock.
#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>

using Clock = std::chrono::steady_clock;

// The GUI thread's CPU clock (set by main with pthread_getcpuclockid).
constexpr int kPiece = 24; // characters in a piece

inline clockid_t g_guiCpuClock = CLOCK_THREAD_CPUTIME_ID;
inline double guiCpuMillis() {
    timespec ts{};
    clock_gettime(g_guiCpuClock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
inline double millisBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The answer every model writes: real answers one after the other, as long as needed.
inline QString answerText(int chars) {
    QString text;
    for (const char* name : {"physics_4k.md", "chinese.md", "extrema.md", "photon.md"}) {
        QFile f(QStringLiteral(LIVE_BENCH_ANSWERS "/") + QString::fromLatin1(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll()) + QStringLiteral("\n\n");
    }
    while (!text.isEmpty() && text.size() < chars)
        text += text;
    return text.left(chars);
}

// The backend: answers every chat request with an event stream of `pieces` deltas at a
// steady pace, then `done`. For the watched model it notes when each piece left.
class Backend : public QThread {
public:
    Backend(QString watched, int pieces, int intervalMs)
        : m_watched(std::move(watched))
        , m_pieces(pieces)
        , m_interval(intervalMs)
        , m_text(answerText(pieces * kPiece)) {}
    ~Backend() override {
        quit();
        wait();
    }
    QString startServer() {
        QMutexLocker lock(&m_mutex);
        start();
        while (m_port == 0)
            m_ready.wait(&m_mutex);
        return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    }
    // When piece i of the watched model left, and the characters up to its end.
    QList<std::pair<Clock::time_point, qsizetype>> watchedPieces() const {
        QMutexLocker lock(&m_mutex);
        return m_sent;
    }

protected:
    void run() override {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* s = server.nextPendingConnection())
                serve(s);
        });
        {
            QMutexLocker lock(&m_mutex);
            m_port = server.serverPort();
            m_ready.wakeAll();
        }
        exec();
    }

private:
    void serve(QTcpSocket* socket) {
        auto* buffer = new QByteArray;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype head = buffer->indexOf("\r\n\r\n");
            if (head < 0)
                return;
            const qsizetype lengthAt = buffer->toLower().indexOf("content-length:");
            const qsizetype length =
                lengthAt < 0
                    ? 0
                    : buffer->mid(lengthAt + 15, buffer->indexOf('\r', lengthAt) - lengthAt - 15)
                          .trimmed()
                          .toLongLong();
            if (buffer->size() < head + 4 + length)
                return;
            const QString model = QJsonDocument::fromJson(buffer->mid(head + 4, length))
                                      .object()
                                      .value(QStringLiteral("model"))
                                      .toString();
            buffer->clear();
            socket->disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            stream(socket, model);
        });
    }

    static QByteArray chunk(const QByteArray& bytes) {
        return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
    }

    void stream(QTcpSocket* socket, const QString& model) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                      "Cache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n\r\n");
        auto* timer = new QTimer(socket);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(m_interval);
        auto next = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, next, model] {
            const int i = (*next)++;
            if (i == m_pieces) {
                const QJsonObject done{{"success", true},
                                       {"response", m_text},
                                       {"usage", QJsonObject{{"total_tokens", m_pieces * 6}}}};
                socket->write(chunk("event: done\ndata: " +
                                    QJsonDocument(done).toJson(QJsonDocument::Compact) + "\n\n"));
                socket->write("0\r\n\r\n");
                socket->disconnectFromHost();
                timer->stop();
                return;
            }
            const QJsonObject piece{{"text", m_text.mid(qsizetype(i) * kPiece, kPiece)}};
            socket->write(chunk("event: delta\ndata: " +
                                QJsonDocument(piece).toJson(QJsonDocument::Compact) + "\n\n"));
            socket->flush();
            if (model == m_watched) {
                QMutexLocker lock(&m_mutex);
                m_sent.append({Clock::now(), qsizetype(i + 1) * kPiece});
            }
        });
        timer->start();
    }

    const QString m_watched;
    const int m_pieces;
    const int m_interval;
    const QString m_text;
    mutable QMutex m_mutex;
    QWaitCondition m_ready;
    quint16 m_port = 0;
    QList<std::pair<Clock::time_point, qsizetype>> m_sent;
};

// Frames of the window: start (the update request on the GUI thread), the characters of
// the live view at synchronisation, and the swap.
class FrameLog : public QObject {
public:
    struct Frame {
        Clock::time_point begin;
        Clock::time_point swapped;
        qsizetype liveChars = -1;
        double guiCpuMs = 0; // the GUI thread's CPU time from begin to swap
    };
    // `watchedChars` gives the characters of the watched view; it is called while the GUI
    // thread waits for the render thread.
    FrameLog(QQuickWindow* window, std::function<qsizetype()> watchedChars)
        : m_window(window) {
        window->installEventFilter(this);
        connect(
            window, &QQuickWindow::beforeSynchronizing, this,
            [this, watchedChars] {
                QMutexLocker lock(&m_mutex);
                m_syncChars = watchedChars(); // the GUI thread waits meanwhile
            },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                QMutexLocker lock(&m_mutex);
                if (m_recording)
                    m_frames.append(
                        {m_begin, Clock::now(), m_syncChars, guiCpuMillis() - m_beginCpu});
            },
            Qt::DirectConnection);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::UpdateRequest) {
            QMutexLocker lock(&m_mutex);
            m_begin = Clock::now();
            m_beginCpu = guiCpuMillis();
        }
        return false;
    }
    void record(bool on) {
        QMutexLocker lock(&m_mutex);
        m_recording = on;
    }
    QList<Frame> frames() const {
        QMutexLocker lock(&m_mutex);
        return m_frames;
    }

private:
    QQuickWindow* m_window;
    mutable QMutex m_mutex;
    Clock::time_point m_begin = Clock::now();
    double m_beginCpu = 0;
    qsizetype m_syncChars = 0;
    bool m_recording = false;
    QList<Frame> m_frames;
};

// Piece to screen: for each watched piece, from its leaving to the first swapped frame
// whose watched view held the piece's end.
inline QList<double> pieceToScreen(const QList<std::pair<Clock::time_point, qsizetype>>& pieces,
                                   const QList<FrameLog::Frame>& frames) {
    QList<double> latency;
    qsizetype frame = 0;
    for (const auto& [sent, chars] : pieces) {
        while (frame < frames.size() &&
               (frames[frame].liveChars < chars || frames[frame].swapped < sent))
            ++frame;
        if (frame == frames.size())
            break;
        latency << millisBetween(sent, frames[frame].swapped);
    }
    return latency;
}

inline double percentile(QList<double> values, double p) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size())));
}
