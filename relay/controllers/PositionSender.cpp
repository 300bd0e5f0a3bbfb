/*
 * The public methods hold m_mutex only briefly and signal m_wake. The first enqueue starts the one
 * sender thread, which runs run() and keeps the lock except around hook calls, the request and
 * logging. attempt runs without the lock and returns a Result, which run turns into an outbox
 * change, a retry pause or a wait for a token.
 */
#include "relay/controllers/PositionSender.h"

#include "netlib/network/KeptAliveHttpClient.h"

#include <QHostAddress>
#include <QUrl>

namespace Orvane::Skyrelay::Controllers
{

using Orvane::Library::Network::KeptAliveHttpClient;

namespace
{
bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool usesProxy(const std::optional<QNetworkProxy>& proxy)
{
    // No value, NoProxy and DefaultProxy all count here as going through no proxy.
    return proxy && proxy->type() != QNetworkProxy::NoProxy && proxy->type() != QNetworkProxy::DefaultProxy;
}
} // namespace

PositionSender::PositionSender(Hooks hooks) : m_hooks(std::move(hooks)), m_client(new KeptAliveHttpClient()) {}

PositionSender::~PositionSender()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_stop is set under the lock so run sees it at its next check. abort cuts a request in
        // flight and the notify wakes a waiting thread. The join must finish before the members
        // the thread uses are destroyed.
        m_stop = true;
    }
    m_client->abort();
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool PositionSender::tokenMayTravel(const QString& url, const std::optional<QNetworkProxy>& proxy)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http") || !isLoopbackHost(parsed.host()))
        return false;
    // Plain http through a proxy elsewhere would carry the token across the network after all.
    return !usesProxy(proxy) || isLoopbackHost(proxy->hostName());
}

void PositionSender::enqueue(const QByteArray& body)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        // With a capacity of 3 and [A in flight, B, C], enqueuing D erases B and gives [A, C, D].
        // With a capacity of 1 and A in flight, nothing is erased. Only one position goes per
        // call, so a lowered capacity is reached gradually.
        if (static_cast<int>(m_outbox.size()) >= m_capacity && !m_outbox.empty()) {
            // The oldest that is not on the wire goes: a request in flight finishes first.
            auto oldest = m_outbox.begin();
            if (m_inFlight)
                ++oldest;
            if (oldest != m_outbox.end()) {
                m_outbox.erase(oldest);
                ++m_droppedInEpisode;
                ++m_droppedTotal;
            }
        }
        m_outbox.push_back(Position{body, false});
        if (!m_started) {
            m_started = true;
            // The thread starts once, lazily, and under the lock.
            m_thread = std::thread([this] { run(); });
        }
    }
    m_wake.notify_one();
}

void PositionSender::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Clears any retry pause so the next pass tries at once; a token wait still polls on its
        // own.
        m_retryAt = SteadyClock::now();
    }
    m_wake.notify_one();
}

int PositionSender::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_outbox.size());
}

quint64 PositionSender::droppedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_droppedTotal;
}

bool PositionSender::inFlight() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inFlight;
}

void PositionSender::setCapacity(int positions)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_capacity = qMax(1, positions);
}

void PositionSender::setDeadline(int msecs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deadlineMs = qMax(1, msecs);
}

int PositionSender::deadline() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deadlineMs;
}

void PositionSender::setRenewalWait(int msecs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_renewalWaitMs = qMax(0, msecs);
}

void PositionSender::setRetryPauses(int firstMs, int longestMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firstRetryMs = qMax(1, firstMs);
    // The longest pause is never below the first: (2000, 500) gives 2000 for both.
    m_longestRetryMs = qMax(m_firstRetryMs, longestMs);
}

// Must be called with the lock held. The counter is cleared before unlocking, so drops that happen
// while the line is logged start a new episode.
void PositionSender::endDropEpisode(std::unique_lock<std::mutex>& lock)
{
    if (m_droppedInEpisode == 0)
        return;
    const quint64 dropped = m_droppedInEpisode;
    const int capacity = m_capacity;
    m_droppedInEpisode = 0;
    lock.unlock();
    m_hooks.log(QStringLiteral("BroadcastController::postREST: the outbox was full (%0 positions); the %1 oldest "
                               "positions were dropped")
                    .arg(capacity)
                    .arg(dropped),
                true);
    lock.lock();
}

