#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>
#include <QVariant>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace Orvane::Library::Network
{
class KeptAliveHttpClient;
}

namespace Orvane::Skyrelay::Controllers
{

// Sends flight data to the traffic service from one long-lived thread over one kept-alive
// connection, in the order it was handed over, one request at a time.
//
//   enqueue(body) ──> outbox (bounded: the oldest is dropped when full, one log line per episode)
//                        │ sender thread: the head, when online and not waiting
//                        v
//                 POST "/reports" (total deadline; token read from the settings at send time)
//                   2xx ──────────────> record 200, next
//                   401 ──────────────> record 401, ask for a renewal, wait for a new token, send the
//                                       same position once more; refused again (or no new token in
//                                       time): it is dropped
//                   other HTTP status ─> record it, dropped (the service has answered)
//                   no answer ────────> record 0, it stays at the head; tried again after a growing
//                                       pause, or at once when the network comes back
//
// The token travels only over https, or plain http to this machine; anything else is refused
// without a request. Threads, descriptors and memory stay flat whatever the peer does: one thread,
// one connection, at most `capacity` positions.
class PositionSender final
{
public:
    static constexpr int DefaultCapacity = 600;         // 10 minutes at the plug-in's 1 message/s
    static constexpr int DefaultDeadlineMs = 10000;     // a whole request, however the peer trickles
    static constexpr int DefaultRenewalWaitMs = 30000;  // for a new token after a 401
    static constexpr int DefaultFirstRetryMs = 1000;    // after the first failure on the network
    static constexpr int DefaultLongestRetryMs = 15000; // the pause doubles up to this

    struct Hooks
    {
        std::function<QString()> url;                        // where positions go
        std::function<QVariant()> token;                     // the stored access token, null when none
        std::function<bool()> online;                        // the network probe's verdict
        std::function<std::optional<QNetworkProxy>()> proxy; // the relay's proxy, if any
        std::function<QByteArray()> version;                 // the "SkyrelayVersion" header
        // The outcome of one attempt: 200, an HTTP status, or 0 for no answer. `report` is false
        // for the repeated failures of one outage (the first one is reported, the rest only recorded).
        std::function<void(int code, const QString& token, bool report)> outcome;
        std::function<void(const QString& line, bool error)> log;
    };

    explicit PositionSender(Hooks hooks);
    // Ends the thread; a request in flight is abandoned (within about a second).
    ~PositionSender();
    PositionSender(const PositionSender&) = delete;
    PositionSender& operator=(const PositionSender&) = delete;

    // Hands one position (its JSON body) to the sender; never blocks on the network.
    void enqueue(const QByteArray& body);
    // Looks again now: the network came back, a token was stored.
    void wake();

    // Positions not yet done with (waiting and in flight).
    int pending() const;
    // Positions dropped because the outbox was full, since start.
    quint64 droppedCount() const;
    // Whether a request is on the wire.
    bool inFlight() const;

    void setCapacity(int positions);
    void setDeadline(int msecs);
    int deadline() const;
    void setRenewalWait(int msecs);
    void setRetryPauses(int firstMs, int longestMs);

    // True when a request carrying a bearer token may go to `url` through `proxy`: https, or
    // plain http to a loopback address (and then through no proxy, or one on this machine).
    static bool tokenMayTravel(const QString& url, const std::optional<QNetworkProxy>& proxy);

private:
    using SteadyClock = std::chrono::steady_clock;

    struct Position
    {
        QByteArray body;
        bool resent = false; // sent once more after a 401 already
    };

    enum class Result
    {
        Done,     // answered (success or final failure): the head goes
        Keep,     // no answer: the head stays and waits
        Renewal,  // refused with 401: the head waits for a new token
        Refused,  // not sent at all (token rule): the head goes
        SignedOut // no token any more
    };

    void run();
    Result attempt(const Position& position, QString* usedToken);
    void endDropEpisode(std::unique_lock<std::mutex>& lock);

    Hooks m_hooks;
    std::unique_ptr<Orvane::Library::Network::KeptAliveHttpClient> m_client;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Position> m_outbox;
    bool m_inFlight = false;
    bool m_stop = false;
    bool m_started = false;
    std::thread m_thread;

    int m_capacity = DefaultCapacity;
    int m_deadlineMs = DefaultDeadlineMs;
    int m_renewalWaitMs = DefaultRenewalWaitMs;
    int m_firstRetryMs = DefaultFirstRetryMs;
    int m_longestRetryMs = DefaultLongestRetryMs;

    // Waiting for a new token after a 401.
    bool m_waitingForToken = false;
    QString m_refusedToken;
    SteadyClock::time_point m_tokenDeadline;
    // An outage: the head waits until m_retryAt.
    int m_failedAttempts = 0;
    int m_retryMs = 0;
    SteadyClock::time_point m_retryAt;
    // Positions dropped from a full outbox in the current episode, and in all.
    quint64 m_droppedInEpisode = 0;
    quint64 m_droppedTotal = 0;
    QString m_refusedUrl; // the address last refused by the token rule (logged once)
    QString m_origin;     // scheme, host and port of the last request (sender thread only)
};

} // namespace Orvane::Skyrelay::Controllers
