/*
 * The four commands that GenericDownloader and FileDownloader both take, registered with Qt's
 * plugin system so their Q_INTERFACES declarations can name this interface.
 */
#pragma once

#include <QtPlugin>

namespace Orvane::Library::Downloader::Workers
{
/// The commands every download worker takes.
class IDownloadWorker
{
public:
    virtual ~IDownloadWorker() = default;
    virtual void start() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void abort() = 0;
};
} // namespace Orvane::Library::Downloader::Workers

Q_DECLARE_INTERFACE(Orvane::Library::Downloader::Workers::IDownloadWorker,
                    "Orvane::Library::Downloader::Workers::IDownloadWorker")
