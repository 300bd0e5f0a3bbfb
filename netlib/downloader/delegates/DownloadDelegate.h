#pragma once

#include <QJsonObject>
#include <QSharedPointer>
#include <QtPlugin>

namespace Orvane::Library::Downloader::Models
{
class DownloadDescription;
}

namespace Orvane::Library::Downloader::Delegates
{
/// What a product worker reports to its owner. A product that has finished every file is announced by
/// the worker's finishedSignal; `downloadError` comes for a file that failed after its last retry.
class DownloadDelegate
{
public:
    virtual ~DownloadDelegate() = default;
    virtual void paused(QSharedPointer<Models::DownloadDescription> product) = 0;
    virtual void aborted(QSharedPointer<Models::DownloadDescription> product) = 0;
    virtual void resumed(QSharedPointer<Models::DownloadDescription> product) = 0;
    virtual void downloadError(QSharedPointer<Models::DownloadDescription> product, QJsonObject const& error) = 0;
};
} // namespace Orvane::Library::Downloader::Delegates

Q_DECLARE_INTERFACE(Orvane::Library::Downloader::Delegates::DownloadDelegate,
                    "Orvane::Library::Downloader::Delegates::DownloadDelegate")
