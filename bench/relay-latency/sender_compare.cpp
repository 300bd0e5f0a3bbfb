// Three ways to send flight data to the traffic service, side by side in one program so one run
// compares them on the same machine and peer (peer.mjs; compare.py drives both):
//
//   today   the relay's former design: a QThread and a RESTUtilities (Qt access manager) per POST
//   curl    the relay's PositionSender: one thread, one kept-alive libcurl connection, FIFO
//   socket  one QTcpSocket/QSslSocket, TCP_NODELAY, head and body in one write, FIFO
//
//   relay-sender-compare --design curl --url https://127.0.0.1:PORT/reports --ca ca.pem --rate 100 --count 500
//
// A producer thread hands over `count` messages at `rate` per second (absolute deadlines); each
// carries its sequence and the time it was handed over ("sent_us", CLOCK_REALTIME). The program
// prints one JSON line: CPU seconds of the whole process while sending, wall time, peak threads and
// resident memory, and how many requests were answered.
#include "netlib/network/RESTUtilities.h"
#include "relay/controllers/PositionSender.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <sys/resource.h>
#include <thread>

using Orvane::Library::Network::RESTUtilities;
using Orvane::Skyrelay::Controllers::PositionSender;

namespace
{
// Counts successful answers. The today and socket designs raise it off the main thread, while the
// watcher reads it on the main thread, hence atomic.
std::atomic<int> g_answered{0};
// Bearer token sent with every request, whichever design runs.
const QString kToken = QStringLiteral("eyJhbGciOiJub25lIn0.eyJzdWIiOiJiZW5jaCJ9.c2ln");

// CLOCK_REALTIME rather than a monotonic clock, so "sent_us" can be compared with an arrival time
// taken by another process.
qint64 nowMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// User plus system CPU time of every thread in the process: 1.2 s user and 0.3 s system give 1.5.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads Linux's /proc/self/status. Either value stays -1 when the file cannot be opened or lacks
// its line. "VmRSS:     51200 kB" yields 51200, in kB.
QPair<int, qint64> threadsAndResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    int threads = -1;
    qint64 resident = -1;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:"))
                threads = line.mid(8).trimmed().toInt();
            else if (line.startsWith("VmRSS:"))
                resident = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return {threads, resident};
}

// The position moves 0.00001 degrees per sequence, so sequence 100 reports latitude 47.501.
QJsonObject message(int sequence)
{
    const double step = sequence * 0.00001;
    return QJsonObject{
        {"sequence", sequence},
        {"sent_us", static_cast<double>(nowMicroseconds())},
        {"command", QJsonValue::Null},
        {"aircraft",
         QJsonObject{
             {"position", QJsonObject{{"latitude", 47.5 + step}, {"longitude", 8.25 + step}, {"altitude", 3500}}},
             {"status", QJsonObject{{"true_heading", 90.0}, {"ground_speed", 120}, {"on_ground", false}}}}}};
}

// The former design, as the broadcaster ran it: a thread and an access manager per POST.
void sendToday(QObject* mainThreadObject, const QString& url, const QJsonObject& data)
{
    // The QThread object itself goes to the main thread, because the caller is a std::thread
    // without an event loop, where the deleteLater queued on finished would never run.
    auto* sendThread = new QThread();
    auto* client = new RESTUtilities();
    sendThread->moveToThread(mainThreadObject->thread());
    // The client moves into sendThread before start, so httpPost runs in the new thread.
    QObject::connect(sendThread, &QThread::started, client, &RESTUtilities::httpPost);
    QObject::connect(sendThread, &QThread::finished, client, &QObject::deleteLater);
    QObject::connect(sendThread, &QThread::finished, sendThread, &QObject::deleteLater);
    // Direct connection: runs in the thread that emits finished and ends that thread's loop with
    // the code. Code 0 counts as answered; finished then queues deletion of the client and the
    // thread.
    QObject::connect(
        client, &RESTUtilities::finished, sendThread,
        [sendThread](int code) {
            if (code == 0)
                ++g_answered;
            sendThread->exit(code);
        },
        Qt::DirectConnection);
    client->setTransferTimeout(10000);
    client->setupHttpPost(url, data, kToken, QStringLiteral("application/json"));
    client->moveToThread(sendThread);
    sendThread->start(QThread::InheritPriority);
}

