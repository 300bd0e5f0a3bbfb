#pragma once

#include <functional>

namespace Orvane::Skyrelay::Controllers
{

// Ends the relay at once, without running the event loop down: the simulator's "SIMULATOR_EXIT" and
// the update prompt's "Yes" do. Tests replace the ending with a handler of their own.
class ProcessExit final
{
public:
    using Handler = std::function<void(int code)>;

    // Flushes standard output and error and ends the process with `code`, or calls the handler.
    static void now(int code);
    // Test seam: null restores the real ending.
    static void setHandler(Handler handler);

private:
    ProcessExit() = delete;
};

} // namespace Orvane::Skyrelay::Controllers
