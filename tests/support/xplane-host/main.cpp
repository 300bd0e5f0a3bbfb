// skyrelay-xplane-host: plays X-Plane for the Skyrelay plug-in. It provides the plug-in functions
// X-Plane provides (with their documented signatures), loads the built .xpl with dlopen as X-Plane
// does, starts and enables it, runs the flight loop at a frame rate while serving the aircraft's
// datarefs from a track, then disables and stops it.
//
//   skyrelay-xplane-host --plugin PATH [--track CSV | --points N] [--fps N] [--speed N] [--loop]
//                        [--omit-dataref NAME]... [--log FILE] [--extra-seconds S] [--stand-in-relay]
//                        [--bench N [--bench-gap-us US]]

#include "tools/plugin-emulator/FlightTrack.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Gives the functions below C linkage and default visibility, so they can be exported under the
// XPLM names the plug-in imports.
#define HOST_API extern "C" __attribute__((visibility("default")))

// Here a dataref handle is a pointer to one slot of g_handles.
typedef void* XPLMDataRef;
// Called in runFlightLoops as (elapsed, elapsed, counter, refcon); the returned float becomes the
// next interval.
typedef float (*XPLMFlightLoop_f)(float, float, int, void*);

namespace
{
// The datarefs the host serves. An enumerator's value indexes g_handles, so both lists must keep
// the same order.
enum class Ref
{
    Latitude,
    Longitude,
    Elevation,
    TruePsi,
    GroundSpeed,
    OnGround,
    TailNumber,
    Icao
};

// The aircraft's current state, written by place() from a track point and read by the XPLMGetData
// functions. The two strings live in 40-byte buffers.
struct Aircraft
{
    double latitude = 0;
    double longitude = 0;
    double elevationM = 0;
    float truePsi = 0;
    float groundSpeedMs = 0;
    int onGround = 0;
    char tailNumber[40] = "SKY123";
    char icao[40] = "C172";
};

// One registration and its schedule; runFlightLoops visits them in registration order.
struct FlightLoop
{
    XPLMFlightLoop_f callback = nullptr;
    void* refcon = nullptr;
    float interval = 0; // as last returned: > 0 seconds, < 0 loops, 0 paused
    double dueAt = 0;   // sim seconds, for positive intervals
    int loopsLeft = 0;  // for negative intervals
};

// The names the plug-in may look up. Any other name, or one given to --omit-dataref, gets a null
// handle.
std::map<std::string, Ref> g_datarefs = {
    {"sim/flightmodel/position/latitude", Ref::Latitude},
    {"sim/flightmodel/position/longitude", Ref::Longitude},
    {"sim/flightmodel/position/elevation", Ref::Elevation},
    {"sim/flightmodel/position/true_psi", Ref::TruePsi},
    {"sim/flightmodel/position/groundspeed", Ref::GroundSpeed},
    {"sim/flightmodel/failures/onground_any", Ref::OnGround},
    {"sim/aircraft/view/acf_tailnum", Ref::TailNumber},
    {"sim/aircraft/view/acf_ICAO", Ref::Icao},
};
// One handle per dataref: the address of its entry's value.
Ref g_handles[8] = {Ref::Latitude,    Ref::Longitude, Ref::Elevation,  Ref::TruePsi,
                    Ref::GroundSpeed, Ref::OnGround,  Ref::TailNumber, Ref::Icao};
// Names from --omit-dataref, checked by XPLMFindDataRef on every lookup.
std::vector<std::string> g_omitted;
Aircraft g_aircraft;
std::vector<FlightLoop> g_loops;
// Where XPLMDebugString writes; --log swaps in a file opened for appending.
FILE* g_log = stderr;
// Set by onSignal on SIGTERM or SIGINT; the frame loop stops at its next check.
std::atomic<bool> g_stop{false};
bool g_inFlightLoop = false;

Ref* handleOf(Ref ref)
{
    // A handle is the address of its slot, so it stays fixed for the whole run and valid() can
    // check it by range.
    return &g_handles[static_cast<int>(ref)];
}

bool valid(XPLMDataRef ref)
{
    // A null or foreign pointer falls outside the range, so every getter returns 0 for it.
    return ref >= static_cast<void*>(&g_handles[0]) && ref <= static_cast<void*>(&g_handles[7]);
}
} // namespace

