#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QAbstractSocket>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QWaitCondition>

class QWebSocket;

namespace Orvane::Library::Network
{

class Thread;

// REST-style requests over one persistent WebSocket: each request is a JSON envelope sent as one
// text message; replies come back as text messages. Set up, then send, like RESTUtilities:
//
//   caller                         WebSocketController (its own thread)        Thread (reconnect watch)
//   ------                         ------------------------------------        ------------------------
//   Connect(url) ----------------> stops the old watch, starts a new one ----> round: socket down?
//                                  new socket, open(url) <---- wsDisconnect -- wait for the socket's word
//                                  onConnected / onErrors / ... -- wakes ----> back-off 1, 2, 3, 5, 60 s
//   setupWSGet(url, token, ...)
//   wsGet() --------------------> envelope sent
//        <----------------------- wsResponse(reply), finished(0)   once per text message that arrives
//   setupWSPost(...); wsPost() -> envelope sent
//        <----------------------- wsResponse("Success"), finished(0)   at once, no reply awaited
//        <----------------------- wsError(code), finished(1)   unconnected or the send failed
//
// The server's certificate is verified with the process's default TLS configuration, as the REST
// client does; a certificate that does not verify ends the attempt (wsError, finished(1)) and the
// watch retries later. ReleaseMemory(0 or 1), a new Connect, the application's quit and the
// controller's end stop the watch at once, even in the middle of a 60 s back-off.
class ORVANENET_EXPORT WebSocketController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(WebSocketController)

public:
    static WebSocketController* instance();
    ~WebSocketController() override;

    // Stores the URL and starts a new reconnect watch; its first round opens the connection.
    void Connect(const QUrl& url);
    // The socket's state (UnconnectedState without a socket).
    QAbstractSocket::SocketState getConnectionStatus() const;

    void setupWSGet(const QUrl& url, const QString& token, const QString& path, const QString& pathSuffix);
    void setupWSPost(const QUrl& url, const QJsonObject& body, const QString& token, const QString& path,
                     const QString& dataFormat);

    // 0 or 1 stop the reconnect watch; other values do nothing.
    void ReleaseMemory(int value);

    QString socketErrorToString(QAbstractSocket::SocketError error) const;

    // The back-off the reconnect watch is sleeping through: its length in seconds (0 while the watch
    // is not sleeping or not running) and the time (Clock, ms since the epoch) it ends.
    int reconnectDelay() const;
    qint64 nextReconnectRound() const;

signals:
    void wsConnected();
    void wsDisconnected();
    void wsResponse(QString response);
    void wsError(int error);
    void finished(int exitcode);

public slots:
    void wsGet();
    void wsPost();
    void wsPut();
    void wsDelete();
    void onConnected();
    void onDisconnect();
    void onSslErrors(const QList<QSslError>& errors);
    void onErrors(QAbstractSocket::SocketError error);

private:
    friend class Thread;

    WebSocketController();

    void send(const QString& method);
    void failSend();
    void onTextMessage(const QString& message);
    // Reconnect handler: runs in this object's thread when the watch of `epoch` asks for it.
    void reconnect(quint64 epoch);
    // A fresh, unopened socket in place of the current one, whose signals no longer reach us.
    void replaceSocket();
    // True when the signal comes from the current socket (or from a direct call); records the
    // socket's state and wakes the watch.
    bool noteSocketEvent();
    void stopThread();

    QWebSocket* m_socket = nullptr;
    QUrl m_url;
    QString m_token;
    QString m_path;
    QString m_pathSuffix;
    QJsonObject m_body;
    QString m_dataFormat;
    Thread* m_thread = nullptr;
    const QString m_defaultErrorText;
    // The current socket's certificate was refused and reported; its handshake error is not reported again.
    bool m_tlsRefused = false;

    // Shared with the reconnect watch, under m_mutex.
    mutable QMutex m_mutex;
    QWaitCondition m_connectionEvent;
    bool m_running = false;
    quint64 m_epoch = 0;           // one per Connect; a stale watch's requests are ignored
    quint64 m_requestedTicket = 0; // the watch's latest reconnection request
    quint64 m_socketTicket = 0;    // the request the current socket answers
    quint64 m_answeredTicket = 0;  // the latest request whose socket has reported
    QAbstractSocket::SocketState m_socketState = QAbstractSocket::UnconnectedState;
    bool m_attemptTimedOut = false; // the watch gave up waiting for the current socket
    int m_reconnectDelay = 0;
    qint64 m_nextReconnectRound = 0;
};

} // namespace Orvane::Library::Network
