#pragma once

namespace Orvane::Skyrelay::XPlane
{

// One reading of the user's aircraft, in the units the relay's messages use. A member X-Plane does
// not provide in this version is marked absent and left out of the message.
struct FlightSample
{
    bool hasPosition = false;
    double latitude = 0.0;  // degrees, north positive
    double longitude = 0.0; // degrees, east positive

    bool hasAltitude = false;
    double altitudeFt = 0.0; // feet above mean sea level

    bool hasHeading = false;
    double trueHeading = 0.0; // degrees true, [0, 360)

    bool hasGroundSpeed = false;
    double groundSpeedKt = 0.0;

    bool hasOnGround = false;
    bool onGround = false;

    char callsign[41] = {}; // empty when unknown
    char model[41] = {};
};

} // namespace Orvane::Skyrelay::XPlane