HOST_API XPLMDataRef XPLMFindDataRef(const char* name)
{
    // A null name is looked up as an empty string, which matches no entry.
    const auto found = g_datarefs.find(name ? name : "");
    if (found == g_datarefs.end() || std::find(g_omitted.begin(), g_omitted.end(), found->first) != g_omitted.end())
        return nullptr;
    return handleOf(found->second);
}

HOST_API double XPLMGetDatad(XPLMDataRef ref)
{
    if (!valid(ref))
        return 0;
    // Only the three double datarefs give a value; a float, int or string handle gives 0.
    switch (*static_cast<Ref*>(ref)) {
    case Ref::Latitude:
        return g_aircraft.latitude;
    case Ref::Longitude:
        return g_aircraft.longitude;
    case Ref::Elevation:
        return g_aircraft.elevationM;
    default:
        return 0; // X-Plane answers 0 for a dataref of another type
    }
}

HOST_API float XPLMGetDataf(XPLMDataRef ref)
{
    if (!valid(ref))
        return 0;
    switch (*static_cast<Ref*>(ref)) {
    case Ref::TruePsi:
        return g_aircraft.truePsi;
    case Ref::GroundSpeed:
        return g_aircraft.groundSpeedMs;
    default:
        return 0;
    }
}

HOST_API int XPLMGetDatai(XPLMDataRef ref)
{
    if (!valid(ref))
        return 0;
    // Only the on-ground dataref is an int here.
    return *static_cast<Ref*>(ref) == Ref::OnGround ? g_aircraft.onGround : 0;
}

HOST_API int XPLMGetDatab(XPLMDataRef ref, void* out, int offset, int maxBytes)
{
    if (!valid(ref))
        return 0;
    const char* bytes = nullptr;
    const Ref which = *static_cast<Ref*>(ref);
    if (which == Ref::TailNumber)
        bytes = g_aircraft.tailNumber;
    else if (which == Ref::Icao)
        bytes = g_aircraft.icao;
    else
        return 0;
    // Both strings report a fixed size of 40 bytes, whatever their text; a null out asks only for
    // that size.
    const int size = 40;
    if (!out)
        return size;
    // An offset outside 0..39 or a non-positive maxBytes copies nothing.
    if (offset < 0 || offset >= size || maxBytes <= 0)
        return 0;
    // For example, offset 30 with maxBytes 20 gives count = min(20, 10) = 10 bytes, copied from
    // bytes + 30.
    const int count = std::min(maxBytes, size - offset);
    std::memcpy(out, bytes + offset, static_cast<size_t>(count));
    return count;
}

HOST_API void XPLMRegisterFlightLoopCallback(XPLMFlightLoop_f callback, float interval, void* refcon)
{
    FlightLoop loop;
    loop.callback = callback;
    loop.refcon = refcon;
    loop.interval = interval;
    // A negative interval counts turns: -2 becomes due on the second turn of runFlightLoops, while
    // -0.5 truncates to 0 and is due on the first. A positive interval keeps dueAt 0, so it is
    // also due on the first turn.
    loop.loopsLeft = interval < 0 ? static_cast<int>(-interval) : 0;
    g_loops.push_back(loop);
}

HOST_API void XPLMUnregisterFlightLoopCallback(XPLMFlightLoop_f callback, void* refcon)
{
    // Removes every registration with the same callback and refcon, so duplicates go together.
    g_loops.erase(
        std::remove_if(g_loops.begin(), g_loops.end(),
                       [&](const FlightLoop& loop) { return loop.callback == callback && loop.refcon == refcon; }),
        g_loops.end());
}

HOST_API void XPLMDebugString(const char* text)
{
    // Flushes after each string, so a test reading the log file while the host runs sees it all.
    std::fputs(text, g_log);
    std::fflush(g_log);
}

