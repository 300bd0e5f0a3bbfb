// The settings file and the endpoints file: INI text that the user, another program or a damaged
// disk may have left in any shape.
#include "netlib/controllers/ConfigurationCore.h"
#include "tests/fuzz/FuzzEnvironment.h"

#include <QVariant>

using Orvane::Library::Controllers::ConfigurationCore;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static const bool ready = [] {
        Skyrelay::Fuzz::setUp();
        return true;
    }();
    (void)ready;

    // The same bytes as both files: the endpoints reader and the settings reader each take their keys.
    Skyrelay::Fuzz::writeFile(ConfigurationCore::settingsFile(), data, size);
    Skyrelay::Fuzz::writeFile(ConfigurationCore::serverFile(), data, size);
    for (const char* key : {"identity", "api", "traffic", "web", "data", "ws_traffic"})
        (void)ConfigurationCore::serverFromFile(QLatin1String(key));
    for (const char* key : {"user/token", "user/refresh_token", "proxy/port", "flightsim/recording"})
        (void)ConfigurationCore::value(QLatin1String(key)).toString();
    (void)ConfigurationCore::debugLoggingEnabled();
    return 0;
}
