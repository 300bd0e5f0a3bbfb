#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QJsonValue>
#include <QObject>
#include <QString>

namespace Orvane::Library::Downloader::Models
{
/// One byte range of one file. `completed` is how far into the range bytes have been written, so a
/// download that stops mid-chunk continues from there.
class ORVANENET_EXPORT ChunkDescription final : public QObject
{
    Q_OBJECT

public:
    explicit ChunkDescription(QObject* parent = nullptr);
    ChunkDescription(QJsonValue const& value, QObject* parent = nullptr);

    /// Copies id, offset, size and completed; the url stays.
    ChunkDescription& operator=(ChunkDescription const& other);
    bool operator==(ChunkDescription const& other) const { return m_id == other.m_id; }
    bool operator!=(ChunkDescription const& other) const { return !(*this == other); }

    void reset();

    QJsonValue serialize() const;
    /// False (and nothing changed) unless "id", "offset", "size" and "completed" are all present.
    bool deserialize(QJsonValue const& value);
    QByteArray toByteArray() const;

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    qint64 offset() const { return m_offset; }
    void setOffset(qint64 offset) { m_offset = offset; }
    qint64 size() const { return m_size; }
    void setSize(qint64 size) { m_size = size; }
    qint64 completed() const { return m_completed; }
    void setCompleted(qint64 completed) { m_completed = completed; }
    QString url() const { return m_url; }
    void setUrl(QString const& url) { m_url = url; }

    /// Bytes of the range not yet written.
    qint64 remaining() const { return m_size - m_completed; }

private:
    int m_id = -1;
    qint64 m_offset = 0;
    qint64 m_size = 0;
    qint64 m_completed = 0;
    QString m_url;
};
} // namespace Orvane::Library::Downloader::Models
