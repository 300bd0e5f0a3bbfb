/*
 * Computes standard reflected CRC-32 checksums. A whole file can be hashed in 256 KiB blocks, or
 * several streams can be hashed in pieces, each keyed by an integer id. Each stream's running
 * state is kept inverted in m_instances from initInstance until releaseInstance applies the final
 * inversion and drops the stream. Data is hashed through zlib; the table built in the constructor
 * serves updateWithTable.
 */
#include "sharedlib/algorithms/Crc32.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>

namespace Orvane::Library::Algorithms
{
namespace
{
constexpr quint32 Polynomial = 0xEDB88320u;
constexpr quint32 InitialState = 0xFFFFFFFFu;
constexpr qint64 FileBlockSize = 256 * 1024;
} // namespace

Crc32::Crc32(QObject* parent) : QObject(parent)
{
    // Each entry is its byte value shifted through eight rounds of the reflected polynomial,
    // giving the table for the byte-at-a-time update.
    for (quint32 n = 0; n < 256; ++n) {
        quint32 entry = n;
        for (int bit = 0; bit < 8; ++bit)
            entry = (entry & 1u) ? (entry >> 1) ^ Polynomial : entry >> 1;
        m_table[n] = entry;
    }
}

void Crc32::initInstance(int id)
{
    // insert replaces any existing state, so calling this again for an id restarts that stream.
    m_instances.insert(id, InitialState);
}

void Crc32::pushData(int id, char* data, int length)
{
    auto const instance = m_instances.find(id);
    // Unknown ids, null data and non-positive lengths are ignored without any error.
    if (instance == m_instances.end() || !data || length <= 0)
        return;
    *instance = update(*instance, data, length);
}

quint32 Crc32::releaseInstance(int id)
{
    auto const instance = m_instances.constFind(id);
    // An unknown id returns 0, which is also the checksum of empty input, so the two cases look
    // the same.
    if (instance == m_instances.constEnd())
        return 0;
    quint32 const state = *instance;
    m_instances.remove(id);
    return state ^ InitialState;
}

quint32 Crc32::calculateFromFile(QString path)
{
    QFile file(path);
    // A file that cannot be opened also yields 0.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QByteArray block;
    block.resize(static_cast<int>(FileBlockSize));
    quint32 state = InitialState;
    for (;;) {
        qint64 const read = file.read(block.data(), FileBlockSize);
        // read gives 0 at the end and -1 on error; either ends the loop, so a read error yields
        // the checksum of the bytes read so far.
        if (read <= 0)
            break;
        state = update(state, block.constData(), read);
    }
    return state ^ InitialState;
}

quint32 Crc32::updateWithTable(quint32 state, char const* data, qint64 length) const
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(data);
    for (qint64 i = 0; i < length; ++i)
        state = (state >> 8) ^ m_table[(state ^ bytes[i]) & 0xFFu];
    return state;
}

quint32 Crc32::update(quint32 state, char const* data, qint64 length)
{
    // zlib works on the finished value (its own pre- and post-inversion), hence the XOR on either side.
    // Its folded implementation gives the same bytes as the table above, several times faster.
    uLong crc = state ^ InitialState;
    auto const* bytes = reinterpret_cast<Bytef const*>(data);
    while (length > 0) {
        // zlib takes lengths as uInt, so longer input is fed in pieces of at most 2^30 bytes.
        auto const piece = static_cast<uInt>(std::min<qint64>(length, 1 << 30));
        crc = crc32(crc, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return static_cast<quint32>(crc) ^ InitialState;
}
} // namespace Orvane::Library::Algorithms
