/*
 * Runs a download queue that handles one file at a time. download adds a FileDescription to
 * m_queue and to the store entry with pid 0, and start hands the head of the queue to a single
 * FileDownloader. The worker reports back through finished, downloadError and progressUpdated. A
 * finished file leaves the store and has its MD5 computed on a separate thread before completed or
 * error is emitted, while a transient error requeues the file with a doubling delay. The store is
 * read on the first download and written by saveProgress.
 */
#include "netlib/downloader/controllers/DownloadController.h"

#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ProcessSingleton.h"
#include "netlib/downloader/helpers/CryptoHelper.h"
#include "netlib/downloader/helpers/ErrorFactory.h"
#include "netlib/downloader/workers/FileDownloader.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <memory>
#include <stdexcept>

namespace Orvane::Library::Downloader::Controllers
{
using Helpers::CryptoHelper;
using Helpers::ErrorFactory;
using Library::Controllers::ConfigurationController;
using Library::Controllers::LogType;
using Library::Controllers::ProcessSingleton;
using Models::DownloadDescription;
using Models::FileDescription;
using Workers::FileDownloader;

namespace
{
void log(QString const& message, LogType type = LogType::Debug)
{
    ConfigurationController::instance()->log(message, type);
}
} // namespace

DownloadController* DownloadController::instance()
{
    return ProcessSingleton<DownloadController>::instance([] { return new DownloadController(); });
}

DownloadController::DownloadController()
{
    qRegisterMetaType<QSharedPointer<FileDescription>>();
    qRegisterMetaType<QSharedPointer<DownloadDescription>>();
}

DownloadController::~DownloadController() = default;

void DownloadController::setStorePath(QString const& path)
{
    // This queue's entry is dropped from the old store before switching files; the new store is
    // read on the next download.
    m_store.remove(0, m_files);
    m_store.setStorePath(path);
    m_files.reset();
    m_storeLoaded = false;
}

void DownloadController::loadStore()
{
    // The store is read once per store path; the pid 0 entry is created when the store has none,
    // so m_files is never null after this.
    if (m_storeLoaded)
        return;
    m_storeLoaded = true;
    m_store.read();
    m_files = m_store.getDownload(0);
    if (!m_files) {
        m_files = QSharedPointer<DownloadDescription>::create();
        m_files->setPid(0);
        m_store.addOrUpdate(0, m_files);
    }
}

void DownloadController::download(QUrl const& url, QString const& sizeQueryUrl, QString const& path,
                                  QString const& hash)
{
    if (m_userAgent.isNull())
        throw std::logic_error("Useragent not specified.");
    loadStore();

    // One meaning for a relative path everywhere below: the current folder.
    QString const target = QDir::current().absoluteFilePath(path);
    QString const address = url.toString();
    // A path that is already queued or in progress is ignored, even when the url differs.
    for (auto const& queued : m_queue) {
        if (queued->path() == target) {
            log(QStringLiteral("DownloadController::download[%0][already queued]").arg(target));
            return;
        }
    }
    if (m_worker && m_worker->file()->path() == target) {
        log(QStringLiteral("DownloadController::download[%0][already in progress]").arg(target));
        return;
    }

    QSharedPointer<FileDescription> file;
    for (auto const& stored : m_files->files()) {
        // A stored entry is continued only when both path and url match; a new url for the same
        // path adds a second entry.
        if (stored->path() == target && stored->url() == address) {
            file = stored; // a download that stopped earlier: continue it
            break;
        }
    }
    if (!file) {
        file = QSharedPointer<FileDescription>::create();
        file->setPath(target);
        file->setUrl(address);
        m_files->appendFile(file);
    }
    file->setSizeQueryUrl(sizeQueryUrl);
    file->setHash(hash);
    // The retry count restarts at zero with each call to download.
    file->setRetries(0);
    m_queue.append(file);
    start();
}

void DownloadController::start()
{
    if (m_queue.isEmpty() || m_worker)
        return;
    QSharedPointer<FileDescription> const file = m_queue.takeFirst();
    if (m_userAgent.isNull())
        throw std::logic_error("Useragent not specified.");
    m_worker = (new FileDownloader(file, m_userAgent, m_chunkSize, this))->toSharedPointer();
    // Starts the clock that progressUpdated uses to save about once a second for this file.
    m_sinceSave.start();
    m_worker->start();
}

void DownloadController::startLater(int msecs)
{
    // Counted so that isBusy stays true while the timer waits.
    ++m_pendingStarts;
    QTimer::singleShot(msecs, this, [this] {
        --m_pendingStarts;
        start();
    });
}

void DownloadController::pause()
{
    if (m_worker)
        m_worker->pause();
    saveProgress();
}

void DownloadController::resume()
{
    if (m_worker)
        m_worker->resume();
}

void DownloadController::abort()
{
    m_queue.clear();
    if (m_worker) {
        // m_worker is cleared before abort() runs; the local copy keeps the worker alive through
        // the call.
        QSharedPointer<FileDownloader> const worker = m_worker;
        m_worker.reset();
        worker->abort();
    }
    saveProgress();
}

void DownloadController::bytesDownloaded(qint64* done, qint64* total) const
{
    if (done)
        *done = m_worker ? m_worker->downloaded() : 0;
    if (total)
        *total = m_worker ? m_worker->total() : 0;
}

bool DownloadController::isBusy() const
{
    // A file waiting on a retry timer or a running hash thread counts as busy through these
    // counters.
    return m_worker || m_pendingStarts > 0 || m_verifying > 0 || !m_queue.isEmpty();
}

void DownloadController::saveProgress()
{
    if (!m_storeLoaded)
        return;
    // The store lists this queue's files; with none left the store file goes away.
    if (m_files->files().isEmpty())
        m_store.remove(0, m_files);
    else
        m_store.addOrUpdate(0, m_files);
    // A failed write is only logged; the in-memory state stays as it is and the next save writes
    // it again.
    if (!m_store.save())
        log(QStringLiteral("DownloadController::saveProgress[%0][cannot write the store]").arg(m_store.storePath()),
            LogType::Error);
    m_sinceSave.restart();
}

void DownloadController::forget(QSharedPointer<FileDescription> const& file)
{
    // Removes the file from the pid 0 entry and writes the store at once.
    m_files->removeFile(file);
    saveProgress();
}

void DownloadController::finished(QSharedPointer<FileDescription> file)
{
    m_worker.reset(); // released with deleteLater: this runs inside its report
    forget(file);
    // The next file starts from the event loop rather than inside the worker's report.
    if (!m_queue.isEmpty())
        startLater(0);
    if (file->hash().isEmpty()) {
        verified(file, QString());
        return;
    }
    // The MD5 of a file of gigabytes takes seconds: computed on a thread of its own (streaming, so memory
    // stays flat), while this thread keeps serving the queue and its callers.
    auto computed = std::make_shared<QString>();
    QString const path = file->path();
    // The thread writes into a shared string that the finished handler reads, so both lambdas hold
    // a reference to it.
    QThread* thread = QThread::create([computed, path] { *computed = CryptoHelper::md5OfFile(path); });
    ++m_verifying;
    // The handler runs on this object's thread; the thread object is deleted later, after it has
    // finished.
    connect(thread, &QThread::finished, this, [this, thread, file, computed] {
        thread->deleteLater();
        --m_verifying;
        verified(file, *computed);
    });
    thread->start();
}

void DownloadController::verified(QSharedPointer<FileDescription> const& file, QString const& computed)
{
    QString const expected = file->hash();
    // The comparison ignores letter case, so an expected hash given in either case matches.
    if (expected.isEmpty() || computed.compare(expected, Qt::CaseInsensitive) == 0) {
        log(QStringLiteral("DownloadController::finished[%0][%1]").arg(file->path()).arg(file->size()),
            LogType::Information);
        emit downloadFinished(file, QJsonDocument());
        emit completed(QUrl(file->url()));
        return;
    }
    QString const details = QStringLiteral("Corrupt file '%0'. File hash is '%1'. Expected hash is '%2'")
                                .arg(QFileInfo(file->path()).fileName(), computed, expected);
    QJsonObject failure = ErrorFactory::create(details, QLatin1String(ErrorFactory::kCorrupt));
    failure.insert(QStringLiteral("url"), file->url());
    failure.insert(QStringLiteral("httpCode"), 200);
    failure.insert(QStringLiteral("description"), tr("Download failed. Please try again."));
    failure.insert(QStringLiteral("details"), details);
    log(QStringLiteral("DownloadController::finished[%0][%1]").arg(file->path(), details), LogType::Error);
    emit error(failure);
}

void DownloadController::downloadError(QSharedPointer<FileDescription> file, QJsonObject const& error)
{
    // The worker is dropped first, so that a later start can create the next one.
    m_worker.reset();
    bool const transient = ErrorFactory::isTransient(error);
    if (transient && m_files->retry(file)) {
        m_files->removeFile(file); // retry() appended it once more; the store lists it once
        m_files->appendFile(file);
        m_queue.append(file);
        // Example with 1000 ms: retries 1, 2 and 3 wait 1000, 2000 and 4000 ms; from the sixth
        // retry on, the shift stays at 5, giving 32000 ms.
        int const delay = m_retryDelayMs << qMin(file->retries() - 1, 5);
        log(QStringLiteral("DownloadController::downloadError[%0][%1][retry %2 in %3 ms]")
                .arg(file->path(), error.value(QStringLiteral("message")).toString())
                .arg(file->retries())
                .arg(delay),
            LogType::Information);
        saveProgress();
        startLater(delay);
        return;
    }
    log(QStringLiteral("DownloadController::downloadError[%0][%1][given up]")
            .arg(file->path(), error.value(QStringLiteral("message")).toString()),
        LogType::Error);
    if (transient)
        saveProgress(); // the next download of the same url and path continues from here
    else
        forget(file); // nothing worth continuing
    emit this->error(error);
    // The queue continues after a file that was given up.
    if (!m_queue.isEmpty())
        startLater(0);
}

void DownloadController::progressUpdated(QSharedPointer<FileDescription> file)
{
    // Once a second, and whenever a chunk is done: a restart then fetches at most a second's worth again.
    if (m_sinceSave.elapsed() >= 1000 || file->currentChunk() != m_savedChunk) {
        m_savedChunk = file->currentChunk();
        saveProgress();
    }
}

// These worker reports need no action here.
void DownloadController::started(QSharedPointer<FileDescription>) {}
void DownloadController::paused(QSharedPointer<FileDescription>) {}
void DownloadController::aborted(QSharedPointer<FileDescription>) {}
void DownloadController::resumed(QSharedPointer<FileDescription>) {}
} // namespace Orvane::Library::Downloader::Controllers
