#pragma once

#include <functional>

namespace Orvane::Skyrelay::Controllers
{

// Ends the relay on request of the simulator ("SIMULATOR_EXIT") or the update prompt ("Yes"), from any
// thread. The way out is the same as Quit's: the sign-in hand-off record is released at once, the main
// event loop is told to end with `code`, and main() lets go of the bus name and returns. Should the main
// thread be held up (a sign-in waiting on the identity service), the process ends a little later anyway,
// with the record already released. Tests replace the ending with a handler of their own.
class ProcessExit final
{
public:
    using Handler = std::function<void(int code)>;

    static constexpr int kGraceMs = 3000;

    static void now(int code);
    // Test seam: null restores the real ending.
    static void setHandler(Handler handler);

private:
    ProcessExit() = delete;
};

} // namespace Orvane::Skyrelay::Controllers
