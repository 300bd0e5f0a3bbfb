#pragma once

namespace Orvane::Utility::ViewControllers
{
/// What a scan leads to.
enum class InstallationMode : int
{
    None = 0,          ///< interactive scan, or silent automatic installation
    Install = 1,       ///< "--INSTALL"
    Uninstall = 2,     ///< "--UNINSTALL"
    Repair = 3,        ///< "--REPAIR"
    ScanAndInstall = 4 ///< the window's "Scan && Install" button
};
} // namespace Orvane::Utility::ViewControllers
