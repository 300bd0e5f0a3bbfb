/*
 * Sends desktop notifications on Linux as asynchronous Notify calls over the session bus, with the
 * relay's name, icon and desktop entry attached. Failures are never shown to the user, and only
 * the first failed reply in the process is logged.
 */
#include "relay/platform/DesktopNotifications.h"

#include "relay/controllers/ConfigurationController.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>
#include <atomic>

namespace Orvane::Skyrelay::Platform
{

namespace
{
constexpr int kNotifyTimeoutMs = 5000;

class FreedesktopNotifications final : public DesktopNotifications
{
public:
    void notify(const QString& summary, const QString& body) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Without a session bus the message is dropped silently.
        if (!bus.isConnected())
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        // The desktop entry names the relay, so the desktop shows its icon and groups its messages.
        const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("skyrelayapp")}};
        // Notify's arguments in order: application name, replaces-id 0 (a new notification), icon,
        // summary, body, no actions, hints, and timeout -1 (the server's default).
        call << QStringLiteral("Orvane Skyrelay") << 0u << QStringLiteral("skyrelayapp") << summary << body
             << QStringList() << hints << -1;
        // The watcher lives on the heap and deletes itself once the reply or the timeout arrives.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kNotifyTimeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher* done) {
            // No notification service on this desktop: said once in the log, then quietly skipped.
            static std::atomic_bool reported{false};
            if (done->isError() && !reported.exchange(true)) {
                Controllers::ConfigurationController::instance()->log(
                    QStringLiteral("DesktopNotifications::notify[no notification service][%0]")
                        .arg(done->error().message()),
                    Controllers::LogType::Information);
            }
            done->deleteLater();
        });
    }
};
} // namespace

std::unique_ptr<DesktopNotifications> DesktopNotifications::create()
{
    return std::make_unique<FreedesktopNotifications>();
}

} // namespace Orvane::Skyrelay::Platform
