#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace Orvane::Skyrelay::Platform
{

// The channel through which the simulator plug-in posts its messages: each notification carries a
// user-info dictionary whose first value is one JSON text. On Linux it is the session-bus signal
// com.orvane.skyrelay.notification on the path /com/orvane/skyrelay.
class PluginChannel
{
public:
    using Handler = std::function<void(const std::string& message)>;

    virtual ~PluginChannel() = default;

    // Registers for the plug-in's notifications; `handler` then runs on the calling thread (which
    // must run an event loop) for every message. False, with `error` set, when the channel is
    // unavailable (no session bus, for instance).
    virtual bool listen(Handler handler, QString* error) = 0;

    static std::unique_ptr<PluginChannel> create();
};

} // namespace Orvane::Skyrelay::Platform
