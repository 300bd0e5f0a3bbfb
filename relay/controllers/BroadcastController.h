#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

namespace Orvane::Skyrelay::Controllers
{

// Sends the plug-in's flight data to the traffic service, drops repeats of an unchanged position,
// records each outcome for the status window and fetches the newest report the service holds.
//
// One send (broadcast runs on the thread that delivers plug-in messages):
//
//   broadcast(data) ── recording off / same position (< 1e-7) within 25 s? ── drop
//        └─ postREST ── offline ──> status 12163, no request
//             │         no "user/token" ──> nothing
//             └─ new QThread + RESTUtilities (moved to it)
//                  thread started ──> httpPost ... answer or send time-out
//                     RESTResponse ──> status 200                  (on the send thread)
//                     RESTError    ──> log, 401/expiring token: getValidToken, status code
//                     finished(c)  ──> thread exits ──> client and thread deleted
//
// The send time-out bounds every send, so a service that never answers keeps at most
// rate x time-out send threads alive. A renewal (getValidToken) is posted to the token
// maintainer's thread; the next send reads "user/token" afresh. Sends refused together ask for one
// renewal: a request is dropped while another is on its way, when the token it failed with has
// already been replaced, and within a minute of the last one while the stored token is still valid.
//
// The broadcaster lives on the application's main thread whatever thread first asks for it: the
// report queries run there. "Now" is read through the library's Clock.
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
    // A position that no answer confirms within this long (no data moving) is given up: a newer one
    // has long replaced it.
    static constexpr int DefaultSendTimeoutMs = 10000;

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

    // The transfer time-out of each send (ms without data moving).
    void setSendTimeout(int msecs);
    int sendTimeout() const;
    // Send threads started and not yet ended.
    int liveSendCount() const;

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
    void sendFailed(int code, const QString& token);
    // getValidToken for a request that failed with `failedToken`.
    void requestRenewal(const QString& failedToken);

    mutable QMutex m_mutex; // guards the repeat filter and the renewal handler
    QDateTime m_lastBroadcastTime;
    std::optional<Position> m_lastPosition;
    std::function<void()> m_renewalHandler;

    std::atomic<int> m_sendTimeoutMs{DefaultSendTimeoutMs};
    std::atomic<int> m_liveSends{0};
    std::atomic<bool> m_renewalQueued{false};
    qint64 m_lastRenewalSecs = 0; // main thread only
};

} // namespace Orvane::Skyrelay::Controllers
