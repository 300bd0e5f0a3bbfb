/*
 * A loopback HTTP or HTTPS server for tests whose answers are scripted in advance. ServerWorker
 * listens on its own thread, splits each connection's bytes into requests, records each one on the
 * owning ScriptedHttpServer and asks it for a reply: first from the queue filled by enqueue, then
 * from the handler, else the default reply. One mutex guards the queue, handler, default reply and
 * recorded list, because the test thread and the worker thread both use them. stop, which start
 * and the destructor also call, shuts the worker down on its own thread before deleting it.
 */
#include "tests/support/ScriptedHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtDebug>

namespace Skyrelay::Test
{

// Header names match without regard to letter case, and the first of repeated headers wins; a
// missing header gives a null array, which is what hasHeader tests.
QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return QByteArray();
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    return !header(name).isNull();
}

// An empty body gets no Content-Type, so json(204, "") sends only the Content-Length: 0 that
// serialise adds.
ScriptedReply ScriptedReply::json(int status, const QByteArray& body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    if (!body.isEmpty())
        reply.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    return reply;
}

ScriptedReply ScriptedReply::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append({QByteArrayLiteral("Content-Type"), contentType});
    return reply;
}

// Hang and Close carry no status; process never serialises them.
ScriptedReply ScriptedReply::hang()
{
    ScriptedReply reply;
    reply.action = Action::Hang;
    return reply;
}

ScriptedReply ScriptedReply::close()
{
    ScriptedReply reply;
    reply.action = Action::Close;
    return reply;
}

ScriptedReply& ScriptedReply::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

ScriptedReply& ScriptedReply::withDelay(int msecs)
{
    delayMs = msecs;
    return *this;
}

ScriptedReply& ScriptedReply::withTrickle(int msecsPerByte)
{
    trickleMs = msecsPerByte;
    return *this;
}

ScriptedReply& ScriptedReply::thenClose()
{
    closeAfter = true;
    return *this;
}

namespace
{
// Reason phrase for the status line when the reply sets none; codes outside this table get the
// placeholder "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 407:
        return "Proxy Authentication Required";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// A scripted Content-Length header, in any letter case, replaces the computed one, so a test can
// announce a length that differs from the body. For HEAD, withBody is false but Content-Length
// still gives the body's size: a 5-byte body sends Content-Length: 5 and no bytes after the blank
// line.
QByteArray serialise(const ScriptedReply& reply, bool withBody)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                     (reply.reason.isEmpty() ? reasonPhrase(reply.status) : reply.reason) + "\r\n";
    bool haveLength = false;
    for (const auto& header : reply.headers) {
        haveLength = haveLength || header.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
        out += header.first + ": " + header.second + "\r\n";
    }
    if (!haveLength)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "\r\n";
    if (withBody)
        out += reply.body;
    return out;
}
} // namespace

// The listening side, living on the server's own thread.
class ServerWorker final : public QTcpServer
{
public:
    // The owner is held as a raw pointer; the owner deletes the worker in stop, so the worker
    // never outlives it.
    ServerWorker(ScriptedHttpServer* owner, const QSslCertificate& certificate, const QSslKey& key)
        : m_owner(owner), m_certificate(certificate), m_key(key)
    {
    }

    // Runs on the worker thread. The map is emptied and each socket's connections to this object
    // are dropped before abort, so the readyRead and disconnected lambdas cannot re-enter; each
    // socket is then deleted directly.
    void shutDown()
    {
        close();
        const auto sockets = m_connections.keys();
        m_connections.clear();
        for (QTcpSocket* socket : sockets) {
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
    }

protected:
    // A null certificate means plain HTTP; otherwise the accepted socket starts the server side of
    // TLS at once and asks for no client certificate. Both kinds are parented to the worker, and
    // readyRead appends to the connection's buffer and hands it to process.
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket* socket = nullptr;
        if (m_certificate.isNull()) {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
        } else {
            auto* tls = new QSslSocket(this);
            tls->setSocketDescriptor(descriptor);
            tls->setLocalCertificate(m_certificate);
            tls->setPrivateKey(m_key);
            tls->setPeerVerifyMode(QSslSocket::VerifyNone);
            tls->startServerEncryption();
            socket = tls;
        }
        m_connections.insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // Ignores data that arrives after shutDown or the disconnect handler has removed the
            // socket.
            if (!m_connections.contains(socket))
                return;
            m_connections[socket].buffer += socket->readAll();
            process(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // remove returns how many entries it removed, so a socket that shutDown already took
            // out is not scheduled for deletion a second time.
            if (m_connections.remove(socket))
                socket->deleteLater();
        });
    }

