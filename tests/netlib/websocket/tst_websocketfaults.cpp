// The WebSocket channel against a QWebSocketServer in fault modes on loopback: a server whose
// certificate comes from a throwaway CA, and a server that drops every connection every few seconds
// for a minute (of the test clock).
#include "netlib/controllers/Clock.h"
#include "netlib/network/Thread.h"
#include "netlib/network/WebSocketController.h"
#include "tests/support/ScriptedHttpServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>
#include <memory>

using Orvane::Library::Controllers::Clock;
using Orvane::Library::Network::WebSocketController;

namespace
{
int openFileCount()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Answers every GET envelope with one numbered text message and remembers what it sent.
class ReplyingServer final : public QObject
{
public:
    explicit ReplyingServer(QWebSocketServer::SslMode mode) : m_server(QStringLiteral("test"), mode)
    {
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* client = m_server.nextPendingConnection()) {
                ++connections;
                m_clients.append(client);
                connect(client, &QWebSocket::textMessageReceived, this, [this, client](const QString& text) {
                    const QJsonObject envelope = QJsonDocument::fromJson(text.toUtf8()).object();
                    ++envelopes;
                    if (envelope.value(QStringLiteral("method")).toString() != QLatin1String("GET"))
                        return;
                    const QString reply = QStringLiteral("{\"reply\":%1}").arg(sent.size());
                    sent.append(reply);
                    client->sendTextMessage(reply);
                });
                connect(client, &QWebSocket::disconnected, this, [this, client] {
                    m_clients.removeAll(client);
                    client->deleteLater();
                });
            }
        });
    }
    ~ReplyingServer() override { dropAll(false); }

    QWebSocketServer& server() { return m_server; }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl url(const QString& scheme) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(m_server.serverPort()));
    }

    // Closes every connection: with a close frame after what was sent, or abruptly.
    void dropAll(bool abruptly)
    {
        const QList<QWebSocket*> clients = m_clients;
        m_clients.clear();
        for (QWebSocket* client : clients) {
            disconnect(client, nullptr, this, nullptr);
            if (abruptly)
                client->abort();
            else
                client->close(QWebSocketProtocol::CloseCodeGoingAway);
            client->deleteLater();
        }
    }

    int connections = 0;
    int envelopes = 0;
    QStringList sent;

private:
    QWebSocketServer m_server;
    QList<QWebSocket*> m_clients;
};
} // namespace

class tst_WebSocketFaults : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void tlsCertificateIsVerified();
    void hungHandshakeIsGivenUp();
    void reportDuringOpenIsNotLost();
    void droppedEveryFewSecondsForAMinute();
};

void tst_WebSocketFaults::cleanup()
{
    WebSocketController::instance()->ReleaseMemory(0);
    Clock::reset();
}

void tst_WebSocketFaults::tlsCertificateIsVerified()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY2(Skyrelay::Test::ScriptedHttpServer::writeCertificates(dir.path()),
             "openssl could not make the test certificates");
    QFile keyFile(dir.filePath(QStringLiteral("server.key")));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration serverTls = QSslConfiguration::defaultConfiguration();
    serverTls.setLocalCertificate(QSslCertificate::fromPath(dir.filePath(QStringLiteral("server.pem"))).value(0));
    serverTls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    serverTls.setPeerVerifyMode(QSslSocket::VerifyNone);
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(dir.filePath(QStringLiteral("ca.pem")));
    QCOMPARE(ca.size(), 1);

    ReplyingServer server(QWebSocketServer::SecureMode);
    server.server().setSslConfiguration(serverTls);
    QVERIFY(server.listen());

    WebSocketController* ws = WebSocketController::instance();
    QSignalSpy errors(ws, &WebSocketController::wsError);
    QSignalSpy finished(ws, &WebSocketController::finished);
    QSignalSpy connected(ws, &WebSocketController::wsConnected);

    // Nobody trusts the CA yet: refused, reported once, and never connected.
    ws->Connect(server.url(QStringLiteral("wss")));
    QVERIFY(errors.wait(10000));
    QTest::qWait(100); // the handshake failure that follows is the same event, not a second report
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), int(QAbstractSocket::SslHandshakeFailedError));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(connected.count(), 0);
    QCOMPARE(server.connections, 0);
    QVERIFY(ws->getConnectionStatus() != QAbstractSocket::ConnectedState);
    ws->setupWSGet(server.url(QStringLiteral("wss")), QStringLiteral("secret"), QStringLiteral("/reports"), {});
    ws->wsGet();
    QCOMPARE(server.envelopes, 0);

    // Trusted CA: the same server is accepted.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.setCaCertificates(original.caCertificates() + ca);
    QSslConfiguration::setDefaultConfiguration(trusting);
    errors.clear();
    ws->Connect(server.url(QStringLiteral("wss")));
    const bool ok = connected.wait(10000);
    QSslConfiguration::setDefaultConfiguration(original);
    QVERIFY(ok);
    QCOMPARE(errors.count(), 0);
    QTRY_COMPARE(server.connections, 1);

    QSignalSpy responses(ws, &WebSocketController::wsResponse);
    ws->wsGet();
    QVERIFY(responses.wait(10000));
    QCOMPARE(responses.at(0).at(0).toString(), server.sent.value(0));
}

