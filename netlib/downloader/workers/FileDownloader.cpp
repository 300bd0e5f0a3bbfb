/*
 * Downloads one file as a series of equal-size chunks, one ChunkDownloader at a time. setUp() asks
 * for the remote size and validator and decides whether the stored chunks can resume or must start
 * over. It then creates the target file, plans the missing chunks in id order and starts a worker
 * on the first one. As each chunk finishes, finished() removes it, moves currentChunk to the end
 * of the done prefix and starts the next chunk. Worker events are passed on to the
 * FileDownloadDelegate as file events.
 */
#include "netlib/downloader/workers/FileDownloader.h"

#include "netlib/controllers/ConfigurationController.h"
#include "netlib/downloader/delegates/FileDownloadDelegate.h"
#include "netlib/downloader/helpers/DownloadHelper.h"
#include "netlib/downloader/helpers/ErrorFactory.h"
#include "netlib/downloader/helpers/FileHelper.h"
#include "netlib/downloader/models/ChunkDescription.h"
#include "netlib/downloader/models/FileDescription.h"
#include "netlib/downloader/workers/ChunkDownloader.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace Orvane::Library::Downloader::Workers
{
using Helpers::DownloadHelper;
using Helpers::ErrorFactory;
using Helpers::FileHelper;
using Library::Controllers::ConfigurationController;
using Library::Controllers::LogType;
using Models::ChunkDescription;
using Models::FileDescription;

namespace
{
void log(QString const& message, LogType type = LogType::Debug)
{
    ConfigurationController::instance()->log(message, type);
}

int chunkCount(qint64 total, qint64 length)
{
    // Rounds up, so a last partial chunk counts; total 10 and length 4 give 3. A length of 0 or
    // less gives no chunks.
    return length > 0 ? static_cast<int>(std::ceil(static_cast<double>(total) / static_cast<double>(length))) : 0;
}
} // namespace

FileDownloader::FileDownloader(QSharedPointer<FileDescription> file, QString const& userAgent, qint64 chunkSize,
                               Delegates::FileDownloadDelegate* delegate)
    : m_file(std::move(file)), m_delegate(delegate), m_userAgent(userAgent), m_chunkSize(chunkSize)
{
}

FileDownloader::~FileDownloader()
{
    qDeleteAll(m_workers);
}

qint64 FileDownloader::chunkSize(qint64 size)
{
    // Adds the size's remainder modulo 65536. For example, 1,000,000 gives 1,000,000 + 16,960 =
    // 1,016,960.
    return size + size % 65536;
}

void FileDownloader::createChunks(FileDescription& file, qint64 total, qint64 length)
{
    int const count = chunkCount(total, length);
    // Chunks 1 to currentChunk are already done, so planning starts after them.
    int i = file.currentChunk();
    if (count > i) {
        qint64 offset = length * i;
        qint64 remaining = total - offset;
        for (;;) {
            ++i;
            if (!file.hasChunk(i)) {
                auto* chunk = new ChunkDescription(&file);
                chunk->setId(i);
                chunk->setOffset(offset);
                chunk->setUrl(file.url());
                // Only the last chunk takes the remainder. For example, total 10, length 4 and
                // currentChunk 1 plan chunk 2 at offset 4 with size 4, then chunk 3 at offset 8
                // with size 2.
                chunk->setSize(i == count ? remaining : length);
                file.appendChunk(chunk);
            }
            if (i >= count)
                break;
            remaining -= length;
            offset += length;
        }
    }
    // Restored chunks come first in the list; fetch in file order so "currentChunk" stays a done prefix.
    QList<ChunkDescription*> chunks = file.chunks();
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](ChunkDescription const* a, ChunkDescription const* b) { return a->id() < b->id(); });
    for (ChunkDescription* chunk : chunks) {
        // Removing and appending each chunk in sorted order rebuilds the file's list in id order
        // without deleting anything.
        file.removeChunk(chunk);
        file.appendChunk(chunk);
    }
}

