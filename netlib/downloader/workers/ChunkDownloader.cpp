/*
 * Downloads one chunk of a file with an HTTP range request and writes the body straight into a
 * memory map of that chunk's part of the target file. start() opens the file, reserves space, maps
 * it and sends the request. onReadyRead() checks the answer once through checkAnswer() and then
 * copies the data, onFinished() confirms the chunk is complete, and onStalled() fires when no data
 * arrives for the stall time. All three leave the worker in Idle or Failed and report to the
 * ChunkDownloadDelegate. fail(), pause() and abort() share stopRequest() and release(), which tear
 * down the reply and the map.
 */
#include "netlib/downloader/workers/ChunkDownloader.h"

#include "netlib/controllers/ConfigurationController.h"
#include "netlib/downloader/delegates/ChunkDownloadDelegate.h"
#include "netlib/downloader/helpers/DownloadHelper.h"
#include "netlib/downloader/helpers/ErrorFactory.h"
#include "netlib/downloader/models/ChunkDescription.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#endif

namespace Orvane::Library::Downloader::Workers
{
using Helpers::DownloadHelper;
using Helpers::ErrorFactory;
using Library::Controllers::ConfigurationController;
using Library::Controllers::LogType;
using Models::ChunkDescription;

namespace
{
void logDebug(QString const& message)
{
    ConfigurationController::instance()->log(message, LogType::Debug);
}

// Faults the pages of [address, address + length) in writable, in one call instead of one trap per page.
void prefault(uchar* address, qint64 length)
{
#ifdef Q_OS_LINUX
    if (length <= 0)
        return;
    // Rounds the start down to a page boundary, because madvise needs an aligned address. For
    // example, with 4096-byte pages, address 0x10010 and length 0x2000, start is 0x10000 and the
    // range passed is 0x2010 bytes.
    auto const page = static_cast<quintptr>(::sysconf(_SC_PAGESIZE));
    auto const start = reinterpret_cast<quintptr>(address) & ~(page - 1);
    auto const end = reinterpret_cast<quintptr>(address) + static_cast<quintptr>(length);
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE); // a hint: failures are fine
#else
    Q_UNUSED(address)
    Q_UNUSED(length)
#endif
}
} // namespace

ChunkDownloader::ChunkDownloader(ChunkDescription* chunk, QString const& path, QString const& userAgent,
                                 Delegates::ChunkDownloadDelegate* delegate)
    : m_delegate(delegate), m_chunk(chunk), m_path(path), m_network(DownloadHelper::createManager(this)),
      m_userAgent(userAgent), m_stallTimer(new QTimer(this))
{
    m_stallTimer->setSingleShot(true);
    connect(m_stallTimer, &QTimer::timeout, this, &ChunkDownloader::onStalled);
}

ChunkDownloader::~ChunkDownloader()
{
    stopRequest();
    release();
}

void ChunkDownloader::setExpected(qint64 fileSize, QString const& validator)
{
    m_fileSize = fileSize;
    m_validator = validator;
}

QString ChunkDownloader::rangeText(ChunkDescription const& chunk)
{
    // The range is inclusive, with both ends as absolute file offsets. For example, offset 1000,
    // completed 200 and size 500 give "bytes=1200-1499".
    return QStringLiteral("bytes=%0-%1")
        .arg(chunk.offset() + chunk.completed())
        .arg(chunk.offset() + qMax<qint64>(chunk.size() - 1, 0));
}

