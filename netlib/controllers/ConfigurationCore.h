#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/controllers/LogType.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QNetworkProxy;

namespace Orvane::Library::Controllers
{

// What the relay's and the library's configuration controllers have in common: access to the
// shared ".settings" and ".server" INI files, the daily ".dlog" line writer and the proxy builder.
// Each controller keeps only its own defaults and paths on top of this.
class ORVANENET_EXPORT ConfigurationCore final
{
public:
    // The version written into every log line.
    static QString logVersion();

    // The writable application-data location with every occurrence of the program's display name
    // removed: the parent folder, ending in "/".
    static QString dataBase();
    // base + "Orvane/Charts/.settings"
    static QString settingsFile();
    // base + "Orvane/Charts/.server"
    static QString serverFile();
    // base + "Orvane/Skyrelay/logs"
    static QString logFolder();
    // base + "Orvane/Skyrelay/logs/skyrelay_" + UTC date + ".dlog"
    static QString logFileOfDay();

    // Settings: each call opens the file afresh, so other processes' writes are seen at once.
    // The file holds tokens and a proxy password: it is kept readable by its owner only.
    static QVariant value(const QString& key);
    static QVariant value(const QString& key, const QVariant& fallback);
    // A write that does not reach the file (a full disk, a read-only folder) is not lost: the value
    // is held in this process, seen by every read here, and written with the next write or flush.
    // Both return whether the file holds everything written so far.
    static bool setValue(const QString& key, const QVariant& value);
    static bool remove(const QString& key);
    // The value held in memory for `key` because its write failed: nothing when none is held, an
    // invalid variant for a removal that is held.
    static std::optional<QVariant> heldValue(const QString& key);
    // Writes what is held; true when nothing is held any more.
    static bool flushHeld();
    // Why the last write of the settings file failed; empty once the file holds everything.
    static QString writeError();
    // Counts this process's writes of the settings file (setValue, remove), so cached readers
    // (SettingsSnapshot) see them at once.
    static quint64 writeGeneration();

    // The trimmed value of `key` in the endpoints file, or nothing when the file or a valid,
    // non-null value is missing.
    static std::optional<QString> serverFromFile(const QString& key);

    // `base` (a service's base URL, with or without a trailing slash) joined with `path`, which
    // begins with "/": "https://x/" + "/reports" gives "https://x/reports".
    static QString joinUrl(QString base, const QString& path);

    static bool debugLoggingEnabled();
    // One line of level `type` in the day's log, its level word translated in `context` (the
    // calling controller's class); debug lines only while debug logging is on.
    static void log(const QString& message, LogType type, const char* context);
    // Appends one "[time]\t[version]\t[LEVEL]\tmessage" line to the day's log under one
    // process-wide lock; a line that cannot be written is dropped without report. The message is
    // written on one line (see LogHelper::oneLine); with `foldRepeats` an identical repeat is counted.
    static void appendLogLine(const QString& levelWord, const QString& message, bool foldRepeats = false);
    // Creates the log folder when missing; true when it exists afterwards.
    static bool ensureLogFolder();

    // Builds the proxy from the "proxy/..." settings, or returns null when the settings do not
    // describe one. Without an existing proxy, "proxy/enabled" must be true; once one exists the
    // test is skipped. The proxy is an HTTP proxy with the stored host and port.
    static QNetworkProxy* buildProxy(bool haveProxy);

private:
    ConfigurationCore() = delete;
};

} // namespace Orvane::Library::Controllers