bool FileDownloader::matchesPlan(FileDescription const& file, qint64 total, qint64 length)
{
    int const count = chunkCount(total, length);
    for (ChunkDescription const* chunk : file.chunks()) {
        // A restored chunk must be pending, above the done prefix, and within the planned count.
        if (chunk->id() < 1 || chunk->id() > count || chunk->id() <= file.currentChunk())
            return false;
        qint64 const offset = length * (chunk->id() - 1);
        qint64 const size = chunk->id() == count ? total - offset : length;
        // Offset and size must match the plan exactly, and completed must lie in [0, size];
        // otherwise data would land in the wrong place.
        if (chunk->offset() != offset || chunk->size() != size || chunk->completed() < 0 || chunk->completed() > size)
            return false;
    }
    return file.currentChunk() <= count;
}

bool FileDownloader::chunkExists(int id) const
{
    return m_file->hasChunk(id);
}

QSharedPointer<FileDownloader> FileDownloader::toSharedPointer()
{
    // The deleter is deleteLater, so the object is deleted from the event loop rather than while
    // one of its own slots may still be running.
    return QSharedPointer<FileDownloader>(this, &QObject::deleteLater);
}

qint64 FileDownloader::downloaded() const
{
    // Derived from the pending chunks' remaining bytes; it is 0 until setUp has finished.
    return m_setUp && m_total > 0 ? m_total - m_file->remainingBytes() : 0;
}

void FileDownloader::setUp()
{
    // A separate size-query URL is used when set; otherwise the download URL is used.
    QString const query = m_file->sizeQueryUrl().isEmpty() ? m_file->url() : m_file->sizeQueryUrl();
    DownloadHelper::RemoteFile const remote = DownloadHelper::remoteFile(QUrl(query), m_userAgent);
    m_total = remote.size;
    if (m_total < 1) {
        QJsonObject error = ErrorFactory::sizeQueryFailed(QString::number(remote.status));
        error.insert(QStringLiteral("url"), query);
        error.insert(QStringLiteral("description"),
                     QStringLiteral("Unexpected remote file size (-1). File might not exist."));
        error.insert(QStringLiteral("httpCode"), remote.status);
        if (!remote.failure.isEmpty())
            error.insert(QStringLiteral("details"), remote.failure);
        // A redirect failure replaces the size error with the redirect error.
        if (remote.failure == tr("redirected to another host"))
            error = ErrorFactory::redirected(query);
        reportError(error);
        return;
    }

    qint64 const length = chunkSize(m_chunkSize);
    QString const path = m_file->path();
    bool const restored = m_file->currentChunk() > 0 || !m_file->chunks().isEmpty();
    // Checks run in order and only the first failing reason is logged; any reason drops every
    // stored chunk and restarts from chunk 1.
    if (restored) {
        QString why;
        if (m_file->size() != m_total)
            why = QStringLiteral("size %0 is now %1").arg(m_file->size()).arg(m_total);
        else if (!m_file->etag().isEmpty() && m_file->etag() != remote.validator)
            why = QStringLiteral("validator %0 is now %1").arg(m_file->etag(), remote.validator);
        else if (QFileInfo(path).size() != m_total)
            why = QStringLiteral("the partial file is missing or has another size");
        else if (!matchesPlan(*m_file, m_total, length))
            why = QStringLiteral("the stored chunks do not match chunks of %0 bytes").arg(length);
        if (!why.isEmpty()) {
            log(QStringLiteral("FileDownloader::setUp[%0][starting over: %1]").arg(path, why), LogType::Information);
            m_file->clearChunks();
            m_file->setCurrentChunk(0);
        } else {
            log(QStringLiteral("FileDownloader::setUp[%0][resuming with %1 of %2 bytes left]")
                    .arg(path)
                    .arg(m_file->remainingBytes())
                    .arg(m_total),
                LogType::Information);
        }
    }

    // ChunkDownloader::start needs the target to exist as a file, so it is created before any
    // worker runs.
    if (!FileHelper::create(path, m_total, false)) {
        reportError(ErrorFactory::cannotOpen(path));
        return;
    }
    {
        QFile target(path);
        // Space for the whole file is reserved only when the file opens; a failure to open is not
        // reported here.
        if (target.open(QIODevice::ReadWrite) && DownloadHelper::reserve(target.handle(), 0, m_total) != 0) {
            reportError(ErrorFactory::diskFull(path));
            return;
        }
    }
    // The size and validator are stored only after the comparisons above, which need the values
    // from the previous run.
    m_file->setSize(m_total);
    m_file->setEtag(remote.validator);
    m_chunkCount = chunkCount(m_total, length);
    createChunks(*m_file, m_total, length);
    m_setUp = true;
    // If no chunk is pending after planning, every chunk is already done and the file is finished
    // without a request.
    if (m_file->chunks().isEmpty()) { // everything was already on disk
        m_file->setCurrentChunk(m_chunkCount);
        m_delegate->finished(m_file);
        return;
    }
    createDownloader();
}