private:
    struct Connection
    {
        QByteArray buffer;
        // Set while process must not answer anything else on this connection; the delay and
        // trickle writers clear it when they finish.
        bool waiting = false; // a reply is pending (slow), or will never come (hang, close)
    };

    // Parses as many complete requests as the buffer holds, so pipelined requests are answered in
    // order. It stops while a reply is waiting, and the delayed or trickled writer calls it again
    // when that reply is done.
    void process(QTcpSocket* socket)
    {
        while (m_connections.contains(socket) && !m_connections[socket].waiting) {
            Connection& connection = m_connections[socket];
            // Nothing is parsed until the blank line that ends the headers has arrived.
            const int headerEnd = connection.buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            RecordedRequest request;
            const QList<QByteArray> lines = connection.buffer.left(headerEnd).split('\n');
            // The line is split on single spaces; missing parts come back empty from value(), so a
            // bare "GET" line gives an empty target and version.
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            request.version = requestLine.value(2);
            for (int i = 1; i < lines.size(); ++i) {
                QByteArray line = lines.at(i);
                if (line.endsWith('\r'))
                    line.chop(1);
                const int colon = line.indexOf(':');
                // Lines with no colon, or with the colon first, are skipped.
                if (colon <= 0)
                    continue;
                // The value as sent: only the blanks after the colon are dropped, trailing ones stay.
                int start = colon + 1;
                while (start < line.size() && (line.at(start) == ' ' || line.at(start) == '\t'))
                    ++start;
                request.headers.append({line.left(colon).trimmed(), line.mid(start)});
            }
            // A missing or non-numeric Content-Length counts as 0. With headers ending at offset
            // 100 and Content-Length 10, the request needs 100 + 4 + 10 = 114 bytes buffered
            // before it is handled.
            const int length = request.header("Content-Length").toInt();
            const int total = headerEnd + 4 + length;
            if (connection.buffer.size() < total)
                return;
            request.body = connection.buffer.mid(headerEnd + 4, length);
            // Only this request's bytes are removed; anything after them stays for the next pass
            // of the loop.
            connection.buffer.remove(0, total);

            // Recorded before the reply is chosen, so requestCount already includes a request
            // whose reply hangs or is delayed.
            m_owner->record(request);
            const ScriptedReply reply = m_owner->replyFor(request);
            const bool withBody = request.method != "HEAD";
            switch (reply.action) {
            // Hang leaves waiting set for good: later requests on this connection are buffered but
            // never answered.
            case ScriptedReply::Action::Hang:
                connection.waiting = true;
                return;
            // Close also sets waiting, so no further request is served while the socket closes.
            case ScriptedReply::Action::Close:
                connection.waiting = true;
                socket->disconnectFromHost();
                return;
            case ScriptedReply::Action::Answer:
                // Trickle is checked before delay, so when both are set the delay is ignored.
                if (reply.trickleMs > 0) {
                    connection.waiting = true;
                    trickle(socket, serialise(reply, withBody), reply.trickleMs);
                    return;
                }
                if (reply.delayMs > 0) {
                    connection.waiting = true;
                    // The timer uses the socket as its context, so it is dropped if the socket is
                    // destroyed; the contains check covers a socket already removed but not yet
                    // deleted.
                    QTimer::singleShot(reply.delayMs, socket, [this, socket, reply, withBody] {
                        if (!m_connections.contains(socket))
                            return;
                        socket->write(serialise(reply, withBody));
                        m_connections[socket].waiting = false;
                        process(socket);
                    });
                    return;
                }
                socket->write(serialise(reply, withBody));
                // thenClose sends the answer before closing; disconnectFromHost lets pending
                // written bytes go out before the connection closes.
                if (reply.closeAfter) {
                    connection.waiting = true;
                    socket->disconnectFromHost();
                    return;
                }
                break;
            }
        }
    }

    // Writes `rest` one byte per `intervalMs`, then serves the connection's next request.
    void trickle(QTcpSocket* socket, QByteArray rest, int intervalMs)
    {
        // Each step hands the remaining bytes to a new one-shot timer, so a 50-byte reply at 20 ms
        // per byte takes about 1000 ms, and waiting is cleared only after the last byte.
        QTimer::singleShot(intervalMs, socket, [this, socket, rest, intervalMs] {
            if (!m_connections.contains(socket))
                return;
            socket->write(rest.left(1));
            if (rest.size() > 1) {
                trickle(socket, rest.mid(1), intervalMs);
                return;
            }
            m_connections[socket].waiting = false;
            process(socket);
        });
    }

    ScriptedHttpServer* m_owner;
    QSslCertificate m_certificate;
    QSslKey m_key;
    // Per-socket parse buffer and waiting flag; used only on the worker thread.
    QHash<QTcpSocket*, Connection> m_connections;
};

