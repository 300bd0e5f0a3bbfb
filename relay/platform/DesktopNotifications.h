#pragma once

#include <QString>
#include <memory>

namespace Orvane::Skyrelay::Platform
{

// Shows a short message in the desktop's notification area. On Linux: Notify of
// org.freedesktop.Notifications on the session bus. Where the desktop runs no notification
// service nothing is shown and nothing fails: the relay's window, tray icon and log say the same.
class DesktopNotifications
{
public:
    virtual ~DesktopNotifications() = default;

    // Returns at once; the desktop's answer is not awaited.
    virtual void notify(const QString& summary, const QString& body) = 0;

    static std::unique_ptr<DesktopNotifications> create();

    static DesktopNotifications* current()
    {
        if (replacement())
            return replacement();
        static const std::unique_ptr<DesktopNotifications> platform = create();
        return platform.get();
    }
    // Tests only: `notifications` (not owned) answer from now on; null restores the platform's.
    static void setCurrent(DesktopNotifications* notifications) { replacement() = notifications; }

private:
    static DesktopNotifications*& replacement()
    {
        static DesktopNotifications* notifications = nullptr;
        return notifications;
    }
};

} // namespace Orvane::Skyrelay::Platform
