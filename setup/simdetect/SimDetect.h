#pragma once

#include <QMap>
#include <QString>

/// Finds the flight simulators installed for the current user, as they live on this machine.
///
/// Simulator codes (the catalogue's "simcode" values must equal them exactly):
///
/// | code       | simulator                    | how it is found                                           |
/// |------------|------------------------------|-----------------------------------------------------------|
/// | "XPLANE12" | X-Plane 12                   | ~/.x-plane/x-plane_install_12.txt, else Steam app 2014780 |
/// | "XPLANE11" | X-Plane 11                   | ~/.x-plane/x-plane_install_11.txt, else Steam app 269950  |
/// | "MSFS2020" | Microsoft Flight Simulator   | Proton prefix of Steam app 1250410                        |
/// | "MSFS2024" | Microsoft Flight Simulator 2024 | Proton prefix of Steam app 2537590                     |
/// | "FSXSE"    | FSX: Steam Edition           | Proton prefix of Steam app 314160                         |
/// | "FSX"      | FSX (boxed)                  | Wine prefix ($WINEPREFIX, else ~/.wine)                   |
/// | "P3DV4"    | Prepar3D v4                  | Wine prefix                                               |
/// | "P3DV5"    | Prepar3D v5                  | Wine prefix                                               |
/// | "P3DV6"    | Prepar3D v6                  | Wine prefix                                               |
///
/// Nothing here fails loudly: a home without simulators, stale list lines or a Steam file that cannot be
/// read give an empty or partial map. The home is `QDir::homePath()`.
namespace Orvane::SimDetect
{
/// Simulator code -> the folder the catalogue's destinations are relative to: X-Plane's install folder;
/// for a Windows simulator in a Wine prefix its install folder (from the prefix's registry or the
/// installer's default), else (and always under Proton, whose games install outside the prefix) the
/// prefix's "drive_c".
QMap<QString, QString> GetAllSimPaths();

/// Simulator code -> "<prefix>/drive_c/users/<user>/AppData/Roaming" for the simulators of
/// `GetAllSimPaths()` that live in a Wine or Proton prefix ("steamuser" under Proton). The simulators keep
/// their dll.xml / exe.xml below it.
QMap<QString, QString> GetWindowsProfilePaths();
} // namespace Orvane::SimDetect
