/*
 * Runs tinyproxy as a child process for one test. start() takes a free loopback port and writes a
 * configuration into the object's temporary folder: Basic authentication, the Via name and a log
 * file. It then launches tinyproxy in the foreground and polls the port until it accepts
 * connections. stop() ends the process, and log() reads the log file back from the same folder, so
 * m_dir and m_process are shared by all three.
 */
#include "tests/support/TinyProxy.h"

#include "tests/support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace Skyrelay::Test
{

namespace
{
constexpr int kStartWaitMs = 10000;

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    // Port 0 lets the system choose; the port is freed when probe is destroyed so tinyproxy can
    // bind it, and 0 is returned when no port could be had.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool accepting(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Waits at most 200 ms, so each failed probe also paces the polling loop in start().
    return socket.waitForConnected(200);
}
} // namespace

TinyProxy::~TinyProxy()
{
    stop();
}

QString TinyProxy::missing()
{
    return programMissing(QStringLiteral("tinyproxy"));
}

bool TinyProxy::start(const QString& user, const QString& password)
{
    // QTemporaryDir reports failure from its constructor; the configuration and the log both live
    // in this folder.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no folder for the proxy: ") + m_dir.errorString();
        return false;
    }
    m_port = freeLoopbackPort();
    const QByteArray config = "Port " + QByteArray::number(m_port) +
                              "\n"
                              "Listen 127.0.0.1\n"
                              "Timeout 30\n"
                              "MaxClients 20\n"
                              "Allow 127.0.0.1\n"
                              "BasicAuth " +
                              user.toUtf8() + ' ' + password.toUtf8() +
                              "\n"
                              "ViaProxyName \"" +
                              kViaName +
                              "\"\n"
                              "LogLevel Info\n"
                              "LogFile \"" +
                              m_dir.filePath(QStringLiteral("tinyproxy.log")).toUtf8() + "\"\n";
    const QString configFile = m_dir.filePath(QStringLiteral("tinyproxy.conf"));
    // A zero port is checked only after the configuration text is built; it is never written or
    // used.
    if (m_port == 0 || !writeFile(configFile, config)) {
        m_error = QStringLiteral("no free port or no configuration file for the proxy");
        return false;
    }
    // Errors go to this process's stderr, so a failing proxy shows in the test output; its stdout
    // is discarded.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // -d keeps tinyproxy in the foreground, so m_process tracks the server itself and stop() can
    // end it.
    m_process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), configFile});
    if (!m_process.waitForStarted(kStartWaitMs)) {
        m_error = QStringLiteral("tinyproxy did not start: ") + m_process.errorString();
        return false;
    }
    // Started is not yet listening. This polls for up to 10 s more, and QTest::qWait keeps the
    // event loop running between tries. A process that has already exited ends the wait at once.
    const QDeadlineTimer deadline(kStartWaitMs);
    while (!accepting(m_port)) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("tinyproxy is not listening on port %1").arg(m_port);
            stop();
            return false;
        }
        QTest::qWait(50);
    }
    return true;
}

void TinyProxy::stop()
{
    // Makes stop() harmless to call again, as the destructor does after an explicit stop or a
    // failed start.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks politely first and kills only if the process is still there after 5 s.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray TinyProxy::log() const
{
    // Empty until tinyproxy has written the log.
    return readFile(m_dir.filePath(QStringLiteral("tinyproxy.log")));
}

} // namespace Skyrelay::Test
