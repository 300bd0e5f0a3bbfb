#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace Orvane::SimDetect
{
/// Reads string values of a few keys from a Wine registry file (`<prefix>/system.reg`, the
/// HKEY_LOCAL_MACHINE hive), which Wine writes as text:
///
///   WINE REGISTRY Version 2
///   [Software\\Lockheed Martin\\Prepar3D v5] 1650000000
///   #time=1d8...
///   "SetupPath"="C:\\Lockheed Martin\\Prepar3D v5\\"
///
/// Only the keys asked for are kept, so a registry of many megabytes costs one pass and little memory.
/// Key and value names compare without regard to case, as in Windows.
class WineRegistry final
{
public:
    /// False when the file cannot be opened or is not a Wine registry file.
    bool read(QString const& path, QStringList const& keys);

    /// The string value `name` of `key`, or an empty text.
    QString value(QString const& key, QString const& name) const;

    /// The Linux folder a Windows path of this prefix names ("C:\\FSX\\" -> "<prefix>/drive_c/FSX"; other
    /// drives through the prefix's dosdevices links), or an empty text when it is not a drive path.
    static QString toLinuxPath(QString const& prefix, QString const& windowsPath);

private:
    QMap<QString, QMap<QString, QString>> m_values; // lower-case key -> lower-case name -> value
};
} // namespace Orvane::SimDetect
