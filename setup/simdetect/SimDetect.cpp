/*
 * Finds X-Plane 12 and then 11 from the per-version install list in the home's ".x-plane" folder,
 * and reports no Windows profile folders. For each version, the first line naming an existing
 * folder is stored under "XPLANE12" or "XPLANE11". A list that cannot be opened skips that
 * version.
 */
#include "setup/simdetect/SimDetect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Orvane::SimDetect
{
// Placeholder detection: X-Plane from its install lists only.
QMap<QString, QString> GetAllSimPaths()
{
    QMap<QString, QString> paths;
    for (const QString& version : {QStringLiteral("12"), QStringLiteral("11")}) {
        QFile list(QDir::homePath() + QStringLiteral("/.x-plane/x-plane_install_%1.txt").arg(version));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : list.readAll().split('\n')) {
            const QString folder = QString::fromUtf8(line).trimmed();
            // trimmed() also drops the "\r" that Windows line ends leave behind.
            if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
                paths.insert(QStringLiteral("XPLANE") + version, folder);
                break;
            }
        }
    }
    return paths;
}

QMap<QString, QString> GetWindowsProfilePaths()
{
    return {};
}
} // namespace Orvane::SimDetect
