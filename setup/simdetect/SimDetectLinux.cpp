/*
 * Detects simulators on Linux through one scan, detect(), which both public functions run afresh
 * and then narrow down. GetAllSimPaths keeps every folder; GetWindowsProfilePaths keeps only the
 * non-empty profiles. detect() gathers the Steam libraries once and shares them between the
 * X-Plane fallback and the Proton lookups. It then examines the single Wine prefix through its
 * registry, installer defaults and profile folders. Results are keyed by simulator code.
 */
#include "setup/simdetect/SimDetect.h"

#include "setup/simdetect/VdfReader.h"
#include "setup/simdetect/WineRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

// Where the simulators a Linux machine can have keep themselves:
//
//   X-Plane       ~/.x-plane/x-plane_install_1N.txt (one folder a line; the first that exists) or Steam
//   Steam         <root>/steamapps/libraryfolders.vdf lists the libraries; a game lives in
//                 <library>/steamapps/common/<installdir>, its Proton prefix in
//                 <library>/steamapps/compatdata/<appid>/pfx
//   Wine          $WINEPREFIX, else ~/.wine; programs in drive_c, profiles in drive_c/users/<user>

namespace Orvane::SimDetect
{
namespace
{
// With main's "orvane.*.debug=false" rule, the debug lines of this category stay hidden unless
// QT_LOGGING_RULES turns them on.
Q_LOGGING_CATEGORY(lcSimDetect, "orvane.simdetect")

constexpr qint64 MaxListSize = 1024 * 1024;
// Proton prefixes are always read under this user name; Wine prefixes use wineRoamingFolder()
// instead.
QString const ProtonUser = QStringLiteral("steamuser");
QString const RoamingFolder = QStringLiteral("AppData/Roaming");

// An X-Plane version is found by its install list first and by its Steam app only when the list
// yields nothing.
struct XPlane
{
    QString code;
    QString listFile;
    // Used to locate "steamapps/appmanifest_<appId>.acf" in each library.
    QString appId;
    QString steamFolder; // the Steam install folder when the app manifest does not say
};

// A Windows simulator found only through a Proton prefix at "steamapps/compatdata/<appId>/pfx".
struct ProtonSimulator
{
    QString code;
    QString appId;
};

struct WineSimulator
{
    QString code;
    // Tried in list order; the first whose SetupPath names an existing folder wins.
    QStringList registryKeys;   // below HKEY_LOCAL_MACHINE, each with a "SetupPath" value
    QStringList installFolders; // the installer's default, below drive_c
    QString profileFolder;      // below the user's AppData/Roaming
};

QList<XPlane> const XPlanes{
    {QStringLiteral("XPLANE12"), QStringLiteral("x-plane_install_12.txt"), QStringLiteral("2014780"),
     QStringLiteral("X-Plane 12")},
    {QStringLiteral("XPLANE11"), QStringLiteral("x-plane_install_11.txt"), QStringLiteral("269950"),
     QStringLiteral("X-Plane 11")},
};

QList<ProtonSimulator> const ProtonSimulators{
    {QStringLiteral("MSFS2020"), QStringLiteral("1250410")},
    {QStringLiteral("MSFS2024"), QStringLiteral("2537590")},
    {QStringLiteral("FSXSE"), QStringLiteral("314160")},
};

// Example: "5" gives code "P3DV5", the registry key below Software plus its Wow6432Node twin, the
// folder under Program Files and then Program Files (x86), and profile folder "Lockheed
// Martin/Prepar3D v5".
WineSimulator prepar3d(QString const& version)
{
    QString const folder = QStringLiteral("Lockheed Martin/Prepar3D v") + version;
    QString const key = QStringLiteral("Lockheed Martin\\Prepar3D v") + version;
    return {QStringLiteral("P3DV") + version,
            {QStringLiteral("Software\\") + key, QStringLiteral("Software\\Wow6432Node\\") + key},
            {QStringLiteral("Program Files/") + folder, QStringLiteral("Program Files (x86)/") + folder},
            folder};
}

// FSX tries Program Files (x86) before Program Files; the Prepar3D entries try them the other way
// round.
QList<WineSimulator> const WineSimulators{
    {QStringLiteral("FSX"),
     {QStringLiteral("Software\\Microsoft\\Microsoft Games\\Flight Simulator\\10.0"),
      QStringLiteral("Software\\Wow6432Node\\Microsoft\\Microsoft Games\\Flight Simulator\\10.0")},
     {QStringLiteral("Program Files (x86)/Microsoft Games/Microsoft Flight Simulator X"),
      QStringLiteral("Program Files/Microsoft Games/Microsoft Flight Simulator X")},
     QStringLiteral("Microsoft/FSX")},
    prepar3d(QStringLiteral("4")),
    prepar3d(QStringLiteral("5")),
    prepar3d(QStringLiteral("6")),
};

struct Finding
{
    QString folder;
    // For Wine and Proton simulators this is a Roaming folder and may be empty.
    QString profile; // empty for a native simulator
};

// Empty paths are rejected before any filesystem check.
bool isFolder(QString const& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString join(QString const& folder, QString const& name)
{
    // cleanPath drops doubled separators and resolves "..". For example, join("/a/", "b/../c")
    // gives "/a/c". This is why names taken from Steam files pass isPlainName() first.
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

/// A single folder name from a Steam file: no separators, nothing that climbs out of its library.
bool isPlainName(QString const& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

/// The first folder of an X-Plane install list that still exists.
QString firstListedFolder(QString const& listPath)
{
    QFile file(listPath);
    if (!file.exists())
        return QString();
    // An oversized list (over 1 MiB) is refused like an unreadable one and logs a warning; a list
    // that is merely absent returned silently above.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxListSize) {
        qCWarning(lcSimDetect) << "cannot read the install list" << listPath << file.errorString();
        return QString();
    }
    QList<QByteArray> const lines = file.readAll().split('\n');
    for (QByteArray const& line : lines) {
        QString const folder = QString::fromUtf8(line).trimmed();
        if (folder.isEmpty())
            continue;
        // Relative lines are treated as stale even if they would resolve from the working folder.
        if (QDir::isAbsolutePath(folder) && isFolder(folder))
            return QDir::cleanPath(folder);
        qCDebug(lcSimDetect) << "stale line in" << listPath << folder;
    }
    return QString();
}

void appendUnique(QStringList* folders, QStringList* seen, QString const& folder)
{
    // canonicalFilePath resolves symbolic links, so a root that links to another counts only once.
    // The result is empty for a path that does not exist, which is then skipped. The cleaned path,
    // not the canonical one, is what gets stored.
    QString const canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || seen->contains(canonical))
        return;
    seen->append(canonical);
    folders->append(QDir::cleanPath(folder));
}

/// Every Steam library of every Steam installation, each once, in the order Steam lists them.
QStringList steamLibraries()
{
    QString const home = QDir::homePath();
    // The plain, XDG data and Flatpak locations of Steam, in that order.
    QStringList const roots{join(home, QStringLiteral(".steam/steam")),
                            join(home, QStringLiteral(".local/share/Steam")),
                            join(home, QStringLiteral(".var/app/com.valvesoftware.Steam/.local/share/Steam"))};
    QStringList libraries;
    QStringList seen;
    for (QString const& root : roots) {
        if (!isFolder(join(root, QStringLiteral("steamapps"))))
            continue;
        // The root itself is a library even when libraryfolders.vdf is missing or unreadable.
        appendUnique(&libraries, &seen, root);

        QString const vdfPath = join(root, QStringLiteral("steamapps/libraryfolders.vdf"));
        if (!QFileInfo::exists(vdfPath))
            continue;
        VdfNode document;
        QString error;
        if (!VdfReader::parseFile(vdfPath, &document, &error)) {
            qCWarning(lcSimDetect).noquote() << "cannot read" << vdfPath + ":" << error;
            continue;
        }
        VdfNode const* const list = document.find(QStringLiteral("libraryfolders"));
        if (!list || !list->isBlock)
            continue;
        for (VdfNode const& item : list->items) {
            bool numbered = false;
            item.key.toInt(&numbered);
            if (!numbered)
                continue; // "TimeNextStatsReport", "contentstatsid", ...
            // Today a block with "path"; before 2021 the path itself.
            QString const path = item.isBlock ? item.text(QStringLiteral("path")) : item.value;
            // Relative paths and folders without "steamapps" are skipped.
            if (QDir::isAbsolutePath(path) && isFolder(join(path, QStringLiteral("steamapps"))))
                appendUnique(&libraries, &seen, path);
        }
    }
    return libraries;
}

/// The install folder of a Steam game: the "installdir" of its app manifest, else `fallbackName`.
QString steamGameFolder(QStringList const& libraries, QString const& appId, QString const& fallbackName)
{
    // Libraries are tried in order. A manifest that fails to parse, lacks AppState, has an unplain
    // installdir or points at a missing folder does not end the search.
    for (QString const& library : libraries) {
        QString const manifest = join(library, QStringLiteral("steamapps/appmanifest_%0.acf").arg(appId));
        if (!QFileInfo::exists(manifest))
            continue;
        VdfNode document;
        QString error;
        if (!VdfReader::parseFile(manifest, &document, &error)) {
            qCWarning(lcSimDetect).noquote() << "cannot read" << manifest + ":" << error;
            continue;
        }
        VdfNode const* const state = document.find(QStringLiteral("AppState"));
        QString const installDir = state ? state->text(QStringLiteral("installdir")) : QString();
        QString const folder = join(library, QStringLiteral("steamapps/common/") + installDir);
        if (isPlainName(installDir) && isFolder(folder))
            return folder;
    }
    // A second pass, so a manifest match in any library wins over a name match in an earlier
    // library.
    for (QString const& library : libraries) {
        QString const folder = join(library, QStringLiteral("steamapps/common/") + fallbackName);
        if (isFolder(folder))
            return folder;
    }
    return QString();
}

/// The Proton prefix ("pfx", holding drive_c) of a Steam game, or an empty text.
QString protonPrefix(QStringList const& libraries, QString const& appId)
{
    for (QString const& library : libraries) {
        QString const prefix = join(library, QStringLiteral("steamapps/compatdata/%0/pfx").arg(appId));
        // The first library whose prefix holds drive_c wins.
        if (isFolder(join(prefix, QStringLiteral("drive_c"))))
            return prefix;
    }
    return QString();
}

QString winePrefix()
{
    QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty())
        prefix = join(QDir::homePath(), QStringLiteral(".wine"));
    // A relative WINEPREFIX yields no prefix at all; it does not fall back to ~/.wine.
    if (!QDir::isAbsolutePath(prefix) || !isFolder(join(prefix, QStringLiteral("drive_c"))))
        return QString();
    return QDir::cleanPath(prefix);
}

/// The AppData/Roaming folder of the Wine user: the login name's, else the only other user's.
QString wineRoamingFolder(QString const& prefix)
{
    QString const users = join(prefix, QStringLiteral("drive_c/users"));
    QString const login = qEnvironmentVariable("USER");
    QStringList candidates;
    // The login name goes first when it is plain. The remaining user folders follow in
    // case-insensitive name order, with "Public" left out.
    if (isPlainName(login))
        candidates << login;
    QStringList const others =
        QDir(users).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (QString const& name : others) {
        if (name.compare(QLatin1String("Public"), Qt::CaseInsensitive) != 0 && !candidates.contains(name))
            candidates << name;
    }
    for (QString const& name : candidates) {
        QString const roaming = join(users, name + QLatin1Char('/') + RoamingFolder);
        if (isFolder(roaming))
            return roaming;
    }
    // When no candidate has the folder, the first candidate's path is still returned. The result
    // is empty only when there are no candidates at all.
    return candidates.isEmpty() ? QString() : join(users, candidates.first() + QLatin1Char('/') + RoamingFolder);
}

QMap<QString, Finding> detect()
{
    QMap<QString, Finding> found;
    QString const home = QDir::homePath();
    QStringList const libraries = steamLibraries();

    for (XPlane const& xplane : XPlanes) {
        QString folder = firstListedFolder(join(home, QStringLiteral(".x-plane/") + xplane.listFile));
        // The install list wins; Steam is consulted only when no listed folder exists.
        if (folder.isEmpty())
            folder = steamGameFolder(libraries, xplane.appId, xplane.steamFolder);
        if (!folder.isEmpty())
            found.insert(xplane.code, {folder, QString()});
    }

    for (ProtonSimulator const& simulator : ProtonSimulators) {
        QString const prefix = protonPrefix(libraries, simulator.appId);
        if (prefix.isEmpty())
            continue;
        // The folder is the prefix's drive_c, not the game's install folder; the profile is under
        // ProtonUser.
        found.insert(simulator.code,
                     {join(prefix, QStringLiteral("drive_c")),
                      join(prefix, QStringLiteral("drive_c/users/") + ProtonUser + QLatin1Char('/') + RoamingFolder)});
    }

    QString const prefix = winePrefix();
    if (!prefix.isEmpty()) {
        QString const driveC = join(prefix, QStringLiteral("drive_c"));
        QString const roaming = wineRoamingFolder(prefix);
        QStringList keys;
        for (WineSimulator const& simulator : WineSimulators)
            keys << simulator.registryKeys;
        WineRegistry registry;
        QString const registryPath = join(prefix, QStringLiteral("system.reg"));
        // The registry is read only when system.reg exists. A failed read is logged, and detection
        // goes on with the installer defaults and profile folders.
        if (QFileInfo::exists(registryPath) && !registry.read(registryPath, keys))
            qCWarning(lcSimDetect) << "cannot read the Wine registry" << registryPath;
        for (WineSimulator const& simulator : WineSimulators) {
            QString folder;
            // Where the installer was told to put it; a folder since removed does not count.
            for (QString const& key : simulator.registryKeys) {
                QString const setupPath =
                    WineRegistry::toLinuxPath(prefix, registry.value(key, QStringLiteral("SetupPath")));
                if (isFolder(setupPath)) {
                    folder = setupPath;
                    break;
                }
            }
            // Installer defaults are tried in listed order, and only when no registry key gave a
            // folder.
            for (int i = 0; folder.isEmpty() && i < simulator.installFolders.size(); ++i) {
                if (isFolder(join(driveC, simulator.installFolders.at(i))))
                    folder = join(driveC, simulator.installFolders.at(i));
            }
            // Installed elsewhere and unknown to the registry: the profile folder it made still tells.
            if (folder.isEmpty() && !roaming.isEmpty() && isFolder(join(roaming, simulator.profileFolder)))
                folder = driveC;
            if (!folder.isEmpty())
                found.insert(simulator.code, {folder, roaming});
        }
    }

    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
        qCDebug(lcSimDetect) << "found" << it.key() << it.value().folder;
    return found;
}
} // namespace

QMap<QString, QString> GetAllSimPaths()
{
    QMap<QString, QString> result;
    // Every call runs a full detection, so calling both public functions scans twice.
    QMap<QString, Finding> const found = detect();
    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
        result.insert(it.key(), it.value().folder);
    return result;
}

QMap<QString, QString> GetWindowsProfilePaths()
{
    QMap<QString, QString> result;
    QMap<QString, Finding> const found = detect();
    for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
        // Native X-Plane findings have an empty profile and are left out.
        if (!it.value().profile.isEmpty())
            result.insert(it.key(), it.value().profile);
    }
    return result;
}
} // namespace Orvane::SimDetect
