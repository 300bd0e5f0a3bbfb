#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/downloader/delegates/FileDownloadDelegate.h"
#include "netlib/downloader/models/DownloadDescription.h"
#include "netlib/downloader/models/DownloadModel.h"
#include "netlib/downloader/models/FileDescription.h"
#include "netlib/downloader/workers/IDownloadWorker.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>

namespace Orvane::Library::Downloader::Workers
{
class FileDownloader;
}

namespace Orvane::Library::Downloader::Controllers
{
/// The process's download queue: single files, one at a time, each checked against its MD5.
///
///   download() ── queue ── start() ── FileDownloader ── finished ── MD5 (own thread) ── completed / error
///                                           │
///                                           └─ error ── transient: back of the queue after 1, 2, 4 … s,
///                                                        up to six retries ── else error(object)
///
/// Progress is kept in the store ("fdb" in the current folder unless setStorePath() names another file)
/// about once a second and whenever a file stops, so a download of the same url to the same path
/// continues where it stopped, in this process or the next.
class ORVANENET_EXPORT DownloadController final : public QObject,
                                                  public Workers::IDownloadWorker,
                                                  public Delegates::FileDownloadDelegate
{
    Q_OBJECT
    Q_INTERFACES(Orvane::Library::Downloader::Workers::IDownloadWorker
                     Orvane::Library::Downloader::Delegates::FileDownloadDelegate)
    Q_DISABLE_COPY(DownloadController)

public:
    static DownloadController* instance();

    /// Queues `url` for `path`; `hash` is the expected MD5 (any letter case; empty: no check). Throws
    /// std::logic_error "Useragent not specified." when no user agent is set.
    void download(QUrl const& url, QString const& sizeQueryUrl, QString const& path, QString const& hash);

    void setChunkSize(qint64 chunkSize) { m_chunkSize = chunkSize; }
    qint64 chunkSize() const { return m_chunkSize; }
    void setUserAgent(QString const& userAgent) { m_userAgent = userAgent; }
    QString userAgent() const { return m_userAgent; }
    /// The store file (relative: from the current folder). Set it before the first download.
    void setStorePath(QString const& path);
    QString storePath() const { return m_store.storePath(); }
    /// The wait before the first retry; it doubles with each further one (1000 ms unless set).
    void setRetryDelay(int msecs) { m_retryDelayMs = msecs; }

    void bytesDownloaded(qint64* done, qint64* total) const;
    /// True while a file is being fetched, waits for its retry or has its MD5 checked.
    bool isBusy() const;
    /// True while a finished file's MD5 is being checked.
    bool isVerifying() const { return m_verifying > 0; }
    /// Writes the positions reached to the store now.
    void saveProgress();

public slots:
    void start() override;
    /// Stops the request in flight; resume() continues from the position reached.
    void pause() override;
    void resume() override;
    /// Stops the file in progress and empties the queue; the store keeps the positions reached.
    void abort() override;

public:
    // From the file worker.
    void started(QSharedPointer<Models::FileDescription> file) override;
    void finished(QSharedPointer<Models::FileDescription> file) override;
    void paused(QSharedPointer<Models::FileDescription> file) override;
    void aborted(QSharedPointer<Models::FileDescription> file) override;
    void resumed(QSharedPointer<Models::FileDescription> file) override;
    void downloadError(QSharedPointer<Models::FileDescription> file, QJsonObject const& error) override;
    void progressUpdated(QSharedPointer<Models::FileDescription> file) override;

signals:
    void completed(QUrl const& url);
    void error(QJsonObject const& error);
    void downloadFinished(QSharedPointer<Orvane::Library::Downloader::Models::FileDescription> task,
                          QJsonDocument const& jsonDocument);

private:
    DownloadController();
    ~DownloadController() override;

    void loadStore();
    void forget(QSharedPointer<Models::FileDescription> const& file);
    void startLater(int msecs);
    void verified(QSharedPointer<Models::FileDescription> const& file, QString const& computed);

    QList<QSharedPointer<Models::FileDescription>> m_queue;
    QSharedPointer<Workers::FileDownloader> m_worker;
    QString m_userAgent;
    qint64 m_chunkSize = 15728640;

    Models::DownloadModel m_store;
    QSharedPointer<Models::DownloadDescription> m_files; // the store's entry for this queue (pid 0)
    bool m_storeLoaded = false;
    QElapsedTimer m_sinceSave;
    int m_retryDelayMs = 1000;
    int m_pendingStarts = 0;
    int m_savedChunk = -1;
    int m_verifying = 0;
};
} // namespace Orvane::Library::Downloader::Controllers
