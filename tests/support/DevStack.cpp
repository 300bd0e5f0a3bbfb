/*
 * Runs the node development stack as a child process for one test and talks to it over HTTP. start
 * launches devstack.mjs with a ready-file path inside this object's own temporary folder, polls
 * until that file appears, and keeps its JSON in m_ready. value() then supplies the control URL
 * that controlRequest puts in front of every control path, so control calls and signIn need a
 * successful start first. Control calls and signIn block the caller until they end. stop, which
 * the destructor also runs, ends the child with terminate and falls back to kill.
 */
#include "tests/support/DevStack.h"

#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QtTest>

namespace Skyrelay::Test
{

namespace
{
// Upper bound both for node to start and for the ready file to appear; the error message divides
// it by 1000, so 30000 prints as 30 s.
constexpr int kReadyWaitMs = 30000;
// Transfer timeout for each control request, in milliseconds.
constexpr int kRequestWaitMs = 10000;
} // namespace

DevStack::~DevStack()
{
    // Ending the child here means a test that returns early still does not leave node running.
    stop();
}

// Checks only that the tools are present, not that they work: node must be on PATH, and the
// stack's script and its oidc-provider package must exist under the source tree's tools/devstack.
bool DevStack::available(QString* why)
{
    const QString root = sourceDir() + QStringLiteral("/tools/devstack");
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        *why = QStringLiteral("node is not installed");
        return false;
    }
    if (!QFile::exists(root + QStringLiteral("/devstack.mjs")) ||
        !QDir(root + QStringLiteral("/node_modules/oidc-provider")).exists()) {
        *why = QStringLiteral("the development stack is not installed (npm ci --prefix tools/devstack)");
        return false;
    }
    return true;
}

bool DevStack::start(const QString& dataDir, const QStringList& extraArguments)
{
    // Cleared first so that a failed start never leaves the previous run's endpoints visible
    // through ready() or value().
    m_ready = QJsonObject();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no folder for the development stack: ") + m_dir.errorString();
        return false;
    }
    const QString readyFile = m_dir.filePath(QStringLiteral("ready.json"));
    // Without this removal, the poll below would find a stale file at once and report ready before
    // the new stack is up.
    QFile::remove(readyFile); // from an earlier start
    // The output goes to a file: a pipe nobody reads would stop the stack once full.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Append mode keeps the lines of earlier starts in the same log, so output() returns every
    // run's output.
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("devstack.log")), QIODevice::Append);
    m_process.start(QStringLiteral("node"),
                    QStringList{sourceDir() + QStringLiteral("/tools/devstack/devstack.mjs"),
                                QStringLiteral("--data-dir"), dataDir, QStringLiteral("--ready-file"), readyFile,
                                QStringLiteral("--quiet"), QStringLiteral("--exit-on-stdin-close")} +
                        extraArguments);
    if (!m_process.waitForStarted(kReadyWaitMs)) {
        m_error = QStringLiteral("node did not start: ") + m_process.errorString();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms, and also stops as soon as the child exits, so a stack that crashes fails
    // fast instead of after the full 30 s.
    while (!QFile::exists(readyFile) && waited.elapsed() < kReadyWaitMs && m_process.state() == QProcess::Running)
        QTest::qWait(50);
    // A missing, partial or non-object file parses to an empty object, which is the one failure
    // checked below.
    m_ready = QJsonDocument::fromJson(readFile(readyFile)).object();
    if (m_ready.isEmpty()) {
        m_error = QStringLiteral("the development stack wrote no ready file within %1 s").arg(kReadyWaitMs / 1000);
        return false;
    }
    return true;
}

// Returns at once when the child never started or has already exited, so calling stop twice does
// nothing the second time.
void DevStack::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // terminate asks the child to exit first; only if it is still running after 10 s is it killed,
    // with a further 5 s wait for the exit.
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

// The URL is the ready file's "control" value plus path. Each call uses a fresh manager with no
// proxy, so loopback traffic is not routed through a system proxy. The raw body is returned and
// the HTTP status is reported through status; a transport failure gives no status attribute, so
// status becomes 0.
QByteArray DevStack::controlRequest(const QByteArray& method, const QString& path, const QJsonObject& body, int* status)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(value("control") + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(kRequestWaitMs);
    // GET sends no body; every other method sends body as compact JSON, so an empty QJsonObject is
    // sent as {}.
    const QByteArray payload = method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = manager.sendCustomRequest(request, method, payload);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // This check avoids running a loop that nothing would quit when the reply has already
    // finished.
    if (!reply->isFinished())
        loop.exec();
    *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    // Non-200 answers are logged with their body but still returned, so each caller decides what
    // the status means.
    if (*status != 200)
        qWarning("control %s %s answered %d: %s", method.constData(), qPrintable(path), *status, answer.constData());
    return answer;
}

// The body is discarded; only the status decides the result.
bool DevStack::control(const QString& path, const QJsonObject& body)
{
    int status = 0;
    controlRequest(QByteArrayLiteral("POST"), path, body, &status);
    return status == 200;
}

// The status is not checked here: whatever body came back is parsed, and an empty or non-JSON body
// gives a null document.
QJsonDocument DevStack::controlPost(const QString& path, const QJsonObject& body)
{
    int status = 0;
    return QJsonDocument::fromJson(controlRequest(QByteArrayLiteral("POST"), path, body, &status));
}

QJsonDocument DevStack::controlGet(const QString& path)
{
    int status = 0;
    return QJsonDocument::fromJson(controlRequest(QByteArrayLiteral("GET"), path, QJsonObject(), &status));
}

// Runs sign-in.mjs with the path of this stack's ready file, so start must have written it; the
// script's standard output is parsed as one JSON object.
QJsonObject DevStack::signIn(int waitMs)
{
    // Its answer is a few kilobytes of JSON on a pipe, read once it ends.
    QProcess node;
    node.setProcessChannelMode(QProcess::SeparateChannels);
    node.start(QStringLiteral("node"), {sourceDir() + QStringLiteral("/tests/support/sign-in.mjs"),
                                        m_dir.filePath(QStringLiteral("ready.json"))});
    // On timeout the script is killed and given 5 s to exit. waitMs / 1000 truncates, so 90000
    // reads as 90 s and 1500 as 1 s.
    if (!node.waitForFinished(waitMs)) {
        node.kill();
        node.waitForFinished(5000);
        m_error = QStringLiteral("the sign-in did not end within %1 s").arg(waitMs / 1000);
        return {};
    }
    // A crash and a non-zero exit code both count as failure; the script's standard error becomes
    // errorString().
    if (node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
        m_error = QString::fromUtf8(node.readAllStandardError());
        qWarning("sign-in failed: %s", qPrintable(m_error));
        return {};
    }
    return QJsonDocument::fromJson(node.readAllStandardOutput()).object();
}

} // namespace Skyrelay::Test
