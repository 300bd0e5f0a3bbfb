/*
 * Moves messages from the flight loop to the relay. post copies text into a ring of kRingSize
 * slots under m_mutex; the worker thread in run wakes at least every kPollMilliseconds and calls
 * deliver when something fresh has come. deliver drops the lock for all bus work and asks
 * ensureBus and ensureRelay whether a connection and a relay are there; both space their retries
 * by the plug-in clock carried with the messages. Worker log lines collect in a separate list
 * under m_logMutex for X-Plane's thread, and stop sends what is queued and then the exit message
 * before joining the worker.
 */
#include "plugins/xplane/RelayLink.h"

#include "plugins/xplane/RelayLauncher.h"
#include "plugins/xplane/SessionBus.h"

#include <chrono>
#include <cstring>

namespace Orvane::Skyrelay::XPlane
{

namespace
{
// The bus name whose owner is taken to be the relay.
const char* const kRelayName = "com.orvane.skyrelay";
}

// Both helpers are owned by the link and used from the worker.
RelayLink::RelayLink() : m_bus(new SessionBus), m_launcher(new RelayLauncher) {}

RelayLink::~RelayLink()
{
    // The worker uses m_bus and m_launcher, so it is stopped before they are deleted; no exit
    // message is sent from here.
    if (m_thread.joinable())
        stop(nullptr);
    delete m_bus;
    delete m_launcher;
}

void RelayLink::start()
{
    // A running worker is left as it is, so a second start does nothing.
    if (m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Cleared so a link stopped earlier can start again.
        m_stopping = false;
    }
    m_thread = std::thread(&RelayLink::run, this);
}

void RelayLink::stop(const char* exitMessage)
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        // Copied into a string under the lock, so the pointer need not outlive this call.
        if (exitMessage)
            m_exitMessage = exitMessage;
    }
    m_wake.notify_one();
    m_thread.join();
}

void RelayLink::post(const char* text, std::size_t length, double clock)
{
    // A length of 0 means flightData produced nothing; kCapacity or more would leave no room for a
    // slot's terminator.
    if (length == 0 || length >= MessageWriter::kCapacity)
        return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A full ring gives up its oldest slot and counts it: head 3 with count 16 becomes head 4
        // with count 15, and the new text goes to (4 + 15) % 16 = 3, the slot just freed.
        if (m_count == kRingSize) {
            m_head = (m_head + 1) % kRingSize;
            --m_count;
            ++m_droppedInRing;
        }
        Slot& slot = m_ring[(m_head + m_count) % kRingSize];
        std::memcpy(slot.text.data(), text, length);
        slot.text[length] = '\0';
        slot.length = length;
        ++m_count;
        // The worker's clock is the time of the newest message.
        m_clock = clock;
        m_fresh = true;
    }
    // No wake-up call: waking the worker is a system call, and the flight loop makes none. The
    // worker looks for new messages every kPollMilliseconds instead.
}

std::vector<std::string> RelayLink::takeLogLines()
{
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> guard(m_logMutex);
    // Swapping under the lock hands over every line at once and leaves the list empty.
    lines.swap(m_logLines);
    m_logPending.store(false, std::memory_order_release);
    return lines;
}

void RelayLink::log(const std::string& line)
{
    std::lock_guard<std::mutex> guard(m_logMutex);
    // Bounded even if X-Plane never drains it (a disabled plug-in keeps its thread until stopped).
    if (m_logLines.size() < 64)
        m_logLines.push_back("Orvane Skyrelay: " + line + "\n");
    // Set even when the cap of 64 dropped the line; takeLogLines clears it.
    m_logPending.store(true, std::memory_order_release);
}

void RelayLink::run()
{
    // The lock is held throughout, except while waiting and in deliver's unlocked stretches.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        // Returns after kPollMilliseconds at the latest; the predicate is what notices posts,
        // which never notify.
        m_wake.wait_for(lock, std::chrono::milliseconds(kPollMilliseconds), [this] { return m_stopping || m_fresh; });
        // A timeout with nothing new goes round again; messages left from a failed try wait for
        // the next post.
        if (!m_fresh && !m_stopping)
            continue;
        // Stopping takes precedence over a fresh message; the queue is flushed once below, without
        // starting a relay.
        if (m_stopping)
            break;
        m_fresh = false;
        deliver(lock, m_clock, true);
    }

    // Stopping: what is queued goes out first, then the exit, so the relay's last position is the
    // simulator's last one. No relay is started only to be told to exit.
    deliver(lock, m_clock, false);
    // Copied while the lock is held, since the bus calls below run without it.
    const std::string exitMessage = m_exitMessage;
    lock.unlock();
    // Only a relay seen on the bus gets the exit message; a failed send has already cleared
    // m_relayPresent.
    if (!exitMessage.empty() && m_relayPresent && m_bus->isConnected())
        m_bus->sendNotification(exitMessage.c_str(), exitMessage.size());
    m_bus->disconnect();
    // Collects a relay that has ended by now; a running one is left alone.
    m_launcher->reap();
}

