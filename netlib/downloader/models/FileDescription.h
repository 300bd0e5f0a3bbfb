#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/downloader/models/IDownloadDescription.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace Orvane::Library::Downloader::Models
{
class ChunkDescription;

/// One file to fetch: where from, where to, and the chunks still pending. Chunks 1..currentChunk are
/// done; the pending ones (a partly written one included) are in `chunks()`, in id order once a worker
/// has planned them. The file owns its chunks (they are its Qt children), so a pending chunk outlives the
/// worker that was fetching it and can be stored and resumed.
class ORVANENET_EXPORT FileDescription final : public QObject, public IDownloadDescription
{
    Q_OBJECT
    Q_INTERFACES(Orvane::Library::Downloader::Models::IDownloadDescription)

public:
    FileDescription();
    explicit FileDescription(QJsonValue const& value);
    ~FileDescription() override;

    void reset();
    QJsonValue serialize() const;
    /// Reads a stored file; false when one of "url", "path", "size", "offset", "threads", "chunks" and
    /// "version" is missing. The stored chunks replace the pending ones.
    bool deserialize(QJsonValue const& value);
    QByteArray toByteArray() const;

    /// Takes ownership of `chunk` and appends it to the pending chunks.
    void appendChunk(ChunkDescription* chunk);
    /// Drops `chunk` from the pending chunks without deleting it.
    void removeChunk(ChunkDescription* chunk);
    /// Deletes every pending chunk.
    void clearChunks();
    bool hasChunk(int id) const;
    QList<ChunkDescription*> const& chunks() const { return m_chunks; }
    /// Bytes of the file not yet written, from the pending chunks.
    qint64 remainingBytes() const;

    /// A file is complete when it has a size, at least one chunk is done and none is pending.
    bool isCompleted() override;
    void save() override {}

    QString path() const { return m_path; }
    void setPath(QString const& path) { m_path = path; }
    QString url() const { return m_url; }
    void setUrl(QString const& url) { m_url = url; }
    QString sizeQueryUrl() const { return m_sizeQueryUrl; }
    void setSizeQueryUrl(QString const& url) { m_sizeQueryUrl = url; }
    QString hash() const { return m_hash; }
    void setHash(QString const& hash) { m_hash = hash; }
    qint64 size() const { return m_size; }
    void setSize(qint64 size) { m_size = size; }
    qint64 offset() const { return m_offset; }
    void setOffset(qint64 offset) { m_offset = offset; }
    int threads() const { return m_threads; }
    void setThreads(int threads) { m_threads = threads; }
    int retries() const { return m_retries; }
    void setRetries(int retries) { m_retries = retries; }
    QString version() const { return m_version; }
    void setVersion(QString const& version) { m_version = version; }
    int currentChunk() const { return m_currentChunk; }
    void setCurrentChunk(int currentChunk) { m_currentChunk = currentChunk; }
    /// The server's validator (ETag, else Last-Modified) of the bytes already fetched; empty when the
    /// server gave none. A resumed download whose validator no longer matches starts over.
    QString etag() const { return m_etag; }
    void setEtag(QString const& etag) { m_etag = etag; }

private:
    QString m_path;
    QString m_url;
    QString m_sizeQueryUrl;
    QString m_hash;
    qint64 m_size = 0;
    qint64 m_offset = 0;
    int m_threads = -1;
    int m_retries = 0;
    QString m_version;
    int m_currentChunk = 0;
    QList<ChunkDescription*> m_chunks;
    QString m_etag;
};
} // namespace Orvane::Library::Downloader::Models
