#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkRequest;

namespace Orvane::Library::Downloader::Helpers
{
/// The download engine's network plumbing: the size query and the settings every request shares.
///
/// Requests verify server certificates with the system's trust store (the process-wide TLS default is
/// left as it is), go through the proxy configured for the library, follow redirects only within the
/// same host, and give up when no data has arrived for stallTimeout().
class ORVANENET_EXPORT DownloadHelper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadHelper)

public:
    struct RemoteFile
    {
        qint64 size = -1;  // Content-Length of the answer; -1 when the query failed or there was none
        int status = 0;    // HTTP status; 0 when no answer arrived
        QString validator; // ETag, else Last-Modified; empty when the server sent neither
        QString failure;   // why the query failed, for the error object's details
    };

    /// Size of the file at `url` from a HEAD request; -1 with "httpCode" set in `error` for a status of
    /// 400 or more, 0 when the answer carries no Content-Length. Blocks in a local event loop.
    static qint64 remoteFileSize(QUrl const& url, QString const& userAgent, QJsonObject* error);
    /// The same query, with everything the file worker needs to plan and later trust a resume.
    static RemoteFile remoteFile(QUrl const& url, QString const& userAgent);

    /// A request for `url` with the engine's headers and policies.
    static QNetworkRequest request(QUrl const& url, QString const& userAgent);
    /// A new access manager using the library's proxy (if one is configured); the caller owns it.
    static QNetworkAccessManager* createManager(QObject* parent);

    /// Milliseconds without any data after which a request is given up (30 s unless set).
    static int stallTimeout();
    static void setStallTimeout(int msecs);

    /// Reserves the disk blocks of [offset, offset + length) of the open file `descriptor`, so a full disk
    /// shows as an error here and never as a fault while writing through a mapping. 0 on success (or
    /// when the file system cannot reserve ahead), else the errno (ENOSPC, EFBIG, ...).
    static int reserve(int descriptor, qint64 offset, qint64 length);

private:
    DownloadHelper() = default;
};
} // namespace Orvane::Library::Downloader::Helpers
