/*
 * Holds one chunk's range and progress and converts it to and from a JSON object whose three byte
 * counts go through toHex and fromHex. The url lives only at runtime and is never serialized.
 */
#include "netlib/downloader/models/ChunkDescription.h"

#include "netlib/downloader/models/JsonNumbers.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Orvane::Library::Downloader::Models
{
ChunkDescription::ChunkDescription(QObject* parent) : QObject(parent) {}

ChunkDescription::ChunkDescription(QJsonValue const& value, QObject* parent) : QObject(parent)
{
    deserialize(value);
}

ChunkDescription& ChunkDescription::operator=(ChunkDescription const& other)
{
    // Self-assignment guard; the url and the QObject parent are left untouched.
    if (this != &other) {
        m_id = other.m_id;
        m_offset = other.m_offset;
        m_size = other.m_size;
        m_completed = other.m_completed;
    }
    return *this;
}

void ChunkDescription::reset()
{
    // Back to the constructor's values; the url is kept.
    m_id = -1;
    m_offset = 0;
    m_size = 0;
    m_completed = 0;
}

QJsonValue ChunkDescription::serialize() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), m_id);
    object.insert(QStringLiteral("offset"), toHex(m_offset));
    object.insert(QStringLiteral("size"), toHex(m_size));
    object.insert(QStringLiteral("completed"), toHex(m_completed));
    return object;
}

bool ChunkDescription::deserialize(QJsonValue const& value)
{
    QJsonObject const object = value.toObject();
    // All four keys are checked before any member is written, so a rejected value leaves the chunk
    // as it was.
    for (char const* key : {"id", "offset", "size", "completed"})
        if (!object.contains(QLatin1String(key)))
            return false;
    // A non-numeric id becomes 0, not -1.
    m_id = object.value(QStringLiteral("id")).toInt(0);
    m_offset = fromHex(object.value(QStringLiteral("offset")));
    m_size = fromHex(object.value(QStringLiteral("size")));
    m_completed = fromHex(object.value(QStringLiteral("completed")));
    return true;
}

QByteArray ChunkDescription::toByteArray() const
{
    return binaryJson(serialize().toObject());
}
} // namespace Orvane::Library::Downloader::Models