// Unscripted requests get 200 with {} by default. The registration lets requestReceived carry a
// RecordedRequest across threads.
ScriptedHttpServer::ScriptedHttpServer(QObject* parent)
    : QObject(parent), m_defaultReply(ScriptedReply::json(200, "{}"))
{
    qRegisterMetaType<Skyrelay::Test::RecordedRequest>();
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    stop();
}

// Runs three openssl commands in folder: a self-signed CA, then a server key and signing request
// for CN localhost, then the server certificate signed by that CA with the extensions file, each
// valid for two days. The && chain stops at the first failure.
bool ScriptedHttpServer::writeCertificates(const QString& folder)
{
    const QString dir = folder + QLatin1Char('/');
    const auto run = [&dir](const QStringList& arguments) {
        QProcess openssl;
        openssl.setWorkingDirectory(dir);
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
            openssl.exitCode() != 0) {
            qWarning() << "openssl" << arguments << "failed:" << openssl.readAll();
            return false;
        }
        return true;
    };
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile extensions(dir + QStringLiteral("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                     "basicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n");
    extensions.close();
    return run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
               QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                           QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                           QStringLiteral("-subj"), QStringLiteral("/CN=Skyrelay Test CA"), QStringLiteral("-addext"),
                           QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                           QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}) &&
           run(QStringList{QStringLiteral("req")} + ecKey +
               QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                           QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}) &&
           run(QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                           QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                           QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                           QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                           QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
}

bool ScriptedHttpServer::makeCertificates()
{
    // Each TLS start makes a fresh folder that replaces the previous one, along with its files;
    // caCertificateFile then points at the new CA.
    m_certificateDir = std::make_unique<QTemporaryDir>();
    return m_certificateDir->isValid() && writeCertificates(m_certificateDir->path());
}

