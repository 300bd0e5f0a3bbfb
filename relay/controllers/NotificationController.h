#pragma once

#include <QObject>
#include <QString>

namespace Orvane::Skyrelay::Controllers
{

// Tells the user, through the desktop's notifications, what needs their attention while the relay
// runs unseen: the session has expired, sending has failed for two minutes, sending works again.
// Each is said once per episode, never per position. It also writes an outage's start and end to
// the log, with how many sends failed.
//
//   send outcome (StatusController::serverResponseRecorded, queued to the main thread)
//     first failure ──> log "outage started", episode opens
//     failures for 2 min ──> notification "failed for 2 minutes" (once)
//     success ──> log "outage ended" with the count; "works again" when the user was told
//   session ended (the tray window) ──> notification "session expired" until the next sign-in
//
// Lives on the main thread; time is read through the library's Clock.
class NotificationController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(NotificationController)

public:
    // Failures for this long make an outage worth a notification.
    static constexpr qint64 OutageNoticeAfterSeconds = 120;

    static NotificationController* instance();

    // Follows every recorded send from now on.
    void followSends();

public slots:
    // One send's outcome: 200 is a success, anything else a failure.
    void sendRecorded(int code);
    // The session ended without the user signing out; said once until the next sign-in.
    void sessionExpired(const QString& reason);
    void signedIn();

private:
    NotificationController();

    qint64 m_outageStartMSecs = -1; // -1 while sends succeed
    int m_failedSends = 0;
    int m_lastFailure = 0;
    bool m_outageNotified = false;
    bool m_expiryNotified = false;
};

} // namespace Orvane::Skyrelay::Controllers