namespace
{
typedef int (*StartFn)(char*, char*, char*);
typedef int (*EnableFn)();
typedef void (*VoidFn)();
typedef void (*MessageFn)(int, int, void*);

// Converts track units to dataref units. Feet become metres. Knots become metres per second, so
// 100 kt gives 51.44 m/s. The aircraft counts as on the ground below 30 kt and 1 ft.
void place(const Skyrelay::Tools::FlightPoint& point)
{
    g_aircraft.latitude = point.latitude;
    g_aircraft.longitude = point.longitude;
    g_aircraft.elevationM = point.altitudeFt * 0.3048;
    g_aircraft.truePsi = static_cast<float>(point.trueHeading);
    g_aircraft.groundSpeedMs = static_cast<float>(point.groundSpeedKt * 1852.0 / 3600.0);
    g_aircraft.onGround = point.groundSpeedKt < 30 && point.altitudeFt < 1 ? 1 : 0;
}

// One turn of X-Plane's flight loop: every callback whose time has come, at sim time `now`.
void runFlightLoops(double now, float elapsed, int counter)
{
    g_inFlightLoop = true;
    // Uses indexes, not iterators, because a callback may register or unregister loops. Either
    // change can move g_loops in the middle of a turn.
    for (size_t i = 0; i < g_loops.size(); ++i) {
        FlightLoop& loop = g_loops[i];
        bool due = false;
        // An interval of 0 matches neither branch, so a paused loop is never called.
        if (loop.interval > 0)
            due = now >= loop.dueAt;
        else if (loop.interval < 0)
            due = --loop.loopsLeft <= 0;
        if (!due)
            continue;
        // The same elapsed time goes into both elapsed arguments.
        const float next = loop.callback(elapsed, elapsed, counter, loop.refcon);
        if (i >= g_loops.size())
            break; // the callback unregistered itself
        g_loops[i].interval = next;
        // A positive return is due that many sim seconds after this turn; for example, 1.0
        // returned at now 2.5 is due at 3.5.
        g_loops[i].dueAt = now + next;
        g_loops[i].loopsLeft = next < 0 ? static_cast<int>(-next) : 0;
    }
    g_inFlightLoop = false;
}

// Sorts its own copy. The index is p·n truncated and clamped to the last element, so p = 1.0 gives
// the maximum, and p = 0.5 over 10 values gives the sixth smallest.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

// Times `calls` flight-loop calls. With `sendDue`, each call finds a second elapsed (the plug-in reads
// the datarefs and queues a message); `gapUs` between calls keeps the relay link's pace realistic.
void bench(int calls, bool sendDue, int gapUs)
{
    // Only the first registered loop is timed.
    if (g_loops.empty()) {
        std::fprintf(stderr, "host: the plug-in registered no flight loop\n");
        return;
    }
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(calls));
    // Copies the registration and calls it directly, so the interval it returns is ignored and
    // removals during the run do not affect it.
    const FlightLoop loop = g_loops.front();
    for (int i = 0; i < calls; ++i) {
        const float elapsed = sendDue ? 1.0f : 0.0001f;
        const auto begin = std::chrono::steady_clock::now();
        loop.callback(elapsed, elapsed, i, loop.refcon);
        const auto end = std::chrono::steady_clock::now();
        // Only the callback is timed; the gap sleep falls outside the measurement.
        micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
        if (gapUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    }
    // Prints one line per run, with the median, the 99th percentile and the slowest call in
    // microseconds.
    std::printf("%s calls=%d p50_us=%.3f p99_us=%.3f max_us=%.3f\n", sendDue ? "send_due" : "no_send_due", calls,
                percentile(micros, 0.50), percentile(micros, 0.99), percentile(micros, 1.0));
    std::fflush(stdout);
}

void onSignal(int)
{
    // Only sets the flag; the frame loop then falls through to disable, stop and unload as usual.
    g_stop = true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays X-Plane for the Skyrelay plug-in."));
    parser.addHelpOption();
    const QCommandLineOption pluginOption(QStringLiteral("plugin"), QStringLiteral("The .xpl to load."),
                                          QStringLiteral("path"));
    const QCommandLineOption trackOption(QStringLiteral("track"), QStringLiteral("Fly this CSV track."),
                                         QStringLiteral("csv"));
    const QCommandLineOption pointsOption(QStringLiteral("points"),
                                          QStringLiteral("Fly a circuit of N positions around Zurich (default 20)."),
                                          QStringLiteral("n"), QStringLiteral("20"));
    const QCommandLineOption fpsOption(QStringLiteral("fps"), QStringLiteral("Frames per second (default 60)."),
                                       QStringLiteral("n"), QStringLiteral("60"));
    const QCommandLineOption speedOption(QStringLiteral("speed"),
                                         QStringLiteral("Simulated seconds per real second (default 1)."),
                                         QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption loopOption(QStringLiteral("loop"), QStringLiteral("Fly the track again until stopped."));
    const QCommandLineOption omitOption(QStringLiteral("omit-dataref"),
                                        QStringLiteral("Act as an X-Plane without this dataref."),
                                        QStringLiteral("name"));
    const QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Append the plug-in's log lines here."),
                                       QStringLiteral("file"));
    const QCommandLineOption extraOption(QStringLiteral("extra-seconds"),
                                         QStringLiteral("Keep flying at the last position this long (default 1)."),
                                         QStringLiteral("s"), QStringLiteral("1"));
    const QCommandLineOption benchOption(QStringLiteral("bench"),
                                         QStringLiteral("Time N flight-loop calls without and with a send due."),
                                         QStringLiteral("n"));
    const QCommandLineOption gapOption(QStringLiteral("bench-gap-us"),
                                       QStringLiteral("Pause between timed calls with a send due (default 100)."),
                                       QStringLiteral("us"), QStringLiteral("100"));
    const QCommandLineOption standInOption(
        QStringLiteral("stand-in-relay"),
        QStringLiteral("Own the relay's bus name, so the plug-in sends as to a relay."));
    parser.addOptions({pluginOption, trackOption, pointsOption, fpsOption, speedOption, loopOption, omitOption,
                       logOption, extraOption, benchOption, gapOption, standInOption});
    parser.process(application);

    if (!parser.isSet(pluginOption)) {
        std::fprintf(stderr, "host: --plugin is required\n");
        // Exit codes: 2 for bad arguments or setup, 3 when the module cannot be loaded or lacks an
        // entry point, 4 when XPluginStart or XPluginEnable refuses.
        return 2;
    }
    for (const QString& name : parser.values(omitOption))
        g_omitted.push_back(name.toStdString());
    if (parser.isSet(logOption)) {
        g_log = std::fopen(parser.value(logOption).toLocal8Bit().constData(), "a");
        if (!g_log) {
            std::fprintf(stderr, "host: cannot open the log %s\n", qPrintable(parser.value(logOption)));
            return 2;
        }
    }

    Skyrelay::Tools::FlightTrack track;
    if (parser.isSet(trackOption)) {
        QString error;
        track = Skyrelay::Tools::FlightTrack::fromCsv(parser.value(trackOption), &error);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "host: %s\n", qPrintable(error));
            return 2;
        }
    } else {
        // A count below 1, or one that is not a number, becomes 1.
        track = Skyrelay::Tools::FlightTrack::circuit(std::max(1, parser.value(pointsOption).toInt()));
    }
    if (track.points().isEmpty()) {
        std::fprintf(stderr, "host: the track has no positions\n");
        return 2;
    }
    // Clamps: fps at least 1, speed at least 0.01, extra seconds never below 0.
    const double fps = std::max(1.0, parser.value(fpsOption).toDouble());
    const double speed = std::max(0.01, parser.value(speedOption).toDouble());
    const double extraSeconds = std::max(0.0, parser.value(extraOption).toDouble());

    // X-Plane loads a plug-in with its own symbols local and its XPLM imports resolved at once.
    void* module = dlopen(parser.value(pluginOption).toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "host: cannot load the plug-in: %s\n", dlerror());
        return 3;
    }
    const auto start = reinterpret_cast<StartFn>(dlsym(module, "XPluginStart"));
    const auto enable = reinterpret_cast<EnableFn>(dlsym(module, "XPluginEnable"));
    const auto disable = reinterpret_cast<VoidFn>(dlsym(module, "XPluginDisable"));
    const auto stop = reinterpret_cast<VoidFn>(dlsym(module, "XPluginStop"));
    const auto receive = reinterpret_cast<MessageFn>(dlsym(module, "XPluginReceiveMessage"));
    // All five entry points must exist before any of them is called.
    if (!start || !enable || !disable || !stop || !receive) {
        std::fprintf(stderr, "host: the plug-in lacks one of the five XPlugin functions\n");
        return 3;
    }

    // Claimed before XPluginStart, so the name is already owned when any plug-in code runs.
    if (parser.isSet(standInOption) &&
        !QDBusConnection::sessionBus().registerService(QStringLiteral("com.orvane.skyrelay"))) {
        std::fprintf(stderr, "host: cannot own com.orvane.skyrelay on the session bus\n");
        return 2;
    }

    // Installed before the plug-in starts, so a signal during the flight still leads to a normal
    // disable and stop.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    // Zeroed 256-byte buffers for XPluginStart to fill.
    char name[256] = {};
    char signature[256] = {};
    char description[256] = {};
    if (!start(name, signature, description)) {
        std::fprintf(stderr, "host: XPluginStart refused\n");
        return 4;
    }
    std::fprintf(stderr, "host: loaded \"%s\" (%s)\n", name, signature);
    // The aircraft sits at the first track point before XPluginEnable, so datarefs read while
    // enabling already hold real values.
    place(track.points().first());
    if (!enable()) {
        std::fprintf(stderr, "host: XPluginEnable refused\n");
        // A refused enable still gets XPluginStop before the host exits.
        stop();
        return 4;
    }
    receive(0, 102 /* XPLM_MSG_PLANE_LOADED */, nullptr);

    long frames = 0;
    if (parser.isSet(benchOption)) {
        // The bench replaces the frame loop: first a run with no send due and no gap, then one
        // with a send due and the requested gap. frames stays 0.
        const int calls = std::max(1, parser.value(benchOption).toInt());
        bench(calls, false, 0);
        bench(calls, true, parser.value(gapOption).toInt());
    } else {
        // Each frame moves sim time on by speed / fps but sleeps 1 / fps real seconds; with --fps
        // 60 --speed 2, a frame covers 1/30 sim s every 1/60 s.
        const float frameSeconds = static_cast<float>(speed / fps);
        const auto realFrame = std::chrono::duration<double>(1.0 / fps);
        const double trackSeconds = track.points().last().secondsFromStart;
        double simTime = 0;
        double flightTime = 0;
        auto nextFrame = std::chrono::steady_clock::now();
        while (!g_stop) {
            // The point whose time has come.
            const QVector<Skyrelay::Tools::FlightPoint>& points = track.points();
            int index = 0;
            // Scans from the start on every frame for the last point whose time has come. For
            // points at 0, 10 and 20 s and a flightTime of 15, it picks the 10 s point. There is
            // no interpolation between points.
            while (index + 1 < points.size() && points.at(index + 1).secondsFromStart <= flightTime)
                ++index;
            place(points.at(index));
            runFlightLoops(simTime, frameSeconds, static_cast<int>(frames));
            ++frames;
            simTime += frameSeconds;
            // simTime keeps rising across repeats, so the due times of positive loops stay in
            // order; only flightTime goes back to 0 under --loop.
            flightTime += frameSeconds;
            // For a 60 s track with the default 1 extra second, the flight ends at the first frame
            // past 61 s.
            if (flightTime > trackSeconds + extraSeconds) {
                if (!parser.isSet(loopOption))
                    break;
                flightTime = 0;
            }
            // Sleeps to an absolute schedule, so a slow frame shortens the next sleep instead of
            // adding drift. After a long stall, frames run back to back until they catch up.
            nextFrame += std::chrono::duration_cast<std::chrono::steady_clock::duration>(realFrame);
            std::this_thread::sleep_until(nextFrame);
        }
    }

    // Disable, stop, then unload: the reverse of the start-up order.
    disable();
    stop();
    dlclose(module);
    std::fprintf(stderr, "host: flew %ld frames\n", frames);
    // Closes the log only when --log replaced stderr.
    if (g_log != stderr)
        std::fclose(g_log);
    return 0;
}
