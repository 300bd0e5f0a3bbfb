/*
 * Drives one WebSocket for REST-style JSON requests and keeps it open through a reconnect watch
 * run by a separate Thread. Connect stores the URL, bumps an epoch under m_mutex and starts a
 * Thread, whose wsDisconnect signal runs reconnect in this object's thread. reconnect swaps in a
 * fresh socket, records which request ticket it answers and opens it. Every socket signal passes
 * through noteSocketEvent, which drops signals from replaced sockets, records the state and
 * answered ticket under m_mutex and wakes m_connectionEvent. setupWSGet and setupWSPost only store
 * the fields that send later packs into one JSON envelope.
 */
#include "netlib/network/WebSocketController.h"

#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ProcessSingleton.h"
#include "netlib/network/Thread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringList>
#include <QWebSocket>

namespace Orvane::Library::Network
{

using Controllers::Clock;
using Controllers::ConfigurationController;
using Controllers::LogType;
using Controllers::ProcessSingleton;

namespace
{
// Every log line of this file goes through the ConfigurationController instance, with the given
// type.
void log(const QString& line, LogType type)
{
    ConfigurationController::instance()->log(line, type);
}
} // namespace

WebSocketController* WebSocketController::instance()
{
    // The constructor is private, so ProcessSingleton gets a factory lambda and builds the
    // controller on the first call.
    return ProcessSingleton<WebSocketController>::instance([] { return new WebSocketController(); });
}

WebSocketController::WebSocketController()
    : m_defaultErrorText(QStringLiteral("An unidentified websocket error occurred"))
{
    // A socket exists from construction on, and replaceSocket always assigns a new one, so
    // m_socket stays non-null for the methods that dereference it; it is not opened until a
    // reconnect.
    replaceSocket();
    // The watch never keeps a quitting application waiting.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &WebSocketController::stopThread);
}

WebSocketController::~WebSocketController()
{
    // The Thread was given this pointer, so it is stopped and joined before any member goes.
    stopThread();
}

void WebSocketController::replaceSocket()
{
    // Disconnecting first keeps the old socket's abort-triggered disconnected and error signals
    // away from the handlers. deleteLater defers the free to the event loop, so no pending event
    // of that socket reaches a deleted object.
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = new QWebSocket(QStringLiteral("Orvane-Skyrelay"), QWebSocketProtocol::Version13, this);
    // The flag belongs to the socket whose certificate was refused, so a fresh socket starts
    // without it.
    m_tlsRefused = false;

    // Verified like the REST client: the process's default TLS configuration, and never without
    // checking the peer, whatever someone set as the default.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // VerifyNone and QueryPeer both let a handshake with an unverifiable certificate succeed, so
    // they are raised to VerifyPeer; the other modes are kept as they are.
    if (tls.peerVerifyMode() == QSslSocket::VerifyNone || tls.peerVerifyMode() == QSslSocket::QueryPeer)
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_socket->setSslConfiguration(tls);

    connect(m_socket, &QWebSocket::connected, this, &WebSocketController::onConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &WebSocketController::onDisconnect);
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &WebSocketController::onErrors);
    connect(m_socket, &QWebSocket::sslErrors, this, &WebSocketController::onSslErrors);

    // Under the lock because m_socketState is shared with the watch. A socket that has not been
    // opened reports UnconnectedState.
    QMutexLocker lock(&m_mutex);
    m_socketState = QAbstractSocket::UnconnectedState;
}

void WebSocketController::Connect(const QUrl& url)
{
    // The old watch is joined before m_url changes. Any reconnect request it queued carries the
    // old epoch and is dropped.
    stopThread();
    m_url = url;
    // A connection to another server is given up, so the first round opens the new one.
    if (m_socket->state() != QAbstractSocket::UnconnectedState && m_socket->requestUrl() != url)
        replaceSocket();

    // The epoch tags this watch. For example, a request still queued with epoch 3 after this call
    // raised m_epoch to 4 fails the check in reconnect.
    quint64 epoch = 0;
    {
        QMutexLocker lock(&m_mutex);
        epoch = ++m_epoch;
        m_running = true;
    }
    m_thread = new Thread(this, epoch);
    // The epoch is captured by value. With `this` as context, the request is delivered in this
    // object's thread even when the watch emits it from its own thread.
    connect(m_thread, &Thread::wsDisconnect, this, [this, epoch] { reconnect(epoch); });
    m_thread->start();
}

