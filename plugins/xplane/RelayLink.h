#pragma once

#include "plugins/xplane/MessageWriter.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::Skyrelay::XPlane
{

class SessionBus;
class RelayLauncher;

// Carries messages from X-Plane's flight loop to the relay without ever making the simulator wait.
//
//   flight loop ── post() ──▶ ring of the 16 newest messages ──▶ worker thread ──▶ session bus ──▶ relay
//        ▲                                                          │ (connects, finds or starts the relay,
//        └────────── takeLogLines() ◀── log lines ◀─────────────────┘  at most once a minute each)
//
// post() only copies the text into the ring under a short lock; the worker looks for it within
// a tenth of a second, so the flight loop never makes a system call. Everything that can wait (the bus,
// the relay's start) happens on the worker. The worker's sense of time is the plug-in's clock (the
// flight loop's accumulated time, passed in with each message), so retries follow the simulator and
// a test host can run them fast.
class RelayLink final
{
public:
    static constexpr std::size_t kRingSize = 16;
    static constexpr double kRetrySeconds = 60.0;
    static constexpr double kOwnerCheckSeconds = 5.0;
    static constexpr int kPollMilliseconds = 100;

    RelayLink();
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    void start();
    // Sends `exitMessage` (when the relay is there; no relay is started for it), then ends the worker.
    // Bounded: the bus calls are.
    void stop(const char* exitMessage);

    // From the flight loop: queues a message taken at plug-in time `clock` (seconds). Never blocks on
    // I/O; when the ring is full the oldest message is dropped.
    void post(const char* text, std::size_t length, double clock);

    // From X-Plane's thread: the log lines the worker produced since the last call (cheap when none).
    bool hasLogLines() const { return m_logPending.load(std::memory_order_acquire); }
    std::vector<std::string> takeLogLines();

private:
    struct Slot
    {
        std::array<char, MessageWriter::kCapacity> text;
        std::size_t length = 0;
    };

    void run();
    void deliver(std::unique_lock<std::mutex>& lock, double clock, bool mayStartRelay);
    bool ensureBus(double clock);
    bool ensureRelay(double clock, bool mayStart);
    void log(const std::string& line);

    // Shared with the flight loop, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::array<Slot, kRingSize> m_ring;
    std::size_t m_head = 0; // oldest
    std::size_t m_count = 0;
    double m_clock = 0.0;
    bool m_stopping = false;
    bool m_fresh = false;   // a message came since the worker last tried
    bool m_waiting = false; // the last try found no bus or no relay
    unsigned long m_droppedInRing = 0;
    std::string m_exitMessage;

    std::mutex m_logMutex;
    std::vector<std::string> m_logLines;
    std::atomic<bool> m_logPending{false};

    // The worker's own.
    std::thread m_thread;
    SessionBus* m_bus;
    RelayLauncher* m_launcher;
    bool m_busEverTried = false;
    double m_lastBusAttempt = 0.0;
    bool m_busDownLogged = false;
    bool m_relayPresent = false;
    double m_lastOwnerCheck = 0.0;
    bool m_launchEverTried = false;
    double m_lastLaunch = 0.0;
    bool m_relayMissingLogged = false;
};

} // namespace Orvane::Skyrelay::XPlane
