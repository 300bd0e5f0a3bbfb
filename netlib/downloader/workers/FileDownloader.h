#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/downloader/delegates/ChunkDownloadDelegate.h"
#include "netlib/downloader/workers/IDownloadWorker.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace Orvane::Library::Downloader::Models
{
class FileDescription;
}
namespace Orvane::Library::Downloader::Delegates
{
class FileDownloadDelegate;
}

namespace Orvane::Library::Downloader::Workers
{
class ChunkDownloader;

/// Fetches one file, one chunk after another.
///
///   start() ── HEAD (size, ETag) ── pre-size the target ── plan the chunks ── chunk 1 ── chunk 2 ── ...
///                  │                                          │                            └─ finished(file)
///                  └─ no size / 4xx ── downloadError          └─ a restored file keeps its pending chunks
///                                                                 when size and ETag still match
///
/// A chunk that fails stops the file (`aborted`, then `downloadError`); its pending chunks stay in the
/// file description with the position reached, for a retry or a later run.
class ORVANENET_EXPORT FileDownloader final : public QObject,
                                              public IDownloadWorker,
                                              public Delegates::ChunkDownloadDelegate
{
    Q_OBJECT
    Q_INTERFACES(Orvane::Library::Downloader::Workers::IDownloadWorker
                     Orvane::Library::Downloader::Delegates::ChunkDownloadDelegate)
    Q_DISABLE_COPY(FileDownloader)

public:
    /// Records the work; the first start() queries the size, pre-sizes the target and starts the first
    /// chunk, so every report reaches a delegate that already holds this worker.
    FileDownloader(QSharedPointer<Models::FileDescription> file, QString const& userAgent, qint64 chunkSize,
                   Delegates::FileDownloadDelegate* delegate);
    ~FileDownloader() override;

    /// The chunk length for a configured chunk size: S + (S mod 65536).
    static qint64 chunkSize(qint64 size);
    /// Adds the chunks `file` still lacks for a file of `total` bytes cut into chunks of `length` bytes:
    /// ids currentChunk + 1 .. count, keeping pending chunks with those ids. The chunks end in id order.
    static void createChunks(Models::FileDescription& file, qint64 total, qint64 length);
    /// True when every pending chunk of `file` lies where the plan for (total, length) puts it.
    static bool matchesPlan(Models::FileDescription const& file, qint64 total, qint64 length);

    bool chunkExists(int id) const;
    /// A shared pointer owning this worker; it is released with deleteLater, so the owner may drop it
    /// from inside one of the worker's reports.
    QSharedPointer<FileDownloader> toSharedPointer();

    QSharedPointer<Models::FileDescription> file() const { return m_file; }
    qint64 total() const { return m_total; }
    /// Bytes of the file on disk so far (finished chunks and the part of the running one).
    qint64 downloaded() const;

public slots:
    void start() override;
    void pause() override;
    void resume() override;
    void abort() override;

public:
    // From the chunk workers.
    void downloadError(Models::ChunkDescription* chunk, QJsonObject const& error, ChunkDownloader* worker) override;
    void finished(Models::ChunkDescription* chunk, ChunkDownloader* worker) override;
    void paused(Models::ChunkDescription* chunk, ChunkDownloader* worker) override;
    void aborted(Models::ChunkDescription* chunk, ChunkDownloader* worker) override;
    void resumed(Models::ChunkDescription* chunk, ChunkDownloader* worker) override;
    void progressUpdated(Models::ChunkDescription* chunk, ChunkDownloader* worker) override;

private:
    void setUp();
    void createDownloader();
    void reportError(QJsonObject const& error);

    QSharedPointer<Models::FileDescription> m_file;
    Delegates::FileDownloadDelegate* m_delegate;
    QList<ChunkDownloader*> m_workers;
    QString m_userAgent;
    qint64 m_total = 0;
    qint64 m_downloaded = 0;
    qint64 m_chunkSize;
    bool m_setUp = false;
    bool m_failed = false;
    int m_chunkCount = 0;
};
} // namespace Orvane::Library::Downloader::Workers
