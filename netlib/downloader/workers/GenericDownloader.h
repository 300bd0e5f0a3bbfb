#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/downloader/delegates/FileDownloadDelegate.h"
#include "netlib/downloader/models/DownloadDescription.h"
#include "netlib/downloader/models/FileDescription.h"
#include "netlib/downloader/workers/IDownloadWorker.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>

namespace Orvane::Library::Downloader::Delegates
{
class DownloadDelegate;
}

namespace Orvane::Library::Downloader::Workers
{
class FileDownloader;

/// The state of a download task; no state is named yet.
enum class TASKSTATE : int
{
};

/// Fetches the files of one product, one after another.
///
///   start() ── file 1 ── finished ── file 2 ── ... ── last finished ── finishedSignal(product)
///                 └─ error ── retry (at the back of the list, up to six times) ── else downloadError
///
/// finishedSignal comes only when every file arrived; a file dropped after its retries is reported
/// through the delegate's downloadError instead.
class ORVANENET_EXPORT GenericDownloader final : public QObject,
                                                 public IDownloadWorker,
                                                 public Delegates::FileDownloadDelegate
{
    Q_OBJECT
    Q_INTERFACES(Orvane::Library::Downloader::Workers::IDownloadWorker
                     Orvane::Library::Downloader::Delegates::FileDownloadDelegate)
    Q_DISABLE_COPY(GenericDownloader)

public:
    GenericDownloader(QSharedPointer<Models::DownloadDescription> product, QString const& userAgent, qint64 chunkSize,
                      Delegates::DownloadDelegate* delegate);
    GenericDownloader(QString const& userAgent, qint64 chunkSize, Delegates::DownloadDelegate* delegate);
    ~GenericDownloader() override;

    QSharedPointer<Models::DownloadDescription> progress() const { return m_product; }
    void remove(TASKSTATE state);

public slots:
    void start() override;
    void pause() override;
    void resume() override;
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
    void finishedSignal(QSharedPointer<Orvane::Library::Downloader::Models::DownloadDescription> description);

private:
    void startNext();

    Delegates::DownloadDelegate* m_delegate;
    QSharedPointer<Models::DownloadDescription> m_product;
    QSharedPointer<FileDownloader> m_current;
    QList<QSharedPointer<Models::FileDescription>> m_files;
    QString m_userAgent;
    QMutex m_mutex;
    QReadWriteLock m_lock;
    qint64 m_chunkSize;
    bool m_failed = false;
};
} // namespace Orvane::Library::Downloader::Workers
