#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/downloader/models/DownloadDescription.h"
#include "netlib/downloader/models/FileDescription.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace Orvane::Library::Downloader::Controllers
{
/// Pre-allocates the target files of a product at their remote sizes before anything is fetched.
class ORVANENET_EXPORT DownloadCacheController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadCacheController)

public:
    static DownloadCacheController* instance();

    void setUserAgent(QString const& userAgent) { m_userAgent = userAgent; }
    QString userAgent() const { return m_userAgent; }

    void createCache(QSharedPointer<Models::DownloadDescription> product);
    /// Throws std::logic_error "Useragent not specified." without a user agent.
    void createFileCache(QSharedPointer<Models::FileDescription> file);

signals:
    /// The size query failed, or the file could not be created at that size.
    void fileCreateError(QSharedPointer<Orvane::Library::Downloader::Models::FileDescription> file);
    /// `created` is the file's size in bytes (64-bit: files of 2 GiB and more are common).
    void emptyFileCreated(QSharedPointer<Orvane::Library::Downloader::Models::FileDescription> file, qint64 created);
    void fileCacheCreated(QSharedPointer<Orvane::Library::Downloader::Models::DownloadDescription> description);

private:
    DownloadCacheController();
    ~DownloadCacheController() override;

    QString m_userAgent;
};
} // namespace Orvane::Library::Downloader::Controllers