void FileDownloader::createDownloader()
{
    // Takes the lowest pending id, because createChunks sorted the list; the chunk is removed only
    // in finished().
    ChunkDescription* chunk = m_file->chunks().constFirst(); // stays pending until it is finished
    auto* worker = new ChunkDownloader(chunk, m_file->path(), m_userAgent, this);
    worker->setExpected(m_total, m_file->etag());
    m_workers.append(worker);
    worker->start();
}

void FileDownloader::reportError(QJsonObject const& error)
{
    // Marks the downloader as failed, so start() will not run setUp again.
    m_failed = true;
    log(QStringLiteral("FileDownloader::downloadError[%0][%1]")
            .arg(m_file->path(), error.value(QStringLiteral("message")).toString()),
        LogType::Error);
    m_delegate->downloadError(m_file, error);
}

void FileDownloader::start()
{
    // The first start sets up and launches the first worker. Later starts restart the existing
    // workers, which ignore start when already running.
    if (!m_setUp) {
        if (!m_failed)
            setUp();
        return;
    }
    for (ChunkDownloader* worker : m_workers)
        worker->start();
}

void FileDownloader::pause()
{
    // Iterates over a copy, so the loop is unaffected if a callback changes m_workers.
    for (ChunkDownloader* worker : QList<ChunkDownloader*>(m_workers))
        worker->pause();
}

void FileDownloader::resume()
{
    for (ChunkDownloader* worker : QList<ChunkDownloader*>(m_workers))
        worker->resume();
}

void FileDownloader::abort()
{
    QList<ChunkDownloader*> const workers = m_workers;
    // The list is cleared before the workers are aborted. deleteLater is used because abort() may
    // be reached from inside a worker's own fail().
    m_workers.clear();
    for (ChunkDownloader* worker : workers) {
        worker->abort();
        worker->deleteLater();
    }
}

void FileDownloader::downloadError(ChunkDescription* chunk, QJsonObject const& error, ChunkDownloader* worker)
{
    Q_UNUSED(chunk)
    Q_UNUSED(worker)
    abort();
    reportError(error);
}

void FileDownloader::finished(ChunkDescription* chunk, ChunkDownloader* worker)
{
    // Counts the bytes this worker received in this run, not the chunk's size.
    m_downloaded += worker->received();
    m_workers.removeAll(worker);
    worker->deleteLater();
    m_file->removeChunk(chunk);
    // Deleted later because the worker that reported it still refers to it while this call
    // returns.
    chunk->deleteLater();
    int done = m_chunkCount;
    for (ChunkDescription const* pending : m_file->chunks())
        done = qMin(done, pending->id() - 1);
    m_file->setCurrentChunk(done);
    if (m_file->chunks().isEmpty())
        m_delegate->finished(m_file);
    else
        createDownloader();
}

void FileDownloader::paused(ChunkDescription*, ChunkDownloader*)
{
    m_delegate->paused(m_file);
}

void FileDownloader::aborted(ChunkDescription*, ChunkDownloader*)
{
    m_delegate->aborted(m_file);
}

void FileDownloader::resumed(ChunkDescription*, ChunkDownloader*)
{
    m_delegate->resumed(m_file);
}

void FileDownloader::progressUpdated(ChunkDescription*, ChunkDownloader*)
{
    m_delegate->progressUpdated(m_file);
}
} // namespace Orvane::Library::Downloader::Workers
