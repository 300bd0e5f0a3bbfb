#pragma once

#include <cstddef>
#include <string>

struct DBusConnection;

namespace Orvane::Skyrelay::XPlane
{

// A private connection to the user's session bus through libdbus. Every call is bounded in time
// (the longest, connecting, by 2 s), and none of them is made on X-Plane's thread: the relay link's
// worker owns this object. A bus that goes away never ends the process.
class SessionBus final
{
public:
    SessionBus() = default;
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // The session bus address: $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that socket
    // exists; "" when there is none (no bus is ever auto-launched from inside the simulator).
    static std::string address();

    // Connects and registers on the bus. False with `error` set when it cannot.
    bool connect(std::string* error);
    bool isConnected() const;
    void disconnect();

    // Whether some process owns `name` (the relay owns "com.orvane.skyrelay"). False also when the
    // bus does not answer within a second.
    bool nameHasOwner(const char* name);

    // Emits the relay's notification: path /com/orvane/skyrelay, interface com.orvane.skyrelay,
    // member notification, one a{ss} argument {"data": json}. Written out within a second, or false.
    bool sendNotification(const char* json, std::size_t length);

private:
    void dropIncoming();

    DBusConnection* m_connection = nullptr;
};

} // namespace Orvane::Skyrelay::XPlane
