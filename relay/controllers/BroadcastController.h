#pragma once

#include "relay/controllers/PositionSender.h"

#include <QDateTime>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace Orvane::Skyrelay::Controllers
{

// Sends the plug-in's flight data to the traffic service, drops repeats of an unchanged position,
// records each outcome for the status window and fetches the newest report the service holds.
//
// One send (broadcast runs on the thread that delivers plug-in messages):
//
//   broadcast(data) ── recording off / same position (< 1e-7) within 25 s? ── drop
//        └─ postREST ── no "user/token" ──> nothing
//             │         offline ──> status 12163; the position waits for the network
//             └─ PositionSender::enqueue ──> one sender thread, one kept-alive connection, in order
//                  200          ──> status 200
//                  401          ──> log, renewal, status 401; the position goes again once with the new token
//                  other status ──> log (renewal for an expiring token), status code
//                  no answer    ──> status 0; the position waits and goes when the service answers again
//
// A renewal (getValidToken) is posted to the token maintainer's thread. Sends refused together ask
// for one renewal: a request is dropped while another is on its way, when the token it failed with
// has already been replaced, and within a minute of the last one while the stored token is still
// valid.
//
// The broadcaster lives on the application's main thread whatever thread first asks for it: the
// report queries run there. "Now" is read through the library's Clock; the settings read for every
// message come from the in-memory SettingsSnapshot.
class BroadcastController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(BroadcastController)

public:
    // Position and heading closer than this to the last ones count as unchanged.
    static constexpr double PositionEpsilon = 0.0000001;
    // An unchanged position is sent again once this many whole seconds have passed.
    static constexpr qint64 RepeatAfterSeconds = 25;
    // A token with this many seconds or fewer left is renewed.
    static constexpr qint64 TokenMarginSeconds = 60;
    // The total deadline of one send, however slowly the service trickles its answer.
    static constexpr int DefaultSendTimeoutMs = PositionSender::DefaultDeadlineMs;

    static BroadcastController* instance();

    void postREST(const QJsonValue& data);
    // WebSocket variants; the relay talks REST only, so they do nothing.
    void postWS(const QJsonValue& data);
    void pullWS();
    // Asks for the newest report of the signed-in user; the answer arrives as trafficInfoUpdated.
    void pullREST();

    bool isValidToken(const QString& token) const;
    // Starts a token renewal on the token maintainer's thread and returns an empty string at once.
    QString getValidToken();
    // Renewals asked for within this many seconds of the last one are dropped while the stored
    // token is still valid: a service that keeps refusing must not rotate the session per message.
    static constexpr qint64 RenewalGapSeconds = 60;

    // The total deadline of each send.
    void setSendTimeout(int msecs);
    int sendTimeout() const;
    // Positions handed to the sender and not yet done with (waiting or on the wire).
    int pendingSendCount() const;
    // The simulator is closing: gives the positions the sender still holds up to `msecs` to reach the
    // traffic service while the relay is online, so a flight's last positions are not lost to the exit.
    // Returns how many were left.
    int drain(int msecs);
    // The sender itself, for its limits and counters.
    PositionSender& sender();

    // Test seam: called on the main thread instead of posting the renewal to the token maintainer
    // (null restores it).
    void setRenewalHandler(std::function<void()> handler);
    // Test seam: forgets the last position, its time and the last renewal, as at start.
    void resetRepeatFilter();

signals:
    void finished(int code);
    // The newest report, or the error body, as indented JSON text.
    void trafficInfoUpdated(const QString& json);

public slots:
    void pull();
    void broadcast(const QJsonValue& data);
    void broadcastFinished(int code);

private:
    struct Position
    {
        double latitude = 0;
        double longitude = 0;
        double heading = 0;
    };

    BroadcastController();

    // True when the data is to be sent now (and the last broadcast time is updated).
    bool passesRepeatFilter(const QJsonValue& data);
    void sendOutcome(int code, const QString& token, bool report);
    void sendFailed(int code, const QString& token);
    // The traffic service's "/reports", read again at most once a second.
    QString reportsUrl();
    // getValidToken for a request that failed with `failedToken`.
    void requestRenewal(const QString& failedToken);

    mutable QMutex m_mutex; // guards the repeat filter and the renewal handler
    QDateTime m_lastBroadcastTime;
    std::optional<Position> m_lastPosition;
    std::function<void()> m_renewalHandler;

    std::unique_ptr<PositionSender> m_sender;
    std::atomic<bool> m_wakeConnected{false};
    QString m_reportsUrl;             // sender thread only
    qint64 m_reportsUrlReadAtMs = -1; // monotonic
    std::atomic<bool> m_renewalQueued{false};
    qint64 m_lastRenewalSecs = 0; // main thread only
};

} // namespace Orvane::Skyrelay::Controllers