void WebSocketController::stopThread()
{
    if (!m_thread)
        return;
    {
        // Clearing m_running and the delay and waking m_connectionEvent under the lock lets a
        // watch blocked on that condition wake and see that it must end.
        QMutexLocker lock(&m_mutex);
        m_running = false;
        m_reconnectDelay = 0;
        m_connectionEvent.wakeAll();
    }
    // The Thread is joined before it is deleted, so its run has returned before the object goes.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

void WebSocketController::ReleaseMemory(int value)
{
    if (value == 0 || value == 1)
        stopThread();
}

void WebSocketController::reconnect(quint64 epoch)
{
    quint64 ticket = 0;
    bool timedOut = false;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_running || epoch != m_epoch)
            return; // a request of a watch that has been stopped since
        // The ticket read here is the request the new socket answers; noteSocketEvent marks it
        // answered once that socket reports.
        ticket = m_requestedTicket;
        timedOut = m_attemptTimedOut;
        // Consumed here, so one timed-out attempt is reported only once.
        m_attemptTimedOut = false;
    }
    if (timedOut && m_socket->state() != QAbstractSocket::ConnectedState) {
        // The last attempt never reported: it is given up now, and said so.
        log(QStringLiteral("WebSocketController::reconnect[%0][%1]")
                .arg(m_url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery),
                     socketErrorToString(QAbstractSocket::SocketTimeoutError)),
            LogType::Error);
        emit wsError(int(QAbstractSocket::SocketTimeoutError));
        emit finished(1);
        // A receiver may have stopped or restarted the watch meanwhile.
        QMutexLocker lock(&m_mutex);
        if (!m_running || epoch != m_epoch)
            return;
    }
    // Runs whether or not the socket is connected, so each request of the watch opens a fresh
    // socket.
    replaceSocket();
    {
        QMutexLocker lock(&m_mutex);
        m_socketTicket = ticket;
        // Set before open(), so the shared state shows an attempt in progress rather than the
        // UnconnectedState that replaceSocket stored.
        m_socketState = QAbstractSocket::ConnectingState;
    }
    // Not under the lock: the socket may report (and take the lock) before open() returns.
    m_socket->open(QNetworkRequest(m_url));
}

bool WebSocketController::noteSocketEvent()
{
    QObject* origin = sender();
    // A null sender means a direct call and is accepted; only a socket other than the current one
    // is dropped.
    if (origin && origin != m_socket)
        return false;
    const QAbstractSocket::SocketState state = m_socket->state();
    QMutexLocker lock(&m_mutex);
    m_socketState = state;
    // max keeps the answered ticket from going backwards. For example, with 7 already answered, a
    // socket tagged 5 leaves it at 7.
    m_answeredTicket = std::max(m_answeredTicket, m_socketTicket);
    // Any report means the attempt did answer, so a pending time-out flag is cleared.
    m_attemptTimedOut = false;
    m_connectionEvent.wakeAll();
    return true;
}

QAbstractSocket::SocketState WebSocketController::getConnectionStatus() const
{
    return m_socket ? m_socket->state() : QAbstractSocket::UnconnectedState;
}

void WebSocketController::setupWSGet(const QUrl& url, const QString& token, const QString& path,
                                     const QString& pathSuffix)
{
    // Only stores the fields; nothing is sent until wsGet. The m_url written here is the one the
    // next reconnect opens.
    m_url = url;
    m_token = token;
    m_path = path;
    m_pathSuffix = pathSuffix;
}

void WebSocketController::setupWSPost(const QUrl& url, const QJsonObject& body, const QString& token,
                                      const QString& path, const QString& dataFormat)
{
    // Same as setupWSGet, for the fields a non-GET envelope uses; nothing is sent until wsPost or
    // wsPut.
    m_url = url;
    m_body = body;
    m_token = token;
    m_path = path;
    m_dataFormat = dataFormat;
}

void WebSocketController::wsGet()
{
    send(QStringLiteral("GET"));
}

void WebSocketController::wsPost()
{
    send(QStringLiteral("POST"));
}

void WebSocketController::wsPut()
{
    send(QStringLiteral("PUT"));
}

void WebSocketController::wsDelete() {}

void WebSocketController::failSend()
{
    // The code is the socket's error(), the last error it recorded.
    emit wsError(int(m_socket->error()));
    emit finished(1);
}

void WebSocketController::send(const QString& method)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        failSend();
        return;
    }
    // GET sends the path with its suffix, a fixed JSON data format and null data. POST and PUT
    // send the stored body and dataFormat.
    const bool isGet = method == QLatin1String("GET");
    // The request id is the Clock time in milliseconds as text. Each header value is wrapped in a
    // one-element array.
    const QJsonObject headers{
        {QStringLiteral("Authorization"), QJsonArray{QStringLiteral("Bearer ") + m_token}},
        {QStringLiteral("request_id"), QJsonArray{QString::number(Clock::nowMSecs())}},
    };
    const QJsonObject envelope{
        {QStringLiteral("method"), method},
        {QStringLiteral("path"), isGet ? m_path + m_pathSuffix : m_path},
        {QStringLiteral("dataFormat"), isGet ? QStringLiteral("application/json") : m_dataFormat},
        {QStringLiteral("id"), 0},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("data"), isGet ? QJsonValue(QJsonValue::Null) : QJsonValue(m_body)},
    };
    const QString text = QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
    // sendTextMessage returns the number of bytes sent; zero or less is treated as a failed send.
    if (m_socket->sendTextMessage(text) <= 0) {
        failSend();
        return;
    }
    // Non-GET requests finish at once with a fixed "Success"; no reply is awaited.
    if (!isGet) {
        emit wsResponse(QStringLiteral("Success"));
        emit finished(0);
        return;
    }
    // One receiver per socket, however many GETs were sent: each reply is delivered once.
    connect(m_socket, &QWebSocket::textMessageReceived, this, &WebSocketController::onTextMessage,
            Qt::UniqueConnection);
}

