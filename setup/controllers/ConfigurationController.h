#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace Orvane::Utility::Controllers
{
/// The setup program's view of the settings file shared by every program of the system
/// (base + "Orvane/Charts/.settings", INI, opened afresh for every access). The program only keeps the
/// folders a user chose for a simulator there ("flightsim/<name with blanks as _>").
class ConfigurationController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ConfigurationController)

public:
    static ConfigurationController* instance();

    static QVariant getSettings(QString const& key);
    static QVariant getSettings(QString const& key, QVariant const& defaultValue);
    static void saveSettings(QString const& key, QVariant const& value);
    static void removeSettings(QString const& key);

    /// The user's writable application-data location without the program's own folder, ending in "/":
    /// the root every program of the system keeps its shared files under.
    static QString dataBase();
    /// base + "/Orvane/Charts/" with doubled separators collapsed.
    static QString appDataPath();
    /// base + "/Orvane/Skyrelay/" with doubled separators collapsed: the mapping and relay location files.
    static QString skyrelayAppdataPath();
    static QString settingsFile();

    static bool startWithWindows() { return false; }
    static void setStartWithWindows(bool) {}

private:
    ConfigurationController() = default;
};
} // namespace Orvane::Utility::Controllers
