/*
 * Holds one file's download state and converts it to and from JSON and binary JSON. The file owns
 * its pending ChunkDescription objects as Qt children. deserialize() rebuilds them from stored
 * data, and the workers add, reorder and remove them through appendChunk(), removeChunk() and
 * clearChunks().
 */
#include "netlib/downloader/models/FileDescription.h"

#include "netlib/downloader/models/ChunkDescription.h"
#include "netlib/downloader/models/JsonNumbers.h"

namespace Orvane::Library::Downloader::Models
{
FileDescription::FileDescription() : QObject(nullptr) {}

FileDescription::FileDescription(QJsonValue const& value) : QObject(nullptr)
{
    deserialize(value);
}

FileDescription::~FileDescription() = default;

void FileDescription::reset()
{
    m_path.clear();
    m_url.clear();
    m_size = 0;
    m_offset = 0;
    // Back to the unset value -1 that the member initializer also uses.
    m_threads = -1;
    m_retries = 0;
    m_currentChunk = 0;
}

QJsonValue FileDescription::serialize() const
{
    QJsonArray chunks;
    for (ChunkDescription const* chunk : m_chunks)
        chunks.append(chunk->serialize());
    QJsonObject object;
    object.insert(QStringLiteral("type"), QStringLiteral("file"));
    object.insert(QStringLiteral("chunks"), chunks);
    object.insert(QStringLiteral("offset"), toHex(m_offset));
    object.insert(QStringLiteral("size"), toHex(m_size));
    object.insert(QStringLiteral("threads"), toHex(1)); // the workers always run one chunk at a time
    object.insert(QStringLiteral("url"), m_url);
    object.insert(QStringLiteral("path"), m_path);
    object.insert(QStringLiteral("version"), m_version);
    object.insert(QStringLiteral("currentChunk"), m_currentChunk);
    if (!m_etag.isEmpty())
        object.insert(QStringLiteral("etag"), m_etag);
    return object;
}

bool FileDescription::deserialize(QJsonValue const& value)
{
    // Clears the scalar fields first, so a value that fails the key check below leaves an emptied
    // description rather than a mix of old and new fields.
    reset();
    QJsonObject const object = value.toObject();
    for (char const* key : {"url", "path", "size", "offset", "threads", "chunks", "version"})
        if (!object.contains(QLatin1String(key)))
            return false;
    m_url = object.value(QStringLiteral("url")).toString();
    m_path = object.value(QStringLiteral("path")).toString();
    m_size = fromHex(object.value(QStringLiteral("size")));
    m_offset = fromHex(object.value(QStringLiteral("offset")));
    m_threads = object.value(QStringLiteral("threads")).toInt(0);
    m_version = object.value(QStringLiteral("version")).toString();
    // Older stores wrote the done-chunk count under "current".
    m_currentChunk = object.contains(QStringLiteral("currentChunk"))
                         ? object.value(QStringLiteral("currentChunk")).toInt(0)
                         : object.value(QStringLiteral("current")).toInt(0);
    m_etag = object.value(QStringLiteral("etag")).toString();
    // Old chunks are deleted before the stored ones are read, so deserializing twice never leaves
    // duplicates.
    clearChunks();
    for (QJsonValue const element : object.value(QStringLiteral("chunks")).toArray()) {
        auto* chunk = new ChunkDescription(this);
        // A chunk that cannot be read is dropped and deleted, and the rest are still loaded.
        if (!chunk->deserialize(element)) {
            delete chunk;
            continue;
        }
        // Stored chunks take the file's URL, so every chunk fetches from the URL read above.
        chunk->setUrl(m_url);
        m_chunks.append(chunk);
    }
    return true;
}

QByteArray FileDescription::toByteArray() const
{
    return binaryJson(serialize().toObject());
}

void FileDescription::appendChunk(ChunkDescription* chunk)
{
    chunk->setParent(this);
    m_chunks.append(chunk);
}

void FileDescription::removeChunk(ChunkDescription* chunk)
{
    m_chunks.removeAll(chunk);
}

void FileDescription::clearChunks()
{
    // Chunks are Qt children of the file, but they are deleted here at once rather than when the
    // file is destroyed.
    qDeleteAll(m_chunks);
    m_chunks.clear();
}

bool FileDescription::hasChunk(int id) const
{
    // Linear scan by id; createChunks() uses it to skip ids that were restored from the store.
    for (ChunkDescription const* chunk : m_chunks)
        if (chunk->id() == id)
            return true;
    return false;
}

qint64 FileDescription::remainingBytes() const
{
    qint64 remaining = 0;
    // A done chunk is no longer in the list, so only pending chunks add to the total; a partly
    // written chunk adds only its remainder.
    for (ChunkDescription const* chunk : m_chunks)
        remaining += chunk->remaining();
    return remaining;
}

bool FileDescription::isCompleted()
{
    return m_size > 0 && m_currentChunk > 0 && m_chunks.isEmpty();
}
} // namespace Orvane::Library::Downloader::Models