// One socket, one request in flight, head and body in one write with TCP_NODELAY.
class SocketSender final : public QObject
{
public:
    // The socket is made on the first pump(), in whatever thread the object lives in by then.
    explicit SocketSender(const QUrl& url) : m_url(url) {}

    // Runs in the socket thread through a queued call. The body stays at the queue's front until
    // its response is read.
    void enqueue(const QByteArray& body)
    {
        m_queue.push_back(body);
        pump();
    }

private:
    // Drops the old socket and any partial response and clears the in-flight flag, so the head of
    // the queue is written again once the new socket is ready. The ports default to 443 and 80.
    void connectSocket()
    {
        delete m_socket;
        m_buffer.clear();
        m_busy = false;
        if (m_url.scheme() == QLatin1String("https")) {
            auto* tls = new QSslSocket(this);
            m_socket = tls;
            wire();
            tls->connectToHostEncrypted(m_url.host(), static_cast<quint16>(m_url.port(443)));
            connect(tls, &QSslSocket::encrypted, this, [this] { pump(); });
        } else {
            m_socket = new QTcpSocket(this);
            wire();
            m_socket->connectToHost(m_url.host(), static_cast<quint16>(m_url.port(80)));
            connect(m_socket, &QTcpSocket::connected, this, [this] { pump(); });
        }
    }