PositionSender::Result PositionSender::attempt(const Position& position, QString* usedToken)
{
    // The token is read for each attempt, so a newly stored token is used at once; a null one ends
    // the attempt before any request.
    const QVariant stored = m_hooks.token();
    if (stored.isNull())
        return Result::SignedOut;
    const QString token = stored.toString();
    *usedToken = token;
    const QString url = m_hooks.url();
    const std::optional<QNetworkProxy> proxy = m_hooks.proxy();
    if (!tokenMayTravel(url, proxy)) {
        // The refusal is logged once per distinct URL, but each refused attempt is still recorded,
        // as 0 and unreported.
        if (url != m_refusedUrl) {
            m_refusedUrl = url;
            m_hooks.log(QStringLiteral("BroadcastController::postREST: not sent: the access token travels only over "
                                       "https or to this machine, and the traffic service is [%0]%1")
                            .arg(url, usesProxy(proxy) ? QStringLiteral(" (through a proxy)") : QString()),
                        true);
        }
        m_hooks.outcome(0, token, false);
        return Result::Refused;
    }

    int deadlineMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        deadlineMs = m_deadlineMs;
    }
    // Another service: a fresh connection, and the trust taken afresh from the process's TLS setup.
    const QUrl parsed(url);
    // port(-1) gives -1 when no port is written, so a URL without a port and the same URL with
    // :443 count as different origins and reset the connection.
    const QString origin =
        parsed.scheme() + QLatin1Char('|') + parsed.host() + QLatin1Char('|') + QString::number(parsed.port(-1));
    if (origin != m_origin) {
        m_client->reset();
        m_origin = origin;
    }
    // The proxy is set for each request, so a change applies from the next send.
    m_client->setProxy(proxy);
    const QList<QPair<QByteArray, QByteArray>> headers{
        {QByteArrayLiteral("User-Agent"), QByteArrayLiteral("Orvane/Network Client/1.0")},
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()},
        {QByteArrayLiteral("SkyrelayVersion"), m_hooks.version()}};
    const KeptAliveHttpClient::Answer answer = m_client->post(url, headers, position.body, deadlineMs);

    // Every 2xx status is recorded as 200.
    if (answer.status >= 200 && answer.status < 300) {
        if (m_failedAttempts > 0)
            m_hooks.log(QStringLiteral("BroadcastController::postREST: the traffic service answers again (%0 attempts "
                                       "failed)")
                            .arg(m_failedAttempts),
                        false);
        m_failedAttempts = 0;
        m_hooks.outcome(200, token, true);
        return Result::Done;
    }
    // Only the first failure of a run is logged and reported; the rest are only recorded until a
    // success resets the count.
    if (answer.status == 0) {
        const bool first = m_failedAttempts == 0;
        ++m_failedAttempts;
        if (first)
            m_hooks.log(QStringLiteral("BroadcastController::postREST: no answer from the traffic service [%0]; "
                                       "positions wait and are sent when it answers again")
                            .arg(answer.error),
                        true);
        m_hooks.outcome(0, token, first);
        return Result::Keep;
    }
    // Any other status means the service answered, so the failure count restarts. A 401 on a first
    // send asks for a renewal; a 401 on the resent copy ends as Done.
    m_failedAttempts = 0;
    m_hooks.outcome(answer.status, token, true);
    return answer.status == 401 && !position.resent ? Result::Renewal : Result::Done;
}

void PositionSender::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_outbox.empty()) {
            endDropEpisode(lock);
            // Checked again because the lock was released while logging.
            if (m_outbox.empty() && !m_stop)
                m_wake.wait(lock);
            continue;
        }
        const auto now = SteadyClock::now();
        if (m_waitingForToken) {
            lock.unlock();
            const QVariant stored = m_hooks.token();
            lock.lock();
            // The wait ends once the stored token differs from the refused one or is gone; the
            // head, marked resent, is tried next.
            if (stored.isNull() || stored.toString() != m_refusedToken) {
                m_waitingForToken = false; // a new token (or none: the head is handled as signed out)
            } else if (now >= m_tokenDeadline) {
                m_waitingForToken = false;
                if (!m_outbox.empty())
                    m_outbox.pop_front();
                lock.unlock();
                m_hooks.log(QStringLiteral("BroadcastController::postREST: no new token came after the refusal; "
                                           "the refused position is dropped"),
                            true);
                lock.lock();
            } else {
                // Re-reads the token at least every 100 ms until the deadline.
                m_wake.wait_until(lock, std::min(m_tokenDeadline, now + std::chrono::milliseconds(100)));
            }
            continue;
        }
        if (now < m_retryAt) {
            m_wake.wait_until(lock, m_retryAt);
            continue;
        }
        lock.unlock();
        const bool online = m_hooks.online();
        lock.lock();
        if (!online) {
            // connectionChanged wakes the sender; the pause only bounds a missed wake-up.
            m_wake.wait_for(lock, std::chrono::milliseconds(500));
            continue;
        }

        // The head is copied so attempt can run unlocked; m_inFlight keeps enqueue from erasing it
        // meanwhile.
        const Position head = m_outbox.front();
        m_inFlight = true;
        lock.unlock();
        QString usedToken;
        const Result result = attempt(head, &usedToken);
        lock.lock();
        m_inFlight = false;
        // When stopping, the result is discarded and the outbox is left as it is.
        if (m_stop)
            break;
        switch (result) {
        case Result::Done:
        case Result::Refused:
            m_outbox.pop_front();
            m_retryMs = 0;
            if (result == Result::Done)
                endDropEpisode(lock);
            break;
        case Result::Keep:
            // With the defaults the pauses run 1000, 2000, 4000, 8000, then 15000 ms repeatedly;
            // Done and Refused reset them.
            m_retryMs = m_retryMs == 0 ? m_firstRetryMs : qMin(m_retryMs * 2, m_longestRetryMs);
            m_retryAt = SteadyClock::now() + std::chrono::milliseconds(m_retryMs);
            break;
        case Result::Renewal:
            // Marking the head makes a second 401 final.
            m_outbox.front().resent = true;
            m_waitingForToken = true;
            m_refusedToken = usedToken;
            m_tokenDeadline = SteadyClock::now() + std::chrono::milliseconds(m_renewalWaitMs);
            break;
        case Result::SignedOut: {
            const int forgotten = static_cast<int>(m_outbox.size());
            m_outbox.clear();
            // The drop count is discarded along with the outbox, so no "outbox was full" line
            // follows.
            m_droppedInEpisode = 0;
            lock.unlock();
            m_hooks.log(QStringLiteral("BroadcastController::postREST: signed out; %0 waiting positions are not sent")
                            .arg(forgotten),
                        false);
            lock.lock();
            break;
        }
        }
    }
}

} // namespace Orvane::Skyrelay::Controllers
