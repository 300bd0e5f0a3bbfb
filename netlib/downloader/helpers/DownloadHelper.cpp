/*
 * Shared network plumbing for the downloader. It builds requests with fixed headers and a
 * same-origin redirect policy, creates access managers bound to the configured proxy, and answers
 * a blocking HEAD query whose reply becomes a RemoteFile record. The stall timeout is process-wide
 * and is read on each query. reserve pre-allocates disk blocks on Linux only and reports success
 * elsewhere.
 */
#include "netlib/downloader/helpers/DownloadHelper.h"

#include "netlib/controllers/ConfigurationController.h"
#include "netlib/downloader/helpers/ErrorFactory.h"

#include <QAtomicInt>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>

namespace Orvane::Library::Downloader::Helpers
{
using Library::Controllers::ConfigurationController;
using Library::Controllers::LogType;

namespace
{
// Process-wide and atomic, so any thread may change it while another reads it.
QAtomicInt g_stallTimeoutMs(30000);
}

int DownloadHelper::stallTimeout()
{
    return g_stallTimeoutMs.loadRelaxed();
}

void DownloadHelper::setStallTimeout(int msecs)
{
    // Zero or a negative value restores the 30 s default, so setStallTimeout(0) stores 30000.
    g_stallTimeoutMs.storeRelaxed(msecs > 0 ? msecs : 30000);
}

QNetworkRequest DownloadHelper::request(QUrl const& url, QString const& userAgent)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Byte counts must be the file's: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

QNetworkAccessManager* DownloadHelper::createManager(QObject* parent)
{
    auto* manager = new QNetworkAccessManager(parent);
    if (QNetworkProxy const* proxy = ConfigurationController::instance()->proxy())
        manager->setProxy(*proxy);
    return manager;
}

DownloadHelper::RemoteFile DownloadHelper::remoteFile(QUrl const& url, QString const& userAgent)
{
    RemoteFile answer;
    // A stack manager: the query runs on the calling thread, and the manager dies with this call.
    QNetworkAccessManager manager;
    if (QNetworkProxy const* proxy = ConfigurationController::instance()->proxy())
        manager.setProxy(*proxy);
    QNetworkRequest const head = request(url, userAgent);

    QNetworkReply* reply = nullptr;
    // Up to five tries to obtain a reply object; a null reply after that throws as a failed size
    // query.
    for (int attempt = 0; attempt < 5 && !reply; ++attempt)
        reply = manager.head(head);
    if (!reply) {
        qWarning("Unable to fetch file size");
        throw std::logic_error(
            ErrorFactory::sizeQueryFailed(QString()).value(QStringLiteral("message")).toString().toStdString());
    }

    QString headers = QStringLiteral("Request headers:");
    for (QByteArray const& name : head.rawHeaderList())
        headers += QStringLiteral("\n%0: %1").arg(QString::fromLatin1(name), QString::fromLatin1(head.rawHeader(name)));
    ConfigurationController::instance()->log(
        QStringLiteral("DownloadHelper::remoteFile[%0][%1]").arg(url.toDisplayString(), headers), LogType::Debug);

    // Blocks in a local loop that handles only network and timer events. If the reply has not
    // finished within stallTimeout(), the timer aborts it, and the abort ends the loop through
    // finished.
    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    bool stalled = false;
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        stalled = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    stall.start(stallTimeout());
    // A reply that has already finished will not emit finished again, so the loop is skipped for
    // it.
    if (reply->isRunning())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    stall.stop();

    // Checked in this order: stall, cross-host redirect, no HTTP answer, then non-2xx status. Size
    // and validator are read only from a 2xx answer, so every failure above keeps size at -1.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (stalled) {
        answer.failure = tr("no answer within %0 s").arg(stallTimeout() / 1000.0);
    } else if (reply->error() == QNetworkReply::InsecureRedirectError) {
        answer.failure = tr("redirected to another host");
    } else if (answer.status == 0) {
        answer.failure = reply->errorString();
    } else if (answer.status < 200 || answer.status >= 300) {
        answer.failure = tr("HTTP status %0").arg(answer.status);
    } else {
        QVariant const length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A 2xx answer without Content-Length gives size 0 together with a failure text, not -1.
        answer.size = length.isValid() ? length.toLongLong() : 0;
        if (!length.isValid())
            answer.failure = tr("the server sent no Content-Length");
        answer.validator = QString::fromLatin1(reply->rawHeader("ETag"));
        if (answer.validator.isEmpty())
            answer.validator = QString::fromLatin1(reply->rawHeader("Last-Modified"));
    }
    delete reply;
    return answer;
}

qint64 DownloadHelper::remoteFileSize(QUrl const& url, QString const& userAgent, QJsonObject* error)
{
    RemoteFile const answer = remoteFile(url, userAgent);
    // For example, a 404 gives -1 with httpCode 404. No answer (status 0) or a 3xx also gives -1,
    // but with no httpCode set.
    if (answer.status >= 400 || answer.size < 0) {
        if (error && answer.status >= 400)
            error->insert(QStringLiteral("httpCode"), answer.status);
        return -1;
    }
    return answer.size;
}

int DownloadHelper::reserve(int descriptor, qint64 offset, qint64 length)
{
#ifdef Q_OS_LINUX
    if (length <= 0)
        return 0;
    // Mode 0 allocates the blocks and extends the file size if the range ends past the current
    // end.
    if (::fallocate(descriptor, 0, offset, length) == 0)
        return 0;
    int const error = errno;
    // File systems without block reservation (EOPNOTSUPP) keep today's behaviour.
    return (error == ENOSPC || error == EFBIG || error == EDQUOT) ? error : 0;
#else
    Q_UNUSED(descriptor)
    Q_UNUSED(offset)
    Q_UNUSED(length)
    return 0;
#endif
}
} // namespace Orvane::Library::Downloader::Helpers