bool ScriptedHttpServer::start(Transport transport)
{
    stop();
    m_transport = transport;
    QSslCertificate certificate;
    QSslKey key;
    if (transport == Tls) {
        if (!makeCertificates()) {
            qWarning() << "ScriptedHttpServer: could not make the test certificates";
            return false;
        }
        const QString dir = m_certificateDir->path() + QLatin1Char('/');
        const auto certificates = QSslCertificate::fromPath(dir + QStringLiteral("server.pem"));
        QFile keyFile(dir + QStringLiteral("server.key"));
        if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
            qWarning() << "ScriptedHttpServer: the test certificate cannot be read";
            return false;
        }
        certificate = certificates.first();
        // Parsed as an EC key in PEM, matching the -newkey ec used to create it.
        key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
        if (key.isNull()) {
            qWarning() << "ScriptedHttpServer: the test key cannot be read";
            return false;
        }
    }

    // The worker is created on this thread and then moved, so listen must run on the worker's
    // thread. The blocking invoke waits for that, which also lets the lambda write to the local
    // listening flag.
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("ScriptedHttpServer"));
    m_worker = new ServerWorker(this, certificate, key);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    bool listening = false;
    QMetaObject::invokeMethod(
        m_worker,
        [this, &listening] {
            // Port 0 lets the system choose a free port, which serverPort then reports.
            listening = m_worker->listen(QHostAddress::LocalHost, 0);
            m_port = listening ? m_worker->serverPort() : 0;
            if (!listening)
                qWarning() << "ScriptedHttpServer: cannot listen:" << m_worker->errorString();
        },
        Qt::BlockingQueuedConnection);
    // A failed listen still tears down the thread that was just started.
    if (!listening)
        stop();
    return listening;
}

void ScriptedHttpServer::stop()
{
    if (!m_thread)
        return;
    // shutDown runs on the worker thread, where the sockets live, and the worker is then moved
    // back to the caller's thread so it can be deleted here once its thread has ended.
    QThread* callerThread = QThread::currentThread();
    QMetaObject::invokeMethod(
        m_worker,
        [this, callerThread] {
            m_worker->shutDown();
            m_worker->moveToThread(callerThread);
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    delete m_thread;
    m_worker = nullptr;
    m_thread = nullptr;
    // port() reads 0 once the server is stopped.
    m_port = 0;
}

quint16 ScriptedHttpServer::port() const
{
    return m_port;
}

QString ScriptedHttpServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_transport == Tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QString ScriptedHttpServer::url(const QString& pathAndQuery) const
{
    return baseUrl() + pathAndQuery;
}

void ScriptedHttpServer::enqueue(const ScriptedReply& reply)
{
    QMutexLocker lock(&m_mutex);
    m_queue.append(reply);
}

void ScriptedHttpServer::setDefaultReply(const ScriptedReply& reply)
{
    QMutexLocker lock(&m_mutex);
    m_defaultReply = reply;
}

void ScriptedHttpServer::setHandler(std::function<ScriptedReply(const RecordedRequest&)> handler)
{
    QMutexLocker lock(&m_mutex);
    m_handler = std::move(handler);
}

QList<RecordedRequest> ScriptedHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int ScriptedHttpServer::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests.size();
}

void ScriptedHttpServer::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

// Polls the recorded count, running this thread's events for up to 10 ms and sleeping 5 ms between
// checks, so slots on this thread still run while it waits. A count already reached returns true
// even with a timeout of 0.
bool ScriptedHttpServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (requestCount() < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

QList<QSslCertificate> ScriptedHttpServer::caCertificates() const
{
    return QSslCertificate::fromPath(caCertificateFile());
}

QString ScriptedHttpServer::caCertificateFile() const
{
    // Empty until a TLS start has made certificates.
    return m_certificateDir ? m_certificateDir->path() + QStringLiteral("/ca.pem") : QString();
}

// A queued reply is used once and removed, then the handler is tried, then the default. The
// handler is copied and called outside the lock, so it can call enqueue or requests without
// blocking on the mutex it would otherwise still hold.
ScriptedReply ScriptedHttpServer::replyFor(const RecordedRequest& request)
{
    std::function<ScriptedReply(const RecordedRequest&)> handler;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_queue.isEmpty())
            return m_queue.takeFirst();
        if (!m_handler)
            return m_defaultReply;
        handler = m_handler;
    }
    return handler(request);
}

// The request is stored under the lock, and the signal is emitted on the worker thread only after
// the lock is released.
void ScriptedHttpServer::record(const RecordedRequest& request)
{
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
    }
    emit requestReceived(request);
}

} // namespace Skyrelay::Test
