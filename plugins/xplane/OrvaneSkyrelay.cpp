// The X-Plane side of Skyrelay: once a second while a flight runs, the user's aircraft goes to the
// relay as a notification on the session bus; when X-Plane stops the plug-in the relay is told the
// simulator is closing. X-Plane's thread only reads datarefs, formats a message into a fixed buffer
// and hands it to the relay link; everything that can wait happens on the link's worker.

#include "plugins/xplane/FlightSampler.h"
#include "plugins/xplane/MessageWriter.h"
#include "plugins/xplane/RelayLink.h"
#include "plugins/xplane/XPLMDeclarations.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#ifndef SKYRELAY_PLUGIN_VERSION
#define SKYRELAY_PLUGIN_VERSION "0.0.0"
#endif

using namespace Orvane::Skyrelay::XPlane;

namespace
{
constexpr float kSendInterval = 1.0f;

struct PluginState
{
    RelayLink link;
    FlightSampler sampler;
    double clock = 0.0;     // seconds of flight-loop time since the plug-in was enabled first
    float sinceSend = 0.0f; // seconds since the last message
    bool sendNow = false;   // a new aircraft was loaded: send at the next flight loop
    bool flightLoopRegistered = false;
};

PluginState* g_state = nullptr;

void debugString(const char* text)
{
    XPLMDebugString(text);
}

void writeLogLines()
{
    if (!g_state || !g_state->link.hasLogLines())
        return;
    for (const std::string& line : g_state->link.takeLogLines())
        debugString(line.c_str());
}

void copyOut(char* out, const char* text)
{
    // X-Plane gives each of the three buffers 256 bytes.
    std::snprintf(out, 256, "%s", text);
}

float flightLoop(float elapsedSinceLastCall, float /*elapsedSinceLastFlightLoop*/, int /*counter*/, void* /*refcon*/)
{
    PluginState& state = *g_state;
    if (elapsedSinceLastCall > 0.0f) {
        state.clock += elapsedSinceLastCall;
        state.sinceSend += elapsedSinceLastCall;
    }
    writeLogLines();

    if (state.sinceSend < kSendInterval && !state.sendNow)
        return -1.0f;
    state.sinceSend = 0.0f;
    state.sendNow = false;

    const FlightSample sample = state.sampler.read();
    // No flight loaded yet: X-Plane reports the aircraft at 0°/0°.
    if (!sample.hasPosition || (sample.latitude == 0.0 && sample.longitude == 0.0))
        return -1.0f;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char message[MessageWriter::kCapacity];
    const std::size_t length = MessageWriter::flightData(sample, now, message);
    state.link.post(message, length, state.clock);
    return -1.0f;
}
} // namespace

SKYRELAY_XPLUGIN_API int XPluginStart(char* outName, char* outSignature, char* outDescription)
{
    copyOut(outName, "Orvane Skyrelay");
    copyOut(outSignature, "com.orvane.skyrelay.xplane");
    copyOut(outDescription, "Sends the aircraft's position to the Skyrelay relay.");
    if (!g_state)
        g_state = new PluginState;
    g_state->link.start();
    debugString("Orvane Skyrelay: plug-in " SKYRELAY_PLUGIN_VERSION " loaded\n");
    return 1;
}

SKYRELAY_XPLUGIN_API int XPluginEnable()
{
    if (!g_state)
        return 0;
    const int found = g_state->sampler.findDataRefs();
    if (*g_state->sampler.missingDataRefs()) {
        const std::string line = "Orvane Skyrelay: this X-Plane lacks " +
                                 std::string(g_state->sampler.missingDataRefs()) +
                                 "; those members are left out of the messages\n";
        debugString(line.c_str());
    }
    if (found == 0)
        debugString("Orvane Skyrelay: no aircraft datarefs found; nothing will be sent\n");
    if (!g_state->flightLoopRegistered) {
        XPLMRegisterFlightLoopCallback(flightLoop, -1.0f, nullptr);
        g_state->flightLoopRegistered = true;
    }
    g_state->sendNow = true;
    debugString("Orvane Skyrelay: enabled, sending the aircraft's position once a second\n");
    return 1;
}

SKYRELAY_XPLUGIN_API void XPluginDisable()
{
    if (!g_state)
        return;
    if (g_state->flightLoopRegistered) {
        XPLMUnregisterFlightLoopCallback(flightLoop, nullptr);
        g_state->flightLoopRegistered = false;
    }
    writeLogLines();
    debugString("Orvane Skyrelay: disabled\n");
}

SKYRELAY_XPLUGIN_API void XPluginStop()
{
    if (!g_state)
        return;
    if (g_state->flightLoopRegistered) {
        XPLMUnregisterFlightLoopCallback(flightLoop, nullptr);
        g_state->flightLoopRegistered = false;
    }
    char message[MessageWriter::kCapacity];
    MessageWriter::simulatorExit(message);
    g_state->link.stop(message);
    writeLogLines();
    debugString("Orvane Skyrelay: stopped\n");
    delete g_state;
    g_state = nullptr;
}

SKYRELAY_XPLUGIN_API void XPluginReceiveMessage(XPLMPluginID /*from*/, int message, void* parameter)
{
    // Parameter 0 is the user's own aircraft; others are AI aircraft.
    if (g_state && message == XPLM_MSG_PLANE_LOADED && parameter == nullptr)
        g_state->sendNow = true;
}
