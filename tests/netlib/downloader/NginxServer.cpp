/*
 * Runs a private nginx on the loopback address for tests. A generated configuration and every file
 * nginx writes stay inside one temporary folder, and nginx runs in the foreground as a child
 * process. start() gets a free port by briefly binding a throwaway listener, writes the
 * configuration for that port, launches nginx and polls the port until it accepts a connection,
 * trying up to three ports. stop() ends the process, escalating from terminate to kill, and the
 * destructor calls it. accessLog() reads back the custom log format that the configuration
 * declares.
 */
#include "tests/netlib/downloader/NginxServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace Skyrelay::Test
{
NginxServer::NginxServer() = default;

NginxServer::~NginxServer()
{
    stop();
}

QString NginxServer::files() const
{
    return m_folder.filePath(QStringLiteral("www"));
}

QString NginxServer::url(QString const& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

bool NginxServer::start(QString* why)
{
    // With a path list given, findExecutable searches only these three directories and not PATH.
    QString const nginx = QStandardPaths::findExecutable(
        QStringLiteral("nginx"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/bin")});
    // why must not be null, since every failure path writes the reason into it.
    if (nginx.isEmpty()) {
        *why = QStringLiteral("nginx is not installed (scripts/install-deps installs nginx-light)");
        return false;
    }
    if (!m_folder.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    // "www" is the document root, and "tmp" receives nginx's temporary paths, so nothing is
    // written outside the folder.
    QDir(m_folder.path()).mkpath(QStringLiteral("www"));
    QDir(m_folder.path()).mkpath(QStringLiteral("tmp"));

    // Another program can take the port between the probe closing and nginx binding it, so a start
    // that never answers is retried with a fresh port.
    for (int attempt = 0; attempt < 3; ++attempt) {
        { // a free port: the system picks one, nginx takes it over
            // The probe is destroyed at the end of this block, which frees the port before nginx
            // tries to bind it.
            QTcpServer probe;
            // A failed probe moves to the next attempt without setting why; if every attempt
            // fails, the reason comes from the error log.
            if (!probe.listen(QHostAddress::LocalHost, 0))
                continue;
            m_port = probe.serverPort();
        }
        QString const prefix = m_folder.path();
        // "daemon off" and "master_process off" keep nginx as the single process QProcess started,
        // so terminate() reaches the process that serves. The "ranges" format is the one the
        // expression in accessLog() expects. $rate is 1m for user agents matching "slow", and 0
        // leaves the rate unlimited.
        QString const config =
            QStringLiteral(
                "daemon off; master_process off; worker_processes 1;\n"
                "pid %1/nginx.pid; error_log %1/error.log;\n"
                "events { worker_connections 64; }\n"
                "http {\n"
                "  log_format ranges '$request_method $uri \"$http_range\" $status $body_bytes_sent "
                "\"$http_user_agent\"';\n"
                "  access_log %1/access.log ranges;\n"
                "  map $http_user_agent $rate { \"~slow\" 1m; default 0; }\n"
                "  client_body_temp_path %1/tmp/body; proxy_temp_path %1/tmp/proxy;\n"
                "  fastcgi_temp_path %1/tmp/fastcgi; uwsgi_temp_path %1/tmp/uwsgi; scgi_temp_path %1/tmp/scgi;\n"
                "  server { listen 127.0.0.1:%2; root %1/www; limit_rate $rate; }\n"
                "}\n")
                .arg(prefix)
                .arg(m_port);
        QFile file(m_folder.filePath(QStringLiteral("nginx.conf")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0) {
            *why = QStringLiteral("cannot write the nginx configuration");
            return false;
        }
        file.close();

        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // -e sends startup errors that happen before the configuration is read into the folder's
        // error.log instead of a system path.
        m_process.start(nginx, {QStringLiteral("-p"), prefix, QStringLiteral("-c"), file.fileName(),
                                QStringLiteral("-e"), prefix + QStringLiteral("/error.log")});
        if (!m_process.waitForStarted(5000)) {
            *why = QStringLiteral("nginx did not start: %1").arg(m_process.errorString());
            return false;
        }
        // nginx may be running but not yet listening, so the port is polled for up to five
        // seconds. The loop ends early if nginx exits, for example when the port was taken.
        QDeadlineTimer const deadline(5000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(200))
                return true;
            QThread::msleep(20);
        }
        // Ends this attempt's process before the next attempt picks a new port.
        stop();
    }
    QFile log(m_folder.filePath(QStringLiteral("error.log")));
    // If the log cannot be opened, readAll() yields nothing and the reason carries an empty text.
    log.open(QIODevice::ReadOnly);
    *why = QStringLiteral("nginx did not come up: %1").arg(QString::fromUtf8(log.readAll()).trimmed());
    return false;
}

void NginxServer::stop()
{
    // Returns at once when nothing runs, so the destructor may call it after a failed start or no
    // start at all.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // If nginx has not exited within five seconds of terminate(), it is killed and waited for
    // again.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QList<NginxLogEntry> NginxServer::accessLog() const
{
    QList<NginxLogEntry> entries;
    QFile file(m_folder.filePath(QStringLiteral("access.log")));
    // A missing log, for example before any request, gives an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // The groups follow the log_format in start(): method, URI, quoted Range, status, body bytes
    // and quoted User-Agent. Lines that do not match, such as the empty piece after the final
    // newline, are skipped.
    static QRegularExpression const line(QStringLiteral("^(\\S+) (\\S+) \"([^\"]*)\" (\\d+) (\\d+) \"([^\"]*)\"$"));
    for (QByteArray const& text : file.readAll().split('\n')) {
        auto const match = line.match(QString::fromUtf8(text));
        if (!match.hasMatch())
            continue;
        entries.append({match.captured(1), match.captured(2), match.captured(3), match.captured(4).toInt(),
                        match.captured(5).toLongLong(), match.captured(6)});
    }
    return entries;
}
} // namespace Skyrelay::Test
