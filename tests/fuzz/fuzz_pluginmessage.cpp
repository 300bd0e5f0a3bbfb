// The relay's handler of plug-in messages: any bytes a local process can put on the session bus.
#include "relay/controllers/MacxPipeController.h"
#include "relay/controllers/ProcessExit.h"
#include "tests/fuzz/FuzzEnvironment.h"

#include <string>

using Orvane::Skyrelay::Controllers::MacxPipeController;
using Orvane::Skyrelay::Controllers::ProcessExit;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static MacxPipeController* controller = [] {
        Skyrelay::Fuzz::setUp();
        // "SIMULATOR_EXIT" would end the fuzzer.
        ProcessExit::setHandler([](int) {});
        return new MacxPipeController(nullptr);
    }();
    controller->messageReceived(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
