/*
 * Looks up eight simulator datarefs once and turns their raw values into a FlightSample.
 * findDataRefs stores each handle in its member and records the names it could not find in
 * m_missing; read, which relies on that lookup having run, converts units, range-checks values and
 * sets a has-flag for each quantity it managed to read. Null handles are skipped, so a sample
 * carries only what this simulator offers, and text passes through readText, which keeps only
 * printable ASCII.
 */
#include "plugins/xplane/FlightSampler.h"

#include <cmath>
#include <cstring>

namespace Orvane::Skyrelay::XPlane
{

namespace
{
// Metres to feet: an elevation of 1000 m reads as about 3280.8 ft.
constexpr double kFeetPerMetre = 1.0 / 0.3048;
// Metres per second to knots (1852 m per nautical mile): 51.44 m/s gives about 100 kt.
constexpr double kKnotsPerMetrePerSecond = 3600.0 / 1852.0;

// A byte-array dataref as printable ASCII text: stops at the first zero, drops control characters
// and anything outside ASCII (aircraft files carry all sorts), trims blanks at both ends.
void readText(XPLMDataRef ref, char (&out)[41])
{
    // Cleared first, so a missing dataref yields "".
    out[0] = '\0';
    if (!ref)
        return;
    // At most 40 bytes are read, and out has one more, so the terminator fits even when all 40 are
    // kept.
    char raw[40] = {};
    const int copied = XPLMGetDatab(ref, raw, 0, static_cast<int>(sizeof raw));
    int length = 0;
    // The second bound keeps the loop inside raw whatever count XPLMGetDatab reports.
    for (int i = 0; i < copied && i < static_cast<int>(sizeof raw); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == 0)
            break;
        if (c < 0x20 || c > 0x7e)
            continue;
        // Leading blanks are dropped as they arrive; trailing ones are cut after the loop.
        if (c == ' ' && length == 0)
            continue;
        out[length++] = static_cast<char>(c);
    }
    while (length > 0 && out[length - 1] == ' ')
        --length;
    out[length] = '\0';
}

// A name that would push the list past 512 bytes, counting ", " and the terminator, is left out
// whole rather than truncated.
void noteMissing(char (&list)[512], XPLMDataRef ref, const char* name)
{
    if (ref)
        return;
    const size_t used = std::strlen(list);
    const size_t needed = std::strlen(name) + (used ? 2 : 0);
    if (used + needed + 1 > sizeof list)
        return;
    if (used)
        std::strcat(list, ", ");
    std::strcat(list, name);
}
} // namespace

int FlightSampler::findDataRefs()
{
    struct Entry
    {
        XPLMDataRef* ref;
        const char* name;
    };
    const Entry entries[] = {
        {&m_latitude, "sim/flightmodel/position/latitude"},
        {&m_longitude, "sim/flightmodel/position/longitude"},
        {&m_elevation, "sim/flightmodel/position/elevation"},
        {&m_heading, "sim/flightmodel/position/true_psi"},
        {&m_groundSpeed, "sim/flightmodel/position/groundspeed"},
        {&m_onGround, "sim/flightmodel/failures/onground_any"},
        {&m_tailNumber, "sim/aircraft/view/acf_tailnum"},
        {&m_icao, "sim/aircraft/view/acf_ICAO"},
    };
    // Reset, so a second lookup lists only what is missing now.
    m_missing[0] = '\0';
    int found = 0;
    for (const Entry& entry : entries) {
        *entry.ref = XPLMFindDataRef(entry.name);
        if (*entry.ref)
            ++found;
        noteMissing(m_missing, *entry.ref, entry.name);
    }
    return found;
}

FlightSample FlightSampler::read() const
{
    FlightSample sample;
    // Both handles are needed, and hasPosition also demands finite values within ±90 and ±180, so
    // a latitude of 95 gives no position.
    if (m_latitude && m_longitude) {
        sample.latitude = XPLMGetDatad(m_latitude);
        sample.longitude = XPLMGetDatad(m_longitude);
        sample.hasPosition = std::isfinite(sample.latitude) && std::isfinite(sample.longitude) &&
                             std::fabs(sample.latitude) <= 90.0 && std::fabs(sample.longitude) <= 180.0;
    }
    if (m_elevation) {
        sample.altitudeFt = XPLMGetDatad(m_elevation) * kFeetPerMetre;
        sample.hasAltitude = std::isfinite(sample.altitudeFt);
    }
    if (m_heading) {
        // Folded into [0, 360): fmod leaves -90 as -90, which then becomes 270.
        double heading = std::fmod(static_cast<double>(XPLMGetDataf(m_heading)), 360.0);
        if (heading < 0.0)
            heading += 360.0;
        // A tiny negative such as -1e-14 plus 360 rounds to exactly 360.0, which becomes 0.
        if (heading >= 360.0)
            heading = 0.0;
        sample.trueHeading = heading;
        // A NaN survives fmod and both comparisons, so it leaves hasHeading false.
        sample.hasHeading = std::isfinite(heading);
    }
    if (m_groundSpeed) {
        sample.groundSpeedKt = static_cast<double>(XPLMGetDataf(m_groundSpeed)) * kKnotsPerMetrePerSecond;
        sample.hasGroundSpeed = std::isfinite(sample.groundSpeedKt);
    }
    if (m_onGround) {
        sample.onGround = XPLMGetDatai(m_onGround) != 0;
        // An integer flag has no invalid value, so a found handle always counts as read.
        sample.hasOnGround = true;
    }
    readText(m_tailNumber, sample.callsign);
    readText(m_icao, sample.model);
    return sample;
}

} // namespace Orvane::Skyrelay::XPlane
