#pragma once

#include <QObject>
#include <functional>
#include <string>

namespace Orvane::Skyrelay::Controllers
{

// Interprets one message of the simulator plug-in: flight data goes to the broadcaster,
// "SIMULATOR_EXIT" ends the relay at once, anything that is not a JSON object is logged. Every
// message but the exit is recorded for the status window. A controller is made per message.
class MacxPipeController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(MacxPipeController)

public:
    // How "SIMULATOR_EXIT" ends the relay: called with the exit code 0 on the thread that delivered
    // the message. The default ends the process at once, without running the event loop down.
    using ExitHandler = std::function<void(int code)>;

    explicit MacxPipeController(QObject* parent = nullptr);

    // Tests only: `handler` is called instead of ending the process; an empty one restores the default.
    static void setExitHandler(ExitHandler handler);

    void messageReceived(std::string message);
    void error(const char* text);
    void clientDisconnected(unsigned long client, const char* text);
};

} // namespace Orvane::Skyrelay::Controllers
