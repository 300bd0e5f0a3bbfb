#pragma once

#include <QObject>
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
    // How long "SIMULATOR_EXIT" lets the sender finish with the last positions before the relay ends.
    static constexpr int ExitDrainMs = 3000;

    explicit MacxPipeController(QObject* parent = nullptr);

    void messageReceived(std::string message);
    void error(const char* text);
    void clientDisconnected(unsigned long client, const char* text);
};

} // namespace Orvane::Skyrelay::Controllers
