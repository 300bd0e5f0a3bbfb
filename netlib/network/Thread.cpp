#include "netlib/network/Thread.h"

#include "netlib/controllers/Clock.h"
#include "netlib/network/WebSocketController.h"

#include <QMutexLocker>
#include <algorithm>

namespace Orvane::Library::Network
{

using Controllers::Clock;

namespace
{
// While a test holds the clock, a sleep looks at it this often (real milliseconds).
constexpr qint64 kFixedClockSliceMs = 5;
} // namespace

Thread::Thread(WebSocketController* controller, quint64 epoch) : m_controller(controller), m_epoch(epoch)
{
    setObjectName(QStringLiteral("WebSocketReconnect"));
}

bool Thread::keepRunning() const
{
    return m_controller->m_running && m_controller->m_epoch == m_epoch;
}

void Thread::run()
{
    WebSocketController* const c = m_controller;
    QMutexLocker lock(&c->m_mutex);

    // Waits (under the lock) until `done` holds, the watch stops, or `length` ms of the clock have
    // passed; false on the time-out. `publish` (if given) learns when the wait ends. A clock that
    // goes back never makes the wait longer than `length` from now.
    const auto waitFor = [c, this](qint64 length, auto done, qint64* publish) {
        qint64 until = Clock::nowMSecs() + length;
        if (publish)
            *publish = until;
        while (keepRunning() && !done()) {
            const qint64 now = Clock::nowMSecs();
            qint64 remaining = until - now;
            if (remaining <= 0)
                return false;
            if (remaining > length) {
                until = now + length;
                remaining = length;
                if (publish)
                    *publish = until;
            }
            const qint64 slice = Clock::isFixed() ? std::min(remaining, kFixedClockSliceMs) : remaining;
            c->m_connectionEvent.wait(&c->m_mutex, static_cast<unsigned long>(slice));
        }
        return true;
    };

    const int lastIndex = int(m_backOffTable.size()) - 1;
    while (keepRunning()) {
        if (c->m_socketState != QAbstractSocket::ConnectedState) {
            // The ticket makes the wake-up impossible to miss: a socket that reports before this
            // thread waits has already answered it, and a report of an older socket answers an
            // older ticket.
            const quint64 ticket = ++c->m_requestedTicket;
            emit wsDisconnect();
            // An attempt that hangs (a server that takes the connection and never answers the
            // handshake) counts as failed after a while; the next round replaces its socket.
            const bool answered = waitFor(
                qint64(AttemptLimitSeconds) * 1000, [c, ticket] { return c->m_answeredTicket >= ticket; }, nullptr);
            if (!keepRunning())
                break;
            if (!answered)
                c->m_attemptTimedOut = true;
            if (m_backOffIndex < lastIndex)
                ++m_backOffIndex;
        }
        // Looked at again after the wait: a reconnection that just succeeded is checked a second later.
        if (c->m_socketState == QAbstractSocket::ConnectedState)
            m_backOffIndex = 0;

        // Socket reports during the sleep do not shorten it; only a stop does.
        const int seconds = m_backOffTable.at(std::size_t(m_backOffIndex));
        c->m_reconnectDelay = seconds;
        waitFor(
            qint64(seconds) * 1000, [] { return false; }, &c->m_nextReconnectRound);
        c->m_reconnectDelay = 0;
    }
    c->m_reconnectDelay = 0;
}

} // namespace Orvane::Library::Network
