/*
 * Gives the platform's name for version queries on Linux and the one-line system description for
 * the log.
 */
#include "relay/platform/OperatingSystem.h"

#include <QSysInfo>

namespace Orvane::Skyrelay::Platform
{

QString OperatingSystem::versionQueryName()
{
    return QStringLiteral("Linux");
}

QString OperatingSystem::description()
{
    // Distribution name, a semicolon, then kernel type, kernel version and architecture.
    return QStringLiteral("%0; %1 %2 %3")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
             QSysInfo::currentCpuArchitecture());
}

} // namespace Orvane::Skyrelay::Platform
