/*
 * Runs the node-based development stack as a child process for one test and talks to it over
 * blocking HTTP. start launches node with a data folder and a ready-file path inside a private
 * temporary folder, polls until that file appears, and keeps its JSON object in m_ready. value()
 * reads endpoint URLs from that object, and control and controlGet build their requests on the
 * "control" entry, so both need a successful start first. stop, which the destructor also calls,
 * ends the process. The free helpers read this process's /proc/self/status for resident memory and
 * thread count.
 */
#include "tests/relay/session/DevStack.h"

#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

namespace Skyrelay::Test
{

namespace
{
// Limit for node to start and, separately, for the ready file to appear; start gives up after
// about this many milliseconds in each phase.
constexpr int kReadyWaitMs = 30000;
// Transfer timeout for each control request, so a stalled endpoint ends the reply with an error,
// which send turns into an empty answer, instead of holding the local loop open.
constexpr int kRequestWaitMs = 10000;

// Blocks in a local event loop until the reply finishes. It returns the body only when there was
// no network or HTTP error and an empty array otherwise, so callers read empty as failure.
QByteArray send(const QString& url, const QByteArray& method, const QByteArray& body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(kRequestWaitMs);
    // sendCustomRequest takes the verb as bytes, so one helper serves both GET and POST.
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray answer = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return answer;
}

// Returns the first number after `name` on the matching line, or -1 when the file cannot be opened
// or no line starts with `name`. Example: "VmRSS:\t  12345 kB" loses its "VmRSS:" prefix, trims to
// "12345 kB", and splits on the space to give 12345.
qint64 statusField(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(static_cast<int>(qstrlen(name))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
} // namespace

DevStack::~DevStack()
{
    stop();
}

// `why` is written without a null check, so callers must pass a valid pointer. Node is looked up
// on PATH, and the stack counts as installed when its oidc-provider package folder exists.
bool DevStack::available(QString* why)
{
    const QString root = sourceDir() + QStringLiteral("/tools/devstack");
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        *why = QStringLiteral("node is not installed");
        return false;
    }
    if (!QDir(root + QStringLiteral("/node_modules/oidc-provider")).exists()) {
        *why = QStringLiteral("the development stack is not installed (npm ci --prefix tools/devstack)");
        return false;
    }
    return true;
}

bool DevStack::start(const QString& dataDir)
{
    // Without the temporary folder there is nowhere to put the ready file or the log.
    if (!m_dir.isValid())
        return false;
    const QString readyFile = m_dir.filePath(QStringLiteral("ready.json"));
    // Node's errors go straight to the test's own error stream. Its standard output goes to
    // devstack.log, which output() reads back.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("devstack.log")));
    m_process.start(QStringLiteral("node"),
                    {sourceDir() + QStringLiteral("/tools/devstack/devstack.mjs"), QStringLiteral("--data-dir"),
                     dataDir, QStringLiteral("--ready-file"), readyFile, QStringLiteral("--quiet"),
                     QStringLiteral("--exit-on-stdin-close")});
    if (!m_process.waitForStarted(kReadyWaitMs))
        return false;
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms with qWait, which keeps events flowing. The loop also stops as soon as
    // node exits, so a stack that crashes fails the start at once instead of after the full wait.
    while (!QFile::exists(readyFile) && waited.elapsed() < kReadyWaitMs && m_process.state() == QProcess::Running)
        QTest::qWait(50);
    // A missing or non-object ready file leaves m_ready empty, and start then reports failure.
    m_ready = QJsonDocument::fromJson(readFile(readyFile)).object();
    return !m_ready.isEmpty();
}

void DevStack::stop()
{
    // Returns at once when nothing runs, so the destructor does nothing more after an explicit
    // stop.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // A polite terminate gets 10 s, then kill gets 5 s.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray DevStack::output() const
{
    return readFile(m_dir.filePath(QStringLiteral("devstack.log")));
}

// Success means only that some body came back. An error status or an empty 200 reply both give an
// empty answer and so false.
bool DevStack::control(const QString& path, const QJsonObject& body)
{
    const QByteArray answer =
        send(value("control") + path, QByteArrayLiteral("POST"), QJsonDocument(body).toJson(QJsonDocument::Compact));
    return !answer.isEmpty();
}

// An empty or non-JSON answer gives a null document, whose array() is empty.
QJsonDocument DevStack::controlGet(const QString& path)
{
    return QJsonDocument::fromJson(send(value("control") + path, QByteArrayLiteral("GET"), QByteArray()));
}

// Runs the scripted sign-in against the endpoints in ready.json with a 90 s limit. A timeout or
// non-zero exit logs the script's error output and returns an empty object; otherwise its standard
// output is parsed as the token answer.
QJsonObject DevStack::signIn()
{
    QProcess node;
    node.setProcessChannelMode(QProcess::SeparateChannels);
    node.start(QStringLiteral("node"), {sourceDir() + QStringLiteral("/tests/relay/session/sign-in.mjs"),
                                        m_dir.filePath(QStringLiteral("ready.json"))});
    if (!node.waitForFinished(90000) || node.exitCode() != 0) {
        qWarning("sign-in failed: %s", node.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(node.readAllStandardOutput()).object();
}

qint64 residentKiB()
{
    return statusField("VmRSS:");
}

// Narrowed to int; -1 when the field is not found.
int threadCount()
{
    return static_cast<int>(statusField("Threads:"));
}

} // namespace Skyrelay::Test