void ChunkDownloader::start()
{
    // A running worker keeps its request, so a second start, such as from FileDownloader::start or
    // resume, does nothing.
    if (m_state == Running)
        return;
    // A chunk with nothing left is reported as finished without sending a request.
    if (m_chunk->remaining() <= 0) { // restored after its last byte was written
        m_state = Idle;
        m_delegate->progressUpdated(m_chunk, this);
        m_delegate->finished(m_chunk, this);
        return;
    }

    m_range = rangeText(*m_chunk);
    // Remembered as the absolute position the answer's Content-Range and length are checked
    // against.
    m_requestStart = m_chunk->offset() + m_chunk->completed();
    m_request = DownloadHelper::request(QUrl(m_chunk->url()), m_userAgent);
    m_request.setRawHeader("Range", m_range.toLatin1());

    if (!m_file.isOpen()) {
        m_file.setFileName(m_path);
        if (!QFileInfo(m_path).isFile() || !m_file.open(QIODevice::ReadWrite)) {
            m_state = Failed;
            m_delegate->downloadError(m_chunk, ErrorFactory::cannotOpen(m_path), this);
            return;
        }
    }
    // Reserves only the part still to be written, from the resume point to the chunk's end.
    if (DownloadHelper::reserve(m_file.handle(), m_requestStart, m_chunk->remaining()) != 0) {
        release();
        m_state = Failed;
        m_delegate->downloadError(m_chunk, ErrorFactory::diskFull(m_path), this);
        return;
    }
    // Maps the whole chunk, not just the remainder, so byte n of the chunk sits at m_mapped + n
    // and writes go to index completed.
    m_mapped = m_file.map(m_chunk->offset(), m_chunk->size());
    if (!m_mapped) {
        release();
        m_state = Failed;
        m_delegate->downloadError(m_chunk, ErrorFactory::inUse(m_path), this);
        return;
    }
    // Pre-faults only the part still to be written; the completed prefix is already on disk.
    prefault(m_mapped + m_chunk->completed(), m_chunk->remaining());
    logDebug(QStringLiteral("ChunkDownloader::start[%0][%1][%2][%3]")
                 .arg(m_path, m_range)
                 .arg(m_chunk->size())
                 .arg(reinterpret_cast<quintptr>(m_mapped), 0, 16));

    // Each new reply must pass its own header checks, including after a pause or retry.
    m_answerChecked = false;
    m_reply = m_network->get(m_request);
    // Caps the bytes Qt buffers for this reply, so memory use does not grow with the chunk size.
    m_reply->setReadBufferSize(kReadBufferSize);
    connect(m_reply, &QNetworkReply::readyRead, this, &ChunkDownloader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ChunkDownloader::onFinished);
    m_state = Running;
    // Restarted on every readyRead, so it measures time without data, not the total time.
    m_stallTimer->start(DownloadHelper::stallTimeout());
}

