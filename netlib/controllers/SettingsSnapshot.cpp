/*
 * Caches the whole INI settings file in one process-wide map guarded by a mutex. The map is
 * reloaded whenever the write generation, the file path or the file's stat identity differs from
 * what was recorded at the last load. Values that ConfigurationCore holds in memory after a failed
 * write are returned before the file is consulted.
 */
#include "netlib/controllers/SettingsSnapshot.h"

#include "netlib/controllers/ConfigurationCore.h"

#include <QHash>
#include <QMutex>
#include <QSettings>
#include <sys/stat.h>

namespace Orvane::Library::Controllers
{

namespace
{
// Two identities match only when every field matches, including the nanosecond parts of both
// times; a missing file keeps all defaults, so it matches only another missing file.
struct FileIdentity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity& other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

FileIdentity identityOf(const QByteArray& path)
{
    FileIdentity identity;
    struct stat info
    {
    };
    // A failed stat, for instance when the file does not exist, leaves exists false and every
    // other field zero.
    if (::stat(path.constData(), &info) != 0)
        return identity;
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified = info.st_mtim;
    identity.changed = info.st_ctim;
    return identity;
}

struct Snapshot
{
    QMutex mutex;
    bool loaded = false;
    QString path;
    QByteArray nativePath;
    FileIdentity identity;
    quint64 generation = 0;
    QHash<QString, QVariant> values;
};

Snapshot& snapshot()
{
    static Snapshot instance;
    return instance;
}
} // namespace

QVariant SettingsSnapshot::value(const QString& key, const QVariant& fallback)
{
    // A write this process could not store is seen here as in every other read.
    if (const std::optional<QVariant> pending = ConfigurationCore::heldValue(key))
        return pending->isNull() ? fallback : *pending;
    Snapshot& s = snapshot();
    QMutexLocker lock(&s.mutex);
    const quint64 generation = ConfigurationCore::writeGeneration();
    const QString path = ConfigurationCore::settingsFile();
    const bool reload =
        !s.loaded || generation != s.generation || path != s.path || !(identityOf(s.nativePath) == s.identity);
    if (reload) {
        s.path = path;
        s.nativePath = path.toLocal8Bit();
        s.generation = generation;
        // The identity first: a change made while reading is caught by the next check.
        s.identity = identityOf(s.nativePath);
        // Cleared before reading, so keys that were removed from the file do not survive the
        // reload.
        s.values.clear();
        QSettings settings(path, QSettings::IniFormat);
        const QStringList keys = settings.allKeys();
        for (const QString& each : keys)
            s.values.insert(each, settings.value(each));
        s.loaded = true;
    }
    // A key absent from the file yields a null QVariant, and so does a stored null; both return
    // the fallback.
    const QVariant stored = s.values.value(key);
    return stored.isNull() ? fallback : stored;
}

} // namespace Orvane::Library::Controllers
