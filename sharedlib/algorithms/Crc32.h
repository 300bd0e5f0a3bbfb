#pragma once

#include "sharedlib/OrvaneSharedGlobal.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <array>

namespace Orvane::Library::Algorithms
{
/// CRC-32 (ISO-HDLC, as zlib and PNG use it) of files, or of data pushed in pieces under numbered instances.
///
///   initInstance(id) -> pushData(id, ...) * n -> releaseInstance(id) == CRC of all pieces
///
/// Not locked: one thread at a time per object.
class ORVANESHARED_EXPORT Crc32 final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Crc32)

public:
    explicit Crc32(QObject* parent = nullptr);

    /// Opens (or reopens) instance `id` with the state 0xFFFFFFFF.
    void initInstance(int id);
    /// Feeds `length` bytes to instance `id`; an instance that is not open ignores the call.
    void pushData(int id, char* data, int length);
    /// The finished CRC of instance `id`, which is closed; 0 for an instance that is not open.
    quint32 releaseInstance(int id);
    /// The CRC of the whole file, read in blocks; 0 when the file cannot be opened.
    quint32 calculateFromFile(QString path);

    /// One step of the byte-at-a-time table method, kept as the reference for the fast path.
    quint32 updateWithTable(quint32 state, char const* data, qint64 length) const;
    /// Advances a running state (before the final XOR) over `length` bytes.
    static quint32 update(quint32 state, char const* data, qint64 length);

private:
    std::array<quint32, 256> m_table{};
    /// Running states of the open instances; an id absent from the map is not open.
    QMap<qint32, quint32> m_instances;
};
} // namespace Orvane::Library::Algorithms
