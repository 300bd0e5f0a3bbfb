/*
 * Implements the file access shared by both configuration controllers. Each settings read opens
 * the INI file anew but first consults a process-wide list of writes that failed to reach it. Each
 * write applies that list plus the new value in one pass, so a later successful write also flushes
 * earlier failures. Log lines go through LogHelper into a per-UTC-day file, and the proxy is built
 * from the same settings.
 */
#include "netlib/controllers/ConfigurationCore.h"

#include "netlib/controllers/Clock.h"
#include "sharedlib/helpers/LogHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <atomic>

namespace Orvane::Library::Controllers
{

namespace
{
void restrictToOwner(const QString& path)
{
    // Only owner read and write remain; group and others lose all access.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// QSettings writes the INI file through a temporary file; it keeps the permissions of an existing
// file, so the settings file is created empty and restricted before the first write.
void prepareSettingsFile(const QString& path)
{
    if (QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.close();
    restrictToOwner(path);
}
} // namespace

QString ConfigurationCore::logVersion()
{
    return QStringLiteral("1.1.15.0526");
}

QString ConfigurationCore::dataBase()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString displayName = QGuiApplication::applicationDisplayName();
    // Every occurrence of the display name is removed, turning the per-application location into
    // its parent; with no display name the location stays as it is.
    if (!displayName.isEmpty())
        base.remove(displayName, Qt::CaseSensitive);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

QString ConfigurationCore::settingsFile()
{
    return dataBase() + QStringLiteral("Orvane/Charts/.settings");
}

QString ConfigurationCore::serverFile()
{
    return dataBase() + QStringLiteral("Orvane/Charts/.server");
}

QString ConfigurationCore::logFolder()
{
    return dataBase() + QStringLiteral("Orvane/Skyrelay/logs");
}

QString ConfigurationCore::logFileOfDay()
{
    // The date comes from Clock, so a test that fixes the clock writes into that day's file; the
    // name changes at UTC midnight, not local midnight.
    return logFolder() + QStringLiteral("/skyrelay_") + Clock::nowUtc().date().toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".dlog");
}

QVariant ConfigurationCore::value(const QString& key)
{
    // A held write wins over the file, since the file does not yet hold it; a held removal returns
    // an invalid variant.
    if (const std::optional<QVariant> pending = heldValue(key))
        return *pending;
    QSettings settings(settingsFile(), QSettings::IniFormat);
    return settings.value(key);
}

QVariant ConfigurationCore::value(const QString& key, const QVariant& fallback)
{
    const QVariant stored = value(key);
    // A missing key and a held removal both yield a null variant here, so both give `fallback`.
    return stored.isNull() ? fallback : stored;
}

namespace
{
std::atomic<quint64> g_writeGeneration{0};
} // namespace

quint64 ConfigurationCore::writeGeneration()
{
    return g_writeGeneration.load();
}

namespace
{
// Writes that did not reach the settings file, oldest first; an invalid value is a removal.
struct Held
{
    QMutex mutex;
    QList<QPair<QString, QVariant>> writes;
    QString error;
};

Held& held()
{
    static Held instance;
    return instance;
}

// Applies the held writes and `write` (when given) to the file in one go; under the held lock.
bool writeSettings(Held& h, const std::optional<QPair<QString, QVariant>>& write)
{
    QList<QPair<QString, QVariant>> writes = h.writes;
    if (write)
        writes.append(*write);
    const QString path = ConfigurationCore::settingsFile();
    bool ok = true;
    if (!writes.isEmpty()) {
        prepareSettingsFile(path);
        QSettings settings(path, QSettings::IniFormat);
        for (const auto& each : writes) {
            if (each.second.isValid())
                settings.setValue(each.first, each.second);
            else
                settings.remove(each.first);
        }
        settings.sync();
        ok = settings.status() == QSettings::NoError;
    }
    // Bumped on failure too, since the held values that readers see have changed.
    ++g_writeGeneration;
    if (ok) {
        h.writes.clear();
        h.error.clear();
        // Reapplied after every successful write, keeping the file owner-only.
        restrictToOwner(path);
        return true;
    }
    // On failure the held list keeps one entry per key: earlier entries for this key are dropped
    // and the new one goes last; a failed flush leaves the list as it was.
    if (write) {
        for (int i = h.writes.size() - 1; i >= 0; --i) {
            if (h.writes.at(i).first == write->first)
                h.writes.removeAt(i);
        }
        h.writes.append(*write);
    }
    h.error = QCoreApplication::translate("ConfigurationController",
                                          "The settings file %0 cannot be written (is the disk full?).")
                  .arg(QDir::toNativeSeparators(path));
    return false;
}
} // namespace

bool ConfigurationCore::setValue(const QString& key, const QVariant& value)
{
    // Under the lock an invalid `value` is written as an empty string, so a key set this way stays
    // present; only remove() queues a removal.
    Held& h = held();
    QMutexLocker lock(&h.mutex);
    // An invalid value stands for a removal in the held list; storing one removes the key.
    return writeSettings(h, qMakePair(key, value.isValid() ? value : QVariant(QString())));
}

bool ConfigurationCore::remove(const QString& key)
{
    Held& h = held();
    QMutexLocker lock(&h.mutex);
    // Nothing to remove when no file exists and nothing is held; returns true without a write or a
    // generation bump.
    if (!QFileInfo::exists(settingsFile()) && h.writes.isEmpty())
        return true;
    return writeSettings(h, qMakePair(key, QVariant()));
}

std::optional<QVariant> ConfigurationCore::heldValue(const QString& key)
{
    Held& h = held();
    QMutexLocker lock(&h.mutex);
    // Scans newest first, so the latest held entry for a key decides.
    for (int i = h.writes.size() - 1; i >= 0; --i) {
        if (h.writes.at(i).first == key)
            return h.writes.at(i).second;
    }
    return std::nullopt;
}

bool ConfigurationCore::flushHeld()
{
    Held& h = held();
    QMutexLocker lock(&h.mutex);
    if (h.writes.isEmpty())
        return true;
    // Writes held entries only; on failure they stay held and writeError() keeps the message.
    return writeSettings(h, std::nullopt);
}

QString ConfigurationCore::writeError()
{
    Held& h = held();
    QMutexLocker lock(&h.mutex);
    return h.error;
}

std::optional<QString> ConfigurationCore::serverFromFile(const QString& key)
{
    const QString path = serverFile();
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QSettings servers(path, QSettings::IniFormat);
    const QVariant stored = servers.value(key);
    if (stored.isNull() || !stored.isValid())
        return std::nullopt;
    // Whitespace-only values count as missing, so the caller falls back to its default.
    const QString text = stored.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString ConfigurationCore::joinUrl(QString base, const QString& path)
{
    // Every trailing slash is dropped: a base ending in two slashes plus "/r" gives the base with
    // a single "/r".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + path;
}

void ConfigurationCore::log(const QString& message, LogType type, const char* context)
{
    // Debug lines are dropped before any formatting while debug logging is off.
    if (type == Debug && !debugLoggingEnabled())
        return;
    const char* word = type == Error ? "ERROR" : type == Information ? "INFORMATION" : "DEBUG";
    appendLogLine(QCoreApplication::translate(context, word), message, type == Error);
}

bool ConfigurationCore::debugLoggingEnabled()
{
    // An absent setting reads as 0, so debug logging is off by default.
    return value(QStringLiteral("skyrelay/debug_log"), 0) != QVariant(0);
}

void ConfigurationCore::appendLogLine(const QString& levelWord, const QString& message, bool foldRepeats)
{
    // One line per event (line breaks escaped, long texts cut), owner-only files, the folder kept
    // within its size limit and repeated identical errors counted: all in the shared log writer.
    Helpers::LogHelper::appendLine(logFileOfDay(), Clock::nowUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                   QStringLiteral("[%0]\t[%1]").arg(logVersion(), levelWord), message, foldRepeats,
                                   Clock::nowMSecs());
}

bool ConfigurationCore::ensureLogFolder()
{
    return Helpers::LogHelper::ensureFolder(logFolder());
}

QNetworkProxy* ConfigurationCore::buildProxy(bool haveProxy)
{
    // Example: with no existing proxy and "proxy/enabled" unset, null is returned before port or
    // server are read.
    if (!haveProxy && !value(QStringLiteral("proxy/enabled"), false).toBool())
        return nullptr;
    const int port = value(QStringLiteral("proxy/port"), -1).toInt();
    const QString server = value(QStringLiteral("proxy/server"), QString()).toString();
    // A port outside 1 to 65535, including the default -1, or an empty server means no proxy.
    if (port < 1 || port > 65535 || server.isEmpty())
        return nullptr;

    auto* proxy = new QNetworkProxy(QNetworkProxy::HttpProxy, server, static_cast<quint16>(port));
    if (!value(QStringLiteral("proxy/require_auth"), false).toBool())
        return proxy;
    const QString user = value(QStringLiteral("proxy/username"), QString()).toString();
    const QString password = value(QStringLiteral("proxy/password"), QString()).toString();
    if (!user.isEmpty())
        proxy->setUser(user);
    if (!password.isEmpty())
        proxy->setPassword(password);
    return proxy;
}

} // namespace Orvane::Library::Controllers
