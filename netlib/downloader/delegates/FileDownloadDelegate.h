/*
 * Callback interface that a file worker reports to, with one method per state change. Each call
 * hands over the shared description of the file, so the receiver may keep it beyond the call. The
 * error object comes by const reference and must be copied to be kept.
 */
#pragma once

#include <QJsonObject>
#include <QSharedPointer>
#include <QtPlugin>

namespace Orvane::Library::Downloader::Models
{
class FileDescription;
}

namespace Orvane::Library::Downloader::Delegates
{
/// What a file worker reports to its owner (a product worker or the download controller).
class FileDownloadDelegate
{
public:
    virtual ~FileDownloadDelegate() = default;
    virtual void started(QSharedPointer<Models::FileDescription> file) = 0;
    virtual void finished(QSharedPointer<Models::FileDescription> file) = 0;
    virtual void paused(QSharedPointer<Models::FileDescription> file) = 0;
    virtual void aborted(QSharedPointer<Models::FileDescription> file) = 0;
    virtual void resumed(QSharedPointer<Models::FileDescription> file) = 0;
    virtual void downloadError(QSharedPointer<Models::FileDescription> file, QJsonObject const& error) = 0;
    virtual void progressUpdated(QSharedPointer<Models::FileDescription> file) = 0;
};
} // namespace Orvane::Library::Downloader::Delegates

// This string id is what qobject_cast matches on.
Q_DECLARE_INTERFACE(Orvane::Library::Downloader::Delegates::FileDownloadDelegate,
                    "Orvane::Library::Downloader::Delegates::FileDownloadDelegate")
