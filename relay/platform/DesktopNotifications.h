#pragma once

#include "relay/platform/PlatformService.h"

#include <QString>
#include <memory>

namespace Orvane::Skyrelay::Platform
{

// Shows a short message in the desktop's notification area. On Linux: Notify of
// org.freedesktop.Notifications on the session bus. Where the desktop runs no notification
// service nothing is shown and nothing fails: the relay's window, tray icon and log say the same.
class DesktopNotifications : public PlatformService<DesktopNotifications>
{
public:
    virtual ~DesktopNotifications() = default;

    // Returns at once; the desktop's answer is not awaited.
    virtual void notify(const QString& summary, const QString& body) = 0;

    static std::unique_ptr<DesktopNotifications> create();
};

} // namespace Orvane::Skyrelay::Platform
