/*
 * Handles each file of a product in turn: it asks the server for the file's remote size with the
 * configured user agent, then creates an empty file of that size. Each file is reported by
 * emptyFileCreated or fileCreateError, and the product by fileCacheCreated. createCache emits
 * fileCacheCreated after every file has been tried, whether or not any of them failed.
 */
#include "netlib/downloader/controllers/DownloadCacheController.h"

#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ProcessSingleton.h"
#include "netlib/downloader/helpers/DownloadHelper.h"
#include "netlib/downloader/helpers/FileHelper.h"

#include <stdexcept>

namespace Orvane::Library::Downloader::Controllers
{
using Helpers::DownloadHelper;
using Helpers::FileHelper;
using Library::Controllers::ConfigurationController;
using Library::Controllers::LogType;
using Library::Controllers::ProcessSingleton;
using Models::DownloadDescription;
using Models::FileDescription;

DownloadCacheController* DownloadCacheController::instance()
{
    return ProcessSingleton<DownloadCacheController>::instance([] { return new DownloadCacheController(); });
}

DownloadCacheController::DownloadCacheController()
{
    // Registered so that these pointer types can be carried by queued signal connections.
    qRegisterMetaType<QSharedPointer<FileDescription>>();
    qRegisterMetaType<QSharedPointer<DownloadDescription>>();
}

DownloadCacheController::~DownloadCacheController() = default;

void DownloadCacheController::createCache(QSharedPointer<DownloadDescription> product)
{
    for (auto const& file : product->files())
        createFileCache(file);
    emit fileCacheCreated(product);
}

void DownloadCacheController::createFileCache(QSharedPointer<FileDescription> file)
{
    // Checked per file, so createCache throws on its first file without emitting anything for the
    // product.
    if (m_userAgent.isNull())
        throw std::logic_error("Useragent not specified.");
    QJsonObject error;
    qint64 const size = DownloadHelper::remoteFileSize(QUrl(file->url()), m_userAgent, &error);
    // A size of zero or less is rejected: an empty remote file is treated like a failed size
    // query.
    if (size < 1) {
        ConfigurationController::instance()->log(
            QStringLiteral("DownloadCacheController::createFileCache[%0][no size: %1]").arg(file->url()).arg(size),
            LogType::Error);
        emit fileCreateError(file);
        return;
    }
    if (!FileHelper::create(file->path(), size, false)) {
        ConfigurationController::instance()->log(
            QStringLiteral("DownloadCacheController::createFileCache[%0][cannot create]").arg(file->path()),
            LogType::Error);
        emit fileCreateError(file);
        return;
    }
    emit emptyFileCreated(file, size);
}
} // namespace Orvane::Library::Downloader::Controllers
