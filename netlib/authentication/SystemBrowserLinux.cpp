#include "netlib/authentication/SystemBrowser.h"

#include <QProcess>
#include <QStandardPaths>

namespace Orvane::Library::Authentication
{

bool SystemBrowser::open(const QString& url, QString* error)
{
    // xdg-open picks the desktop's browser, or $BROWSER outside a desktop session.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        *error = QStringLiteral("xdg-open was not found on the PATH");
        return false;
    }
    if (!QProcess::startDetached(opener, {url})) {
        *error = QStringLiteral("%0 could not be started").arg(opener);
        return false;
    }
    return true;
}

} // namespace Orvane::Library::Authentication