void RelayLink::deliver(std::unique_lock<std::mutex>& lock, double clock, bool mayStartRelay)
{
    // With nothing queued, neither the bus nor the relay is checked.
    if (m_count == 0)
        return;
    // Bus and launch calls can block for seconds; with the lock released, post does not wait on
    // them.
    lock.unlock();
    m_launcher->reap();
    const bool ready = ensureBus(clock) && ensureRelay(clock, mayStartRelay);
    lock.lock();
    if (!ready) {
        // The messages stay queued, as many as the ring holds, for the next try.
        m_waiting = true;
        return;
    }
    // The first success after a wait reports how many positions the full ring pushed out, then the
    // count restarts at 0.
    if (m_waiting || m_droppedInRing > 0) {
        if (m_droppedInRing > 0)
            log("sending to the relay; " + std::to_string(m_droppedInRing) +
                " older positions were dropped while it was unreachable");
        m_waiting = false;
        m_droppedInRing = 0;
    }

    Slot slot;
    while (m_count > 0) {
        // The slot is copied out before unlocking, because post may reuse it while the send runs.
        slot = m_ring[m_head];
        m_head = (m_head + 1) % kRingSize;
        --m_count;
        lock.unlock();
        const bool sent = m_bus->sendNotification(slot.text.data(), slot.length);
        lock.lock();
        // The message already taken off the ring is not put back; clearing m_relayPresent makes
        // the next deliver ask for the relay's name again, and the rest stays queued.
        if (!sent) {
            log(m_bus->isConnected() ? "the session bus did not take a position; it is dropped"
                                     : "lost the session bus; reconnecting once a minute");
            m_relayPresent = false;
            return;
        }
    }
}

bool RelayLink::ensureBus(double clock)
{
    if (m_bus->isConnected())
        return true;
    // The first attempt is immediate; later ones wait kRetrySeconds of plug-in time, so a failure
    // at clock 10 allows the next try at 70.
    if (m_busEverTried && clock - m_lastBusAttempt < kRetrySeconds)
        return false;
    m_busEverTried = true;
    m_lastBusAttempt = clock;
    std::string error;
    if (m_bus->connect(&error)) {
        log("connected to the session bus");
        m_busDownLogged = false;
        // A new connection says nothing about the relay, so its presence is checked afresh.
        m_relayPresent = false;
        return true;
    }
    // A bus that stays down is reported once, until a connection succeeds again.
    if (!m_busDownLogged) {
        log(error + "; the flight goes on, retrying once a minute");
        m_busDownLogged = true;
    }
    return false;
}

bool RelayLink::ensureRelay(double clock, bool mayStart)
{
    // A relay seen less than kOwnerCheckSeconds ago counts as present without asking the bus: seen
    // at 100, it is not asked about again before 105.
    if (m_relayPresent && clock - m_lastOwnerCheck < kOwnerCheckSeconds)
        return true;
    m_lastOwnerCheck = clock;
    if (m_bus->nameHasOwner(kRelayName)) {
        if (!m_relayPresent)
            log("relay found on the session bus");
        m_relayPresent = true;
        m_relayMissingLogged = false;
        return true;
    }
    if (m_relayPresent)
        log("the relay left the session bus");
    m_relayPresent = false;
    // mayStart is false while stopping; launches are spaced kRetrySeconds apart, like bus
    // attempts.
    if (!mayStart || (m_launchEverTried && clock - m_lastLaunch < kRetrySeconds))
        return false;
    m_launchEverTried = true;
    m_lastLaunch = clock;
    std::string program;
    std::string error;
    // Even a successful start returns false: the relay still has to claim its name, which a later
    // owner check finds.
    if (m_launcher->launch(&program, &error)) {
        log("no relay on the session bus; started " + program);
    } else if (!m_relayMissingLogged) {
        // Reported once; the flag resets when the relay is found.
        log("no relay on the session bus, and none to start: " + error + "; retrying once a minute");
        m_relayMissingLogged = true;
    }
    return false;
}

} // namespace Orvane::Skyrelay::XPlane