void tst_WebSocketFaults::hungHandshakeIsGivenUp()
{
    // Takes the connection and never answers the handshake.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> accepted;
    connect(&server, &QTcpServer::newConnection, this, [&server, &accepted] {
        while (QTcpSocket* socket = server.nextPendingConnection())
            accepted.append(socket);
    });
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort()));
    WebSocketController* ws = WebSocketController::instance();
    QSignalSpy errors(ws, &WebSocketController::wsError);
    QSignalSpy finished(ws, &WebSocketController::finished);

    Clock::setNow(Clock::nowUtc());
    ws->Connect(url);
    QTRY_COMPARE(accepted.size(), 1);
    Clock::advance(qint64(Orvane::Library::Network::Thread::AttemptLimitSeconds) * 1000 - 1);
    QTest::qWait(30);
    QCOMPARE(ws->reconnectDelay(), 0); // still waiting for the handshake
    Clock::advance(1);
    QTRY_COMPARE(ws->reconnectDelay(), 2);
    QCOMPARE(errors.count(), 0);

    // The next round gives the hung attempt up (said once) and tries again.
    Clock::setNow(QDateTime::fromMSecsSinceEpoch(ws->nextReconnectRound(), Qt::UTC));
    QTRY_COMPARE(accepted.size(), 2);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), int(QAbstractSocket::SocketTimeoutError));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QTRY_COMPARE(accepted.at(0)->state(), QAbstractSocket::UnconnectedState);
    ws->ReleaseMemory(0);
    qDeleteAll(accepted);
}

void tst_WebSocketFaults::reportDuringOpenIsNotLost()
{
    // A URL the socket cannot open: it reports the error inside open(), before the reconnect
    // handler returns. The watch still takes it as the attempt's answer and backs off.
    WebSocketController* ws = WebSocketController::instance();
    QSignalSpy errors(ws, &WebSocketController::wsError);
    Clock::setNow(Clock::nowUtc());
    ws->Connect(QUrl(QStringLiteral("ftp://127.0.0.1:1/")));
    QTRY_COMPARE(errors.count(), 1);
    QTRY_COMPARE(ws->reconnectDelay(), 2);
    Clock::setNow(QDateTime::fromMSecsSinceEpoch(ws->nextReconnectRound(), Qt::UTC));
    QTRY_COMPARE(errors.count(), 2);
    QTRY_COMPARE(ws->reconnectDelay(), 3);
}

void tst_WebSocketFaults::droppedEveryFewSecondsForAMinute()
{
    ReplyingServer server(QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen());
    WebSocketController* ws = WebSocketController::instance();
    QSignalSpy responses(ws, &WebSocketController::wsResponse);
    QSignalSpy finished(ws, &WebSocketController::finished);

    const int filesBefore = openFileCount();
    const int threadsBefore = threadCount();
    Clock::setNow(Clock::nowUtc());
    ws->Connect(server.url(QStringLiteral("ws")));
    ws->setupWSGet(server.url(QStringLiteral("ws")), QStringLiteral("t"), QStringLiteral("/reports"), {});

    // A minute of the test clock in 250 ms steps: two GETs a step while connected, every
    // connection cut every 3 s (every other time abruptly, once every reply has arrived).
    constexpr int kStepMs = 250;
    constexpr int kMinute = 60000;
    int drops = 0;
    int getsSent = 0;
    for (int elapsed = kStepMs; elapsed <= kMinute; elapsed += kStepMs) {
        Clock::advance(kStepMs);
        QTest::qWait(4);
        if (ws->getConnectionStatus() == QAbstractSocket::ConnectedState) {
            ws->wsGet();
            ws->wsGet();
            getsSent += 2;
        }
        if (elapsed % 3000 == 0) {
            const bool abruptly = (drops % 2) == 1;
            if (abruptly)
                QTRY_COMPARE(responses.count(), server.sent.size());
            server.dropAll(abruptly);
            ++drops;
        }
    }
    QVERIFY2(server.connections >= drops / 2,
             qPrintable(QStringLiteral("%1 connections for %2 drops").arg(server.connections).arg(drops)));
    QVERIFY(getsSent > 100);

    // Every reply the server sent arrived once, in order; a GET the server never saw got no reply.
    QTRY_COMPARE(responses.count(), server.sent.size());
    QTest::qWait(50);
    QStringList received;
    for (const QList<QVariant>& response : responses)
        received << response.at(0).toString();
    QCOMPARE(received, server.sent);
    int succeeded = 0;
    for (const QList<QVariant>& exit : finished)
        succeeded += exit.at(0).toInt() == 0 ? 1 : 0;
    QCOMPARE(succeeded, received.size());

    // Stop: the watch ends, the last connection goes, and every socket and thread is gone.
    ws->ReleaseMemory(0);
    server.dropAll(false);
    QTRY_COMPARE(ws->getConnectionStatus(), QAbstractSocket::UnconnectedState);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(ws->findChildren<QWebSocket*>().size(), 1);
    QTRY_VERIFY2(threadCount() <= threadsBefore,
                 qPrintable(QStringLiteral("%1 threads, %2 before").arg(threadCount()).arg(threadsBefore)));
    QTRY_VERIFY2(openFileCount() <= filesBefore,
                 qPrintable(QStringLiteral("%1 files open, %2 before").arg(openFileCount()).arg(filesBefore)));
}

QTEST_GUILESS_MAIN(tst_WebSocketFaults)
#include "tst_websocketfaults.moc"
