/*
 * A product's description. serialize writes its files one by one, plus a size computed from them.
 * deserialize rebuilds the file list from the array, creating new FileDescription objects.
 */
#include "netlib/downloader/models/DownloadDescription.h"

#include "netlib/downloader/models/JsonNumbers.h"

namespace Orvane::Library::Downloader::Models
{
DownloadDescription::DownloadDescription(QObject* parent) : QObject(parent) {}

DownloadDescription::DownloadDescription(QJsonValue const& value, QObject* parent) : QObject(parent)
{
    deserialize(value);
}

void DownloadDescription::reset()
{
    m_files.clear();
    m_version.clear();
}

QJsonValue DownloadDescription::serialize() const
{
    QJsonArray files;
    for (auto const& file : m_files)
        files.append(file->serialize());
    QJsonObject object;
    object.insert(QStringLiteral("pid"), m_pid);
    // Written for readers of the store only; deserialize ignores it, and size() is recomputed from
    // the files.
    object.insert(QStringLiteral("size"), toHex(size()));
    object.insert(QStringLiteral("version"), m_version);
    object.insert(QStringLiteral("files"), files);
    return object;
}

bool DownloadDescription::deserialize(QJsonValue const& value)
{
    QJsonObject const object = value.toObject();
    // The keys are checked before reset(), so a rejected value keeps the old files and version.
    for (char const* key : {"pid", "size", "version", "files"})
        if (!object.contains(QLatin1String(key)))
            return false;
    reset();
    // reset() does not clear the pid; it is overwritten here.
    m_pid = object.value(QStringLiteral("pid")).toInt(0);
    m_version = object.value(QStringLiteral("version")).toString();
    for (QJsonValue const element : object.value(QStringLiteral("files")).toArray())
        m_files.append(QSharedPointer<FileDescription>::create(element));
    return true;
}

QByteArray DownloadDescription::toByteArray() const
{
    return binaryJson(serialize().toObject());
}

qint64 DownloadDescription::size() const
{
    qint64 total = 0;
    for (auto const& file : m_files)
        total += file->size();
    return total;
}

bool DownloadDescription::retry(QSharedPointer<FileDescription> file)
{
    // For example, retries 5 becomes 6 and the file is queued again; at 6 the retry is refused and
    // the caller must give up on the file.
    if (!file || file->retries() >= kMaximumRetries)
        return false;
    file->setRetries(file->retries() + 1);
    m_files.append(file);
    return true;
}
} // namespace Orvane::Library::Downloader::Models
