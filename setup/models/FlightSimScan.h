#pragma once

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

namespace Orvane::Library::Models
{
class XmlInsertionModel;
}

namespace Orvane::Utility::Models
{
class FlightSimConflict;
class FlightSimRemoval;

/// One entry of the simulator catalogue ("flightsims.json"):
///
///   { "name": "X-Plane 12", "simcode": "XPLANE12", "location": 4, "type": 1,
///     "files": [ { "source": "OrvaneSkyrelay/lin_x64/OrvaneSkyrelay.xpl",
///                  "destination": "Resources/plugins/OrvaneSkyrelay/lin_x64/OrvaneSkyrelay.xpl" } ],
///     "plugin_folders": [ "Resources/plugins/OrvaneSkyrelay" ],
///     "config": { "file": "...", "relative_to": "windows_profile", "add": {...}, "remove": {...} },
///     "conflict": { "name": "X-Plane" } }
///
/// Values of the wrong JSON type count as absent: "location" and "type" as 0, "root" as -1.
class FlightSimScan final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FlightSimScan)

public:
    FlightSimScan(QObject* parent, QJsonObject const& json);

    QString name() const { return m_name; }
    QString simcode() const { return m_simcode; }
    QString path() const { return m_path; }
    QString key() const { return m_key; }
    int location() const { return m_location; }
    int type() const { return m_type; }
    QString target() const { return m_target; }
    int root() const { return m_root; }
    /// Destination -> source, both with "/" separators; iteration runs in ascending destination order.
    QMap<QString, QString> files() const { return m_files; }
    /// Folders below the simulator folder that belong to the plug-in alone ("/" separators).
    QStringList pluginFolders() const { return m_pluginFolders; }

    /// Null when the entry has no "config" object.
    Library::Models::XmlInsertionModel* config() const { return m_config; }
    /// The add-on file, as written in the catalogue (or the conflict group's solution).
    QString configFile() const { return m_configFile; }
    void setConfigFile(QString const& file) { m_configFile = file; }
    /// True when "config"."file" is relative to the simulator's Windows profile folder, not to the
    /// user's data root.
    bool configInWindowsProfile() const { return m_configInWindowsProfile; }

    FlightSimRemoval* removal() const { return m_removal; }
    FlightSimConflict* conflict() const { return m_conflict; }
    QJsonObject json() const { return m_json; }

private:
    QJsonObject m_json;
    QString m_name;
    QString m_simcode;
    QString m_path;
    QString m_key;
    int m_location = 0;
    int m_type = 0;
    QString m_target;
    int m_root = -1;
    QMap<QString, QString> m_files;
    QStringList m_pluginFolders;
    Library::Models::XmlInsertionModel* m_config = nullptr;
    QString m_configFile;
    bool m_configInWindowsProfile = false;
    FlightSimRemoval* m_removal = nullptr;
    FlightSimConflict* m_conflict = nullptr;
};
} // namespace Orvane::Utility::Models
