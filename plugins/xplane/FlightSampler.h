#pragma once

#include "plugins/xplane/FlightSample.h"
#include "plugins/xplane/XPLMDeclarations.h"

namespace Orvane::Skyrelay::XPlane
{

// Reads the user's aircraft from X-Plane's datarefs. The datarefs are looked up once, when the
// plug-in is enabled; reading them afterwards costs a few calls and no allocation.
class FlightSampler final
{
public:
    // Looks every dataref up. Returns how many of them this X-Plane has.
    int findDataRefs();
    // The names of the datarefs X-Plane does not have, comma-separated ("" when none is missing).
    const char* missingDataRefs() const { return m_missing; }

    FlightSample read() const;

private:
    XPLMDataRef m_latitude = nullptr;
    XPLMDataRef m_longitude = nullptr;
    XPLMDataRef m_elevation = nullptr;
    XPLMDataRef m_heading = nullptr;
    XPLMDataRef m_groundSpeed = nullptr;
    XPLMDataRef m_onGround = nullptr;
    XPLMDataRef m_tailNumber = nullptr;
    XPLMDataRef m_icao = nullptr;
    char m_missing[512] = {};
};

} // namespace Orvane::Skyrelay::XPlane
