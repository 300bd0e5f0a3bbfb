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
    const int lastIndex = int(m_backOffTable.size()) - 1;
    while (keepRunning()) {
        if (c->m_socketState != QAbstractSocket::ConnectedState) {
            // The ticket makes the wake-up impossible to miss: a socket that reports before this
            // thread waits has already answered it, and a report of an older socket answers an
            // older ticket.
            const quint64 ticket = ++c->m_requestedTicket;
            emit wsDisconnect();
            while (keepRunning() && c->m_answeredTicket < ticket)
                c->m_connectionEvent.wait(&c->m_mutex);
            if (!keepRunning())
                break;
            if (m_backOffIndex < lastIndex)
                ++m_backOffIndex;
        }
        // Looked at again after the wait: a reconnection that just succeeded is checked a second later.
        if (c->m_socketState == QAbstractSocket::ConnectedState)
            m_backOffIndex = 0;

        const int seconds = m_backOffTable.at(std::size_t(m_backOffIndex));
        const qint64 length = qint64(seconds) * 1000;
        qint64 until = Clock::nowMSecs() + length;
        c->m_reconnectDelay = seconds;
        c->m_nextReconnectRound = until;
        // Socket reports during the sleep do not shorten it; only a stop does.
        while (keepRunning()) {
            const qint64 now = Clock::nowMSecs();
            qint64 remaining = until - now;
            if (remaining <= 0)
                break;
            if (remaining > length) {
                // The clock went back: never sleep longer than the back-off itself from now.
                until = now + length;
                remaining = length;
                c->m_nextReconnectRound = until;
            }
            const qint64 slice = Clock::isFixed() ? std::min(remaining, kFixedClockSliceMs) : remaining;
            c->m_connectionEvent.wait(&c->m_mutex, static_cast<unsigned long>(slice));
        }
        c->m_reconnectDelay = 0;
    }
    c->m_reconnectDelay = 0;
}

} // namespace Orvane::Library::Network
