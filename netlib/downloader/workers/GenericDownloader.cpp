/*
 * Runs a product's files one at a time: start() wraps the head of the m_files queue in a
 * FileDownloader, and that worker's finished or downloadError report calls startNext, which drops
 * it and schedules the next file. Pause, resume and abort reach only the running worker; its
 * reports go to the delegate with the product, not the file. A file that fails for good sets
 * m_failed, which withholds finishedSignal when the queue empties.
 */
#include "netlib/downloader/workers/GenericDownloader.h"

#include "netlib/downloader/delegates/DownloadDelegate.h"
#include "netlib/downloader/helpers/ErrorFactory.h"
#include "netlib/downloader/workers/FileDownloader.h"

#include <QTimer>

namespace Orvane::Library::Downloader::Workers
{
using Models::DownloadDescription;
using Models::FileDescription;

GenericDownloader::GenericDownloader(QSharedPointer<DownloadDescription> product, QString const& userAgent,
                                     qint64 chunkSize, Delegates::DownloadDelegate* delegate)
    : m_delegate(delegate), m_product(std::move(product)), m_userAgent(userAgent), m_chunkSize(chunkSize)
{
    // Without a product the queue stays empty and start() does nothing.
    if (m_product)
        m_files = m_product->files();
}

GenericDownloader::GenericDownloader(QString const& userAgent, qint64 chunkSize, Delegates::DownloadDelegate* delegate)
    : GenericDownloader(QSharedPointer<DownloadDescription>(), userAgent, chunkSize, delegate)
{
}

GenericDownloader::~GenericDownloader() = default;

void GenericDownloader::remove(TASKSTATE) {}

void GenericDownloader::start()
{
    // A second start() while a file is in progress reaches the same worker instead of taking
    // another file.
    if (!m_current) {
        if (m_files.isEmpty())
            return;
        m_current = (new FileDownloader(m_files.takeFirst(), m_userAgent, m_chunkSize, this))->toSharedPointer();
    }
    m_current->start();
}

void GenericDownloader::startNext()
{
    m_current.reset(); // released with deleteLater: this may run inside one of its reports
    if (!m_files.isEmpty()) {
        // Deferred to the event loop, so the next file starts only after the report that led here
        // has returned.
        QTimer::singleShot(0, this, &GenericDownloader::start);
        return;
    }
    if (!m_failed)
        emit finishedSignal(m_product);
}

void GenericDownloader::pause()
{
    if (m_current)
        m_current->pause();
}

void GenericDownloader::resume()
{
    if (m_current)
        m_current->resume();
}

void GenericDownloader::abort()
{
    if (m_current)
        m_current->abort();
    m_current.reset();
}

void GenericDownloader::started(QSharedPointer<FileDescription>) {}

void GenericDownloader::finished(QSharedPointer<FileDescription>)
{
    startNext();
}

void GenericDownloader::paused(QSharedPointer<FileDescription>)
{
    if (m_delegate)
        m_delegate->paused(m_product);
}

void GenericDownloader::aborted(QSharedPointer<FileDescription>)
{
    if (m_delegate)
        m_delegate->aborted(m_product);
}

void GenericDownloader::resumed(QSharedPointer<FileDescription>)
{
    if (m_delegate)
        m_delegate->resumed(m_product);
}

void GenericDownloader::downloadError(QSharedPointer<FileDescription> file, QJsonObject const& error)
{
    // A transient error puts the file back at the end of the queue when the product accepts a
    // retry; any other outcome is final, yet the remaining files still run.
    if (Helpers::ErrorFactory::isTransient(error) && m_product && m_product->retry(file)) {
        m_product->removeFile(file); // retry() appended it again; keep it listed once
        m_product->appendFile(file);
        m_files.append(file);
    } else {
        m_failed = true;
        if (m_delegate)
            m_delegate->downloadError(m_product, error);
    }
    startNext();
}

void GenericDownloader::progressUpdated(QSharedPointer<FileDescription>)
{
    // Nothing to keep per update: the product's chunks already hold the positions reached.
}
} // namespace Orvane::Library::Downloader::Workers
