/*
 * Pairs a catalogue entry with a simulator folder and resolves plug-in destinations against that
 * folder. isAddonInstalled() checks each destination through targetFile(), so both always use the
 * same folder. The scan pointer may be null; then name() is empty and nothing counts as installed.
 */
#include "setup/models/FlightSimulatorMapping.h"

#include "setup/models/FlightSimScan.h"

#include <QDir>
#include <QFileInfo>

namespace Orvane::Utility::Models
{
FlightSimulatorMapping::FlightSimulatorMapping(QObject* parent, FlightSimScan* scan, QString const& path)
    : QObject(parent), m_scan(scan), m_path(path)
{
}

QString FlightSimulatorMapping::name() const
{
    return m_scan ? m_scan->name() : QString();
}

QString FlightSimulatorMapping::targetFile(QString const& destination) const
{
    if (m_path.isEmpty())
        return QString();
    QString folder = m_path;
    // Example: "/sims/X" and "Resources\\a.xpl" give "/sims/X/Resources/a.xpl" before native
    // separators are applied. cleanPath also resolves "." and "..".
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    QString relative = destination;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::toNativeSeparators(QDir::cleanPath(folder + relative));
}

bool FlightSimulatorMapping::isAddonInstalled() const
{
    if (m_path.isEmpty() || !m_scan)
        return false;
    const auto files = m_scan->files();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        // An entry with no files counts as installed as soon as the path is set.
        if (!QFileInfo::exists(targetFile(it.key())))
            return false;
    }
    return true;
}
} // namespace Orvane::Utility::Models
