#pragma once

#include "relay/platform/PlatformService.h"

#include <QString>
#include <memory>

namespace Orvane::Skyrelay::Platform
{

// The relay's entry among the programs the desktop starts at sign-in. On Linux it is the XDG
// autostart file "$XDG_CONFIG_HOME/autostart/skyrelayapp.desktop".
class AutostartEntry : public PlatformService<AutostartEntry>
{
public:
    virtual ~AutostartEntry() = default;

    // Adds (true) or removes (false) the entry; false, with `error` set, when that failed.
    virtual bool setEnabled(bool enabled, QString* error) = 0;

    static std::unique_ptr<AutostartEntry> create();
};

} // namespace Orvane::Skyrelay::Platform
