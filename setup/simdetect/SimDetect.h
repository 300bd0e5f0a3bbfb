#pragma once

#include <QMap>
#include <QString>

namespace Orvane::SimDetect
{
/// Simulator code -> the folder the simulator catalogue's destinations are relative to.
QMap<QString, QString> GetAllSimPaths();
/// Simulator code -> the Windows profile folder (AppData/Roaming) of a simulator living in a Wine/Proton prefix.
QMap<QString, QString> GetWindowsProfilePaths();
} // namespace Orvane::SimDetect
