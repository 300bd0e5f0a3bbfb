/*
 * Pure callback interface that a chunk worker reports to. Each call carries both the chunk's
 * description and the reporting worker, so one receiver can serve several chunk workers at once
 * and tell them apart. The interface itself holds no state.
 */
#pragma once

#include <QJsonObject>
#include <QtPlugin>

namespace Orvane::Library::Downloader::Models
{
class ChunkDescription;
}
namespace Orvane::Library::Downloader::Workers
{
class ChunkDownloader;
}

namespace Orvane::Library::Downloader::Delegates
{
/// What a chunk worker reports to its file worker.
class ChunkDownloadDelegate
{
public:
    virtual ~ChunkDownloadDelegate() = default;
    virtual void downloadError(Models::ChunkDescription* chunk, QJsonObject const& error,
                               Workers::ChunkDownloader* worker) = 0;
    virtual void finished(Models::ChunkDescription* chunk, Workers::ChunkDownloader* worker) = 0;
    virtual void paused(Models::ChunkDescription* chunk, Workers::ChunkDownloader* worker) = 0;
    virtual void aborted(Models::ChunkDescription* chunk, Workers::ChunkDownloader* worker) = 0;
    virtual void resumed(Models::ChunkDescription* chunk, Workers::ChunkDownloader* worker) = 0;
    virtual void progressUpdated(Models::ChunkDescription* chunk, Workers::ChunkDownloader* worker) = 0;
};
} // namespace Orvane::Library::Downloader::Delegates

// Registers the interface id with Qt, so qobject_cast can reach this interface on any QObject that
// lists it in Q_INTERFACES.
Q_DECLARE_INTERFACE(Orvane::Library::Downloader::Delegates::ChunkDownloadDelegate,
                    "Orvane::Library::Downloader::Delegates::ChunkDownloadDelegate")
