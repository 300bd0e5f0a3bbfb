/*
 * Follows one outage episode at a time in four members: its start time (-1 when there is none),
 * the failed send count, the last failing code and whether the user was told. sendRecorded opens,
 * advances and closes the episode. Only the first failure and the success that ends an outage
 * write to the log. Session expiry uses its own flag, which signedIn clears, and every notice goes
 * through the platform's DesktopNotifications.
 */
#include "relay/controllers/NotificationController.h"

#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ProcessSingleton.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/StatusController.h"
#include "relay/platform/DesktopNotifications.h"

namespace Orvane::Skyrelay::Controllers
{

using Library::Controllers::Clock;
using Library::Controllers::ProcessSingleton;

namespace
{
// OfflineCode is tested before 0, so the two no-answer cases get different wording. Any other code
// is quoted, e.g. 503 gives "the service answered HTTP 503".
QString describe(int code)
{
    if (code == StatusController::OfflineCode)
        return NotificationController::tr("the computer is offline");
    if (code == 0)
        return NotificationController::tr("the service cannot be reached");
    return NotificationController::tr("the service answered HTTP %0").arg(code);
}
} // namespace

NotificationController::NotificationController() = default;

NotificationController* NotificationController::instance()
{
    return ProcessSingleton<NotificationController>::instance([] { return new NotificationController(); });
}

// UniqueConnection keeps repeated calls from delivering each outcome twice.
void NotificationController::followSends()
{
    // Sends are recorded on their own threads; the episode is kept on the main thread.
    connect(StatusController::instance(), &StatusController::serverResponseRecorded, this,
            &NotificationController::sendRecorded,
            static_cast<Qt::ConnectionType>(Qt::UniqueConnection | Qt::QueuedConnection));
}

void NotificationController::sendRecorded(int code)
{
    ConfigurationController* configuration = ConfigurationController::instance();
    const qint64 now = Clock::nowMSecs();
    if (code == 200) {
        // A success with no open episode does nothing, so steady sending writes nothing to the
        // log.
        if (m_outageStartMSecs < 0)
            return;
        // Integer division truncates, so 125,999 ms is logged as 125 s.
        const qint64 seconds = (now - m_outageStartMSecs) / 1000;
        configuration->log(QStringLiteral("NotificationController::sendRecorded[outage ended][%0 sends failed][%1 s]")
                               .arg(m_failedSends)
                               .arg(seconds),
                           LogType::Information);
        // The "works again" notice follows only an outage the user was told about; shorter ones
        // are only logged.
        if (m_outageNotified) {
            Platform::DesktopNotifications::current()->notify(
                tr("Orvane Skyrelay sends positions again"),
                tr("Your position reaches the Orvane traffic service again (%0 sends had failed).").arg(m_failedSends));
        }
        m_outageStartMSecs = -1;
        m_failedSends = 0;
        m_outageNotified = false;
        return;
    }

    // Only the first failure stamps the start, so the two-minute test counts from there.
    if (m_outageStartMSecs < 0) {
        m_outageStartMSecs = now;
        configuration->log(QStringLiteral("NotificationController::sendRecorded[outage started][%0]").arg(code),
                           LogType::Error);
    }
    ++m_failedSends;
    m_lastFailure = code;
    // This is checked only when a failure arrives. With a start at 0, a failure at 119,000 ms
    // stays silent and one at 120,000 ms notifies; the flag stops any repeat.
    if (!m_outageNotified && now - m_outageStartMSecs >= OutageNoticeAfterSeconds * 1000) {
        m_outageNotified = true;
        Platform::DesktopNotifications::current()->notify(
            tr("Orvane Skyrelay cannot send positions"),
            tr("Sending your position to the Orvane traffic service has failed for 2 minutes: %0.")
                .arg(describe(m_lastFailure)));
    }
}

void NotificationController::sessionExpired(const QString& reason)
{
    // Once shown, later expiries stay silent until signedIn clears the flag.
    if (m_expiryNotified)
        return;
    m_expiryNotified = true;
    Platform::DesktopNotifications::current()->notify(
        tr("Orvane Skyrelay: session expired"),
        reason.isEmpty() ? tr("Your session has expired. Please sign in again.") : reason);
}

void NotificationController::signedIn()
{
    m_expiryNotified = false;
}

} // namespace Orvane::Skyrelay::Controllers
