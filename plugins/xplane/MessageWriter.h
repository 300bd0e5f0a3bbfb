#pragma once

#include "plugins/xplane/FlightSample.h"

#include <cstddef>
#include <ctime>

namespace Orvane::Skyrelay::XPlane
{

// Writes the relay's messages as JSON text into a caller's buffer: no allocation, no locale (a
// decimal point is always '.'), so it is safe to call from X-Plane's flight loop.
//
//   {"aircraft":{"callsign":"D-EABC","model":"C172",
//                "position":{"latitude":47.4647000,"longitude":8.5492000,"altitude_ft":1500.0},
//                "status":{"true_heading":90.00,"ground_speed_kt":100.0,"on_ground":false}},
//    "timestamp":"2026-12-13T10:00:00.000Z","source":"xplane"}
class MessageWriter final
{
public:
    static constexpr std::size_t kCapacity = 1024;

    // The flight-data message for `sample` taken at `utc`. Returns the text's length, 0 when the sample
    // has no position (the relay has nothing to post then).
    static std::size_t flightData(const FlightSample& sample, const timespec& utc, char (&out)[kCapacity]);
    // {"command":"SIMULATOR_EXIT"}
    static std::size_t simulatorExit(char (&out)[kCapacity]);
};

} // namespace Orvane::Skyrelay::XPlane
