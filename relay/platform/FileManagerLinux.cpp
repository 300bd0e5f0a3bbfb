/*
 * Shows a path in the desktop's file manager on Linux by asking org.freedesktop.FileManager1 over
 * the session bus. It falls back to opening the folder when there is no bus or when the call fails
 * or times out.
 */
#include "relay/platform/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace Orvane::Skyrelay::Platform
{

namespace
{
// A file manager started on demand by the bus may take a while to answer.
constexpr int kShowItemsTimeoutMs = 10000;

void openContainingFolder(const QString& path)
{
    const QFileInfo info(path);
    // A folder is opened itself; for a file, its parent folder is opened.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

class FreedesktopFileManager final : public FileManager
{
public:
    void reveal(const QString& path) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            openContainingFolder(path);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes a list of file URLs and a startup id, which is left empty here.
        call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()} << QString();
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [path](QDBusPendingCallWatcher* finished) {
                             if (finished->isError())
                                 openContainingFolder(path);
                             finished->deleteLater();
                         });
    }
};
} // namespace

std::unique_ptr<FileManager> FileManager::create()
{
    return std::make_unique<FreedesktopFileManager>();
}

} // namespace Orvane::Skyrelay::Platform