    void wire()
    {
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { read(); });
        // Queued, so connectSocket deletes the socket that emitted disconnected only after that
        // signal returns.
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            // Closed under a request: the head of the queue goes again on a new connection.
            QMetaObject::invokeMethod(
                this, [this] { connectSocket(); }, Qt::QueuedConnection);
        });
    }

    // A socket counts as ready only when it is connected and, for TLS, encrypted.
    bool ready() const
    {
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        auto* tls = qobject_cast<QSslSocket*>(m_socket);
        return !tls || tls->isEncrypted();
    }

    // With no socket yet, this only connects; the connected or encrypted handler calls pump()
    // again.
    void pump()
    {
        if (m_busy || m_queue.empty())
            return;
        if (!m_socket) {
            connectSocket();
            return;
        }
        if (!ready())
            return;
        // LowDelayOption is TCP_NODELAY: the small request leaves at once instead of waiting to
        // coalesce.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const QByteArray& body = m_queue.front();
        // Head and body share one buffer, so one write sends both; a 180-byte body gets
        // "Content-Length: 180".
        QByteArray request = "POST " + m_url.path(QUrl::FullyEncoded).toLatin1() +
                             " HTTP/1.1\r\nHost: " + m_url.host().toLatin1() + ':' + QByteArray::number(m_url.port()) +
                             "\r\nUser-Agent: Orvane/Network Client/1.0\r\nContent-Type: application/json\r\n"
                             "Authorization: Bearer " +
                             kToken.toLatin1() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                             body;
        m_busy = true;
        m_socket->write(request);
    }

    // Handles every complete response in the buffer, and each one lets the next queued body go
    // out.
    void read()
    {
        m_buffer += m_socket->readAll();
        for (;;) {
            const int end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            int length = 0;
            // Matches the header whatever its case; a response without Content-Length counts as
            // having no body.
            for (const QByteArray& line : m_buffer.left(end).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toInt();
            }
            // Waits for the whole body: with the blank line at offset 120 and Content-Length 2,
            // 126 bytes must be buffered.
            if (m_buffer.size() < end + 4 + length)
                return;
            // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11.
            const int status = m_buffer.mid(9, 3).toInt();
            m_buffer.remove(0, end + 4 + length);
            if (status >= 200 && status < 300)
                ++g_answered;
            // The front is dropped whatever the status, so a non-2xx reply is neither counted nor
            // resent.
            m_queue.pop_front();
            m_busy = false;
            pump();
        }
    }

    QUrl m_url;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_buffer;
    // Bodies waiting to go; the front one is in flight while m_busy is set.
    std::deque<QByteArray> m_queue;
    bool m_busy = false;
};
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Returns the argument after a flag, or an empty string, which toInt turns into 0 and the
    // check below rejects.
    const auto text = [&arguments](const char* name) {
        const int at = arguments.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
    };
    const QString design = text("--design");
    const QString url = text("--url");
    const int rate = text("--rate").toInt();
    const int count = text("--count").toInt();
    if (url.isEmpty() || rate <= 0 || count <= 0 || !QStringList{"today", "curl", "socket"}.contains(design)) {
        std::fprintf(stderr, "usage: relay-sender-compare --design today|curl|socket --url URL [--ca PEM] "
                             "--rate N --count M\n");
        return 2;
    }
    // Qt sockets created afterwards start from the default configuration, so they also trust the
    // given CA.
    if (!text("--ca").isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(configuration.caCertificates() + QSslCertificate::fromPath(text("--ca")));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    QObject anchor;
    std::unique_ptr<PositionSender> curlSender;
    QThread socketThread;
    SocketSender* socketSender = nullptr;
    if (design == QLatin1String("curl")) {
        // Fixed URL and token, always online, no proxy. HTTP 200 counts as answered, and log lines
        // go to stderr.
        PositionSender::Hooks hooks;
        hooks.url = [url] { return url; };
        hooks.token = [] { return QVariant(kToken); };
        hooks.online = [] { return true; };
        hooks.proxy = [] { return std::optional<QNetworkProxy>(); };
        hooks.version = [] { return QByteArrayLiteral("bench"); };
        hooks.outcome = [](int code, const QString&, bool) {
            if (code == 200)
                ++g_answered;
        };
        hooks.log = [](const QString& line, bool) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
        curlSender = std::make_unique<PositionSender>(std::move(hooks));
    } else if (design == QLatin1String("socket")) {
        // Created without a parent so it can move to the socket thread; finished deletes it there.
        socketSender = new SocketSender(QUrl(url));
        socketSender->moveToThread(&socketThread);
        QObject::connect(&socketThread, &QThread::finished, socketSender, &QObject::deleteLater);
        socketThread.start();
    }

    int peakThreads = 0;
    qint64 peakResident = 0;
    const qint64 residentStart = threadsAndResident().second;
    QTimer sampler;
    // Sampled every 50 ms, so shorter peaks can be missed.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const auto [threads, resident] = threadsAndResident();
        peakThreads = qMax(peakThreads, threads);
        peakResident = qMax(peakResident, resident);
    });
    sampler.start(50);

    const double cpuStart = cpuSeconds();
    const qint64 wallStart = nowMicroseconds();
    // Absolute CLOCK_MONOTONIC deadlines hold the rate however long building a message takes; at
    // --rate 100 the period is 10,000,000 ns.
    std::thread producer([&] {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const long period = 1000000000L / rate;
        for (int sequence = 1; sequence <= count; ++sequence) {
            const QJsonObject data = message(sequence);
            if (design == QLatin1String("today")) {
                sendToday(&anchor, url, data);
            } else {
                // The socket design copies the body into a call queued to the socket thread.
                const QByteArray body = QJsonDocument(data).toJson(QJsonDocument::Compact);
                if (curlSender)
                    curlSender->enqueue(body);
                else
                    QMetaObject::invokeMethod(socketSender, [socketSender, body] { socketSender->enqueue(body); });
            }
            // Carries whole seconds: 995,000,000 ns plus 10,000,000 ns becomes 5,000,000 ns and
            // one more second.
            next.tv_nsec += period;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    });

    // Nominal sending time plus 30 s: 500 messages at 100 per second give up 35 s after start.
    const qint64 giveUpAt = wallStart + (static_cast<qint64>(count) * 1000000 / rate) + 30000000;
    QTimer watcher;
    // Polled every 5 ms; the loop ends once every message is answered or time runs out.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (g_answered.load() >= count || nowMicroseconds() > giveUpAt)
            application.quit();
    });
    watcher.start(5);
    application.exec();
    // Both are read before the join, so the producer's last sleep is not counted.
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = (nowMicroseconds() - wallStart) / 1e6;
    producer.join();
    std::printf("{\"design\":\"%s\",\"answered\":%d,\"count\":%d,\"cpu_s\":%.4f,\"wall_s\":%.3f,"
                "\"peak_threads\":%d,\"rss_start_kib\":%lld,\"rss_peak_kib\":%lld}\n",
                qPrintable(design), g_answered.load(), count, cpu, wall, peakThreads, residentStart, peakResident);
    // Flushed by hand because _Exit below skips stdio's flush at exit.
    std::fflush(stdout);
    // Stops the socket thread, which deletes the sender, then destroys the curl sender.
    socketThread.quit();
    socketThread.wait();
    curlSender.reset();
    // Send threads of the former design may still be running; leave without tearing them down.
    std::_Exit(0);
}
