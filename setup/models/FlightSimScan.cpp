/*
 * Builds one catalogue entry from its JSON object and keeps the raw object next to the parsed
 * fields. Paths from "files" and "plugin_folders" are given "/" separators. The nested "config",
 * "remove" and "conflict" objects become child QObjects owned by this entry. Each of those
 * pointers stays null when its object is missing or empty.
 */
#include "setup/models/FlightSimScan.h"

#include "setup/models/FlightSimConflict.h"
#include "setup/models/FlightSimRemoval.h"
#include "sharedlib/models/XmlInsertionModel.h"

#include <QJsonArray>

namespace Orvane::Utility::Models
{
namespace
{
// The text is taken by value, so the caller's string keeps its backslashes. For example, "a\\b"
// comes back as "a/b".
QString slashes(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}
} // namespace

FlightSimScan::FlightSimScan(QObject* parent, QJsonObject const& json)
    : QObject(parent), m_json(json), m_name(json.value(QStringLiteral("name")).toString()),
      m_simcode(json.value(QStringLiteral("simcode")).toString()),
      m_path(json.value(QStringLiteral("path")).toString()), m_key(json.value(QStringLiteral("key")).toString()),
      m_location(json.value(QStringLiteral("location")).toInt(0)), m_type(json.value(QStringLiteral("type")).toInt(0)),
      m_target(json.value(QStringLiteral("target")).toString())
{
    // "root" is a decimal number written as a string; a JSON number counts as absent, a string that is
    // not a number as 0.
    const QJsonValue root = json.value(QStringLiteral("root"));
    // Examples: "3" gives 3 and "x" gives 0. An empty string leaves the -1 default in place, just
    // as a missing value does.
    if (root.isString() && !root.toString().isEmpty())
        m_root = root.toString().toInt();

    const QJsonArray files = json.value(QStringLiteral("files")).toArray();
    for (const QJsonValue& value : files) {
        const QJsonObject file = value.toObject();
        // Keyed by destination, so when two files share a destination only the source inserted
        // last survives.
        m_files.insert(slashes(file.value(QStringLiteral("destination")).toString()),
                       slashes(file.value(QStringLiteral("source")).toString()));
    }
    const QJsonArray folders = json.value(QStringLiteral("plugin_folders")).toArray();
    for (const QJsonValue& value : folders) {
        QString folder = slashes(value.toString());
        // Example: "Resources/plugins/X//" becomes "Resources/plugins/X". A value made only of
        // separators, or one that is not a string, ends up empty and is skipped.
        while (folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        if (!folder.isEmpty())
            m_pluginFolders.append(folder);
    }

    const QJsonObject config = json.value(QStringLiteral("config")).toObject();
    if (!config.isEmpty()) {
        m_config = new Library::Models::XmlInsertionModel(this, config);
        m_configFile = config.value(QStringLiteral("file")).toString();
        // Exact, case-sensitive comparison; a missing or different "relative_to" leaves this
        // false.
        m_configInWindowsProfile =
            config.value(QStringLiteral("relative_to")).toString() == QLatin1String("windows_profile");
        const QJsonObject remove = config.value(QStringLiteral("remove")).toObject();
        // "remove" is only looked for inside a non-empty "config"; a top-level "remove" is
        // ignored.
        if (!remove.isEmpty())
            m_removal = new FlightSimRemoval(this, remove);
    }
    const QJsonObject conflict = json.value(QStringLiteral("conflict")).toObject();
    if (!conflict.isEmpty())
        m_conflict = new FlightSimConflict(this, conflict);
}
} // namespace Orvane::Utility::Models
