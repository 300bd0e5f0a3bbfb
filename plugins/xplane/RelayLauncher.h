#pragma once

#include <string>
#include <sys/types.h>

namespace Orvane::Skyrelay::XPlane
{

// Starts the relay the setup program recorded: the relay location file (base + "/Orvane/Skyrelay/.path",
// base being $XDG_DATA_HOME or ~/.local/share) names the `skyrelayapp` to start. The relay is started
// without a shell, in a session of its own, with its standard streams on /dev/null, and reaped when it
// ends so no zombie stays behind in the simulator's process.
class RelayLauncher final
{
public:
    static std::string locationFile();

    // Starts the relay with "--silent". False with `error` set when the location file is missing or
    // does not name an executable file, or the start failed; `program` receives what was started.
    bool launch(std::string* program, std::string* error);

    // Collects a relay that has ended; cheap, never waits.
    void reap();

private:
    pid_t m_child = -1;
};

} // namespace Orvane::Skyrelay::XPlane
