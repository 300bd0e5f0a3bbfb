#pragma once

// The part of the X-Plane plug-in interface this plug-in uses, declared from X-Plane's public SDK
// documentation (XPLMDataAccess, XPLMProcessing, XPLMUtilities, XPLMPlugin). X-Plane's own process
// provides these functions; the plug-in resolves them when X-Plane loads it.

#if defined(_WIN32)
#define SKYRELAY_XPLUGIN_API extern "C" __declspec(dllexport)
#else
#define SKYRELAY_XPLUGIN_API extern "C" __attribute__((visibility("default")))
#endif

extern "C" {

// An opaque handle to a dataref; null when X-Plane has no dataref of that name.
typedef void* XPLMDataRef;
typedef int XPLMPluginID;

// Called by X-Plane's flight loop. Returns when to be called again: a positive value in seconds, a
// negative value in flight loops (-1: the next one), 0 to stop.
typedef float (*XPLMFlightLoop_f)(float inElapsedSinceLastCall, float inElapsedTimeSinceLastFlightLoop, int inCounter,
                                  void* inRefcon);

XPLMDataRef XPLMFindDataRef(const char* inDataRefName);
int XPLMGetDatai(XPLMDataRef inDataRef);
float XPLMGetDataf(XPLMDataRef inDataRef);
double XPLMGetDatad(XPLMDataRef inDataRef);
// Copies up to inMaxBytes of a byte-array dataref from inOffset into outValue; returns the bytes copied
// (with a null outValue: the dataref's size).
int XPLMGetDatab(XPLMDataRef inDataRef, void* outValue, int inOffset, int inMaxBytes);

void XPLMRegisterFlightLoopCallback(XPLMFlightLoop_f inFlightLoop, float inInterval, void* inRefcon);
void XPLMUnregisterFlightLoopCallback(XPLMFlightLoop_f inFlightLoop, void* inRefcon);

// Appends text to X-Plane's Log.txt. Main thread only, like every other XPLM call.
void XPLMDebugString(const char* inString);

} // extern "C"

// Messages X-Plane sends to every plug-in (XPluginReceiveMessage).
constexpr int XPLM_MSG_PLANE_LOADED = 102;
constexpr int XPLM_MSG_AIRPORT_LOADED = 103;
