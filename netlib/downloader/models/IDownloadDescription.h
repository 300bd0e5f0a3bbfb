#pragma once

#include <QtPlugin>

namespace Orvane::Library::Downloader::Models
{
/// What every download description above the chunk level answers: whether it is done, and a save hook.
class IDownloadDescription
{
public:
    virtual ~IDownloadDescription() = default;
    virtual bool isCompleted() = 0;
    virtual void save() = 0;
};
} // namespace Orvane::Library::Downloader::Models

Q_DECLARE_INTERFACE(Orvane::Library::Downloader::Models::IDownloadDescription, "IDownloadDescription")
