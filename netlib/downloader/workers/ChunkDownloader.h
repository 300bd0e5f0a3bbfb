#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/downloader/workers/IDownloadWorker.h"

#include <QFile>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace Orvane::Library::Downloader::Models
{
class ChunkDescription;
}
namespace Orvane::Library::Downloader::Delegates
{
class ChunkDownloadDelegate;
}

namespace Orvane::Library::Downloader::Workers
{
/// Fetches one byte range with a range request, straight into a shared memory map of that range of the
/// pre-sized target file.
///
///   start() ── map [offset, offset+size) ── GET Range: bytes=(offset+completed)-(offset+size-1)
///      │
///      ├─ headers: 206 + matching Content-Range (or 200 for the whole file), same ETag ── else error
///      ├─ readyRead (≤ 1 MiB buffered): copy into the map at `completed`, completed += n, progress
///      ├─ no data for the stall time ── error, chunk stays pending at `completed`
///      └─ finished: exactly size bytes ── unmap, finished; anything short ── error
///
/// Each failure reports `downloadError` with its own error object; the chunk keeps the position reached,
/// so a retry or a later run continues from there.
class ORVANENET_EXPORT ChunkDownloader final : public QObject, public IDownloadWorker
{
    Q_OBJECT
    Q_INTERFACES(Orvane::Library::Downloader::Workers::IDownloadWorker)
    Q_DISABLE_COPY(ChunkDownloader)

public:
    enum State
    {
        Idle = 0,
        Running = 1,
        Failed = 5
    };

    ChunkDownloader(Models::ChunkDescription* chunk, QString const& path, QString const& userAgent,
                    Delegates::ChunkDownloadDelegate* delegate);
    ~ChunkDownloader() override;

    /// What a correct answer must agree with: the whole file's size and the server's validator.
    void setExpected(qint64 fileSize, QString const& validator);

    /// "bytes=A-B": from the chunk's completed position to its last byte, in decimal.
    static QString rangeText(Models::ChunkDescription const& chunk);

    int state() const { return m_state; }
    qint64 received() const { return m_received; }
    Models::ChunkDescription* chunk() const { return m_chunk; }

    /// The read buffer of a request: memory stays this size whatever the chunk size.
    static constexpr qint64 kReadBufferSize = 1024 * 1024;

public slots:
    void start() override;
    /// Stops the request in flight; `completed` keeps the position reached.
    void pause() override;
    /// Continues from the position reached.
    void resume() override;
    /// Stops the request in flight.
    void abort() override;

signals:
    void finished();

private:
    void onReadyRead();
    void onFinished();
    void onStalled();
    bool checkAnswer();
    void fail(QJsonObject const& error);
    void stopRequest();
    void release();

    Delegates::ChunkDownloadDelegate* m_delegate;
    Models::ChunkDescription* m_chunk;
    uchar* m_mapped = nullptr;
    QString m_path;
    QNetworkAccessManager* m_network;
    QNetworkReply* m_reply = nullptr;
    QNetworkRequest m_request;
    int m_state = Idle;
    QString m_userAgent;
    qint64 m_received = 0;

    QFile m_file;
    QTimer* m_stallTimer;
    QString m_range;
    qint64 m_requestStart = 0;
    bool m_answerChecked = false;
    qint64 m_fileSize = -1;
    QString m_validator;
};
} // namespace Orvane::Library::Downloader::Workers