void WebSocketController::onTextMessage(const QString& message)
{
    // Only text from the current socket is delivered. Each message gives one wsResponse and one
    // finished(0).
    if (sender() != m_socket)
        return;
    emit wsResponse(message);
    emit finished(0);
}

void WebSocketController::onConnected()
{
    // A signal from a replaced socket is dropped before anything is emitted.
    if (!noteSocketEvent())
        return;
    qDebug() << "WebSocket connected";
    emit wsConnected();
}

void WebSocketController::onDisconnect()
{
    if (!noteSocketEvent())
        return;
    qDebug() << "WebSocket disconnected";
    emit wsDisconnected();
}

void WebSocketController::onErrors(QAbstractSocket::SocketError error)
{
    if (!noteSocketEvent())
        return;
    // A refused certificate was reported by onSslErrors; the handshake failure it causes is the same event.
    if (m_tlsRefused && error == QAbstractSocket::SslHandshakeFailedError)
        return;
    // The URL is logged without user info or query.
    log(QStringLiteral("WebSocketController::onErrors[%0][%1][%2]")
            .arg(int(error))
            .arg(socketErrorToString(error), m_url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)),
        LogType::Error);
    emit finished(1);
    emit wsError(int(error));
}

void WebSocketController::onSslErrors(const QList<QSslError>& errors)
{
    if (!noteSocketEvent())
        return;
    // The certificate is not ignored: the socket ends the handshake, so no token is ever sent to a
    // server that could not prove who it is.
    m_tlsRefused = true;
    // All errors of one handshake go into one log line, joined by semicolons.
    QStringList texts;
    for (const QSslError& error : errors)
        texts << error.errorString();
    log(QStringLiteral("WebSocketController::onSslErrors[%0][%1]")
            .arg(m_url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery), texts.join(QStringLiteral("; "))),
        LogType::Error);
    emit wsError(int(QAbstractSocket::SslHandshakeFailedError));
    emit finished(1);
}

int WebSocketController::reconnectDelay() const
{
    // Read under m_mutex, the lock that guards the fields shared with the watch; stopThread resets
    // this value to 0.
    QMutexLocker lock(&m_mutex);
    return m_reconnectDelay;
}

qint64 WebSocketController::nextReconnectRound() const
{
    QMutexLocker lock(&m_mutex);
    return m_nextReconnectRound;
}

QString WebSocketController::socketErrorToString(QAbstractSocket::SocketError error) const
{
    // Any code without a case gets m_defaultErrorText.
    switch (int(error)) {
    case 0:
        return QStringLiteral("The connection was refused by the peer (or timed out)");
    case 1:
        return QStringLiteral("The remote host closed the connection");
    case 2:
        return QStringLiteral("The host address was not found");
    case 3:
        return QStringLiteral("The socket operation failed because the application lacked the required privileges");
    case 4:
        return QStringLiteral("The local system ran out of resources (e.g., too many sockets)");
    case 5:
        return QStringLiteral("The socket operation timed out");
    case 6:
        return QStringLiteral(
            "The datagram was larger than the operating system's limit (which can be as low as 8192 bytes)");
    case 7:
        return QStringLiteral(
            "An error occurred with the network (e.g., the network cable was accidentally plugged out)");
    case 8:
        return QStringLiteral("The specified address is already in use and was set to be exclusive");
    case 9:
        return QStringLiteral("The specified address does not belong to the host");
    case 10:
        return QStringLiteral("The requested socket operation is not supported by the local operating system (e.g., "
                              "lack of IPv6 support)");
    case 11:
        return QStringLiteral(
            "The last operation attempted has not finished yet (still in progress in the background)");
    case 12:
        return QStringLiteral("The socket is using a proxy, and the proxy requires authentication");
    case 13:
        return QStringLiteral("The SSL/TLS handshake failed, so the connection was closed");
    case 14:
        return QStringLiteral("Could not contact the proxy server because the connection to that server was denied");
    case 15:
        return QStringLiteral("The connection to the proxy server was closed unexpectedly (before the connection to "
                              "the final peer was established)");
    case 16:
        return QStringLiteral("The connection to the proxy server timed out or the proxy server stopped responding in "
                              "the authentication phase");
    case 17:
        return QStringLiteral("The proxy address was not found");
    case 18:
        return QStringLiteral("The connection negotiation with the proxy server failed, because the response from the "
                              "proxy server could not be understood");
    case 19:
        return QStringLiteral("An operation was attempted while the socket was in a state that did not permit it");
    case 20:
        return QStringLiteral("The SSL library being used reported an internal error. This is probably the result of "
                              "a bad installation or misconfiguration of the library");
    case 21:
        return QStringLiteral("Invalid data (certificate, key, cypher, etc.) was provided and its use resulted in an "
                              "error in the SSL library");
    case 22:
        return QStringLiteral("A temporary error occurred (e.g., operation would block and socket is non-blocking)");
    default:
        return m_defaultErrorText;
    }
}

} // namespace Orvane::Library::Network