bool ChunkDownloader::checkAnswer()
{
    if (m_answerChecked)
        return true;
    int const status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A status of 0 means no headers yet; the check runs again on the next readyRead or in
    // onFinished.
    if (status == 0)
        return true; // no answer yet; onFinished reports a connection that ended without one
    m_answerChecked = true;

    // Absolute offset of the chunk's last byte; for offset 1000 and size 500 it is 1499.
    qint64 const last = m_chunk->offset() + m_chunk->size() - 1;
    if (status == 206) {
        static QRegularExpression const pattern(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
        auto const match = pattern.match(QString::fromLatin1(m_reply->rawHeader("Content-Range")).trimmed());
        // The server must answer exactly the range asked for; a shifted or shortened range would
        // put bytes at the wrong offsets in the map.
        if (!match.hasMatch() || match.captured(1).toLongLong() != m_requestStart ||
            match.captured(2).toLongLong() != last) {
            fail(ErrorFactory::rangeIgnored(m_range, m_chunk->url()));
            return false;
        }
        // A total of "*" or an unknown expected size (-1) skips this check; otherwise a different
        // total means the remote file changed.
        if (match.captured(3) != QLatin1String("*") && m_fileSize >= 0 &&
            match.captured(3).toLongLong() != m_fileSize) {
            fail(ErrorFactory::changed(m_chunk->url()));
            return false;
        }
    } else if (status == 200) {
        // Only a request for the whole file may be answered with the whole file.
        if (m_requestStart != 0 || last != m_fileSize - 1) {
            fail(ErrorFactory::rangeIgnored(m_range, m_chunk->url()));
            return false;
        }
    } else {
        fail(ErrorFactory::httpStatus(status, m_range, m_chunk->url()));
        return false;
    }
    QVariant const length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // A missing Content-Length passes; a present one must equal the number of bytes requested.
    if (length.isValid() && length.toLongLong() != last - m_requestStart + 1) {
        fail(ErrorFactory::rangeIgnored(m_range, m_chunk->url()));
        return false;
    }
    // Compared only when a validator is expected and the server sends one; ETag is used first and
    // Last-Modified only when ETag is absent.
    if (!m_validator.isEmpty()) {
        QByteArray validator = m_reply->rawHeader("ETag");
        if (validator.isEmpty())
            validator = m_reply->rawHeader("Last-Modified");
        if (!validator.isEmpty() && QString::fromLatin1(validator) != m_validator) {
            fail(ErrorFactory::changed(m_chunk->url()));
            return false;
        }
    }
    return true;
}

void ChunkDownloader::onReadyRead()
{
    // Any arrival of data counts as activity, even before the headers are checked.
    m_stallTimer->start(DownloadHelper::stallTimeout());
    if (!checkAnswer())
        return;
    bool wrote = false;
    while (m_reply->bytesAvailable() > 0) {
        qint64 const room = m_chunk->remaining();
        // Data beyond the chunk's end means the server sent more than the range asked for.
        if (room <= 0) {
            fail(ErrorFactory::rangeIgnored(m_range, m_chunk->url()));
            return;
        }
        // Reads at most the room left, so a write never goes past the mapped chunk.
        qint64 const read = m_reply->read(reinterpret_cast<char*>(m_mapped) + m_chunk->completed(), room);
        if (read <= 0)
            break;
        // completed is advanced as soon as bytes are in the map, so a failure or pause later keeps
        // this position for resuming.
        m_chunk->setCompleted(m_chunk->completed() + read);
        m_received += read;
        wrote = true;
    }
    // Reports progress at most once per readyRead, not once per read.
    if (wrote)
        m_delegate->progressUpdated(m_chunk, this);
}

void ChunkDownloader::onFinished()
{
    // After fail(), pause() or abort() the reply is gone or the state has changed, so a late
    // finished signal is ignored.
    if (m_state != Running || !m_reply)
        return;
    m_stallTimer->stop();
    if (m_reply->error() == QNetworkReply::InsecureRedirectError) {
        fail(ErrorFactory::redirected(m_chunk->url()));
        return;
    }
    // Bytes still buffered are drained through onReadyRead(), which also checks the answer and may
    // fail the worker.
    if (m_reply->bytesAvailable() > 0) {
        onReadyRead();
        if (m_state != Running)
            return;
    } else if (!checkAnswer()) {
        return;
    }
    // Both counts are measured from the request's start. For example, with offset 1000, size 500,
    // completed 300 and a request starting at 1200, expected is 300 and got is 100.
    qint64 const expected = m_chunk->offset() + m_chunk->size() - m_requestStart;
    qint64 const got = m_chunk->offset() + m_chunk->completed() - m_requestStart;
    if (m_reply->error() != QNetworkReply::NoError || m_chunk->remaining() != 0) {
        QString const reason =
            m_reply->error() != QNetworkReply::NoError ? m_reply->errorString() : tr("the connection closed early");
        fail(ErrorFactory::interrupted(m_chunk->url(), got, expected, reason));
        return;
    }
    // The reply is torn down before the map is released, so no further read can touch unmapped
    // memory.
    stopRequest();
    release();
    m_state = Idle;
    m_delegate->progressUpdated(m_chunk, this);
    m_delegate->finished(m_chunk, this);
}

void ChunkDownloader::onStalled()
{
    // The timeout is shown in whole seconds with a minimum of 1, so 500 ms is reported as 1.
    if (m_state == Running)
        fail(ErrorFactory::stalled(m_chunk->url(), qMax(1, DownloadHelper::stallTimeout() / 1000)));
}

void ChunkDownloader::fail(QJsonObject const& error)
{
    // The request and map are released before the delegate is called, because FileDownloader
    // reacts by aborting and deleting this worker.
    stopRequest();
    release();
    m_state = Failed;
    QJsonObject report = error;
    // Adds the chunk URL to errors that do not already carry one.
    if (!report.contains(QStringLiteral("url")))
        report.insert(QStringLiteral("url"), m_chunk->url());
    logDebug(QStringLiteral("ChunkDownloader::fail[%0][%1][%2]")
                 .arg(m_path, m_range, report.value(QStringLiteral("message")).toString()));
    m_delegate->downloadError(m_chunk, report, this);
}

void ChunkDownloader::stopRequest()
{
    m_stallTimer->stop();
    if (!m_reply)
        return;
    // m_reply is cleared and its signals disconnected before abort(), because aborting emits
    // finished and onFinished must not run again. deleteLater is used because this may run inside
    // one of the reply's own signals.
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void ChunkDownloader::release()
{
    if (m_mapped) {
        // The view is unmapped before the file is closed.
        m_file.unmap(m_mapped);
        m_mapped = nullptr;
    }
    if (m_file.isOpen())
        m_file.close();
}

void ChunkDownloader::pause()
{
    // Only a running worker changes state; a failed one stays Failed, but the delegate is told of
    // the pause in every case.
    if (m_state == Running) {
        stopRequest();
        release();
        m_state = Idle;
    }
    m_delegate->paused(m_chunk, this);
}

void ChunkDownloader::resume()
{
    // resumed is reported after start() whatever its outcome; a start() that fails has already
    // reported downloadError.
    start();
    m_delegate->resumed(m_chunk, this);
}

void ChunkDownloader::abort()
{
    stopRequest();
    release();
    // A failed worker stays Failed; a running one becomes Idle.
    if (m_state == Running)
        m_state = Idle;
    m_delegate->aborted(m_chunk, this);
}
} // namespace Orvane::Library::Downloader::Workers
