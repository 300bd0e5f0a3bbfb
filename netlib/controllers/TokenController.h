#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/authentication/LOGIN_ERROR.h"

#include <QObject>
#include <QString>

class QTimer;

namespace Orvane::Library::Authentication::Controllers
{
class LoginController;
}

namespace Orvane::Library::Controllers
{

// Keeps the user's access token fresh: renews it one minute before it expires, stores the tokens
// and tells the relay about new tokens and failures.
//
//   timer tick ──(no "user/refresh_token")──> nothing
//      │ (stored refresh token)
//      v
//   refreshToken(force, retry) ──(busy and not forced)──> ignored
//      └─ LoginController::login  (synchronous; its outcome arrives before it returns)
//           loggedIn(access, refresh, s) ─> store "user/token", "user/refresh_token"
//                                          timer = s*1000 - 60000 ms (at least 5 s)
//                                          ─> tokenAcquired(access, refresh)
//           loginError(code, reason) ─(retry asked, fewer than 3 retries)─> again after 1 s
//                 │ otherwise
//                 ├ SESSION_EXPIRED, INVALID_CREDENTIALS, AUTHORIZATION_FAILED:
//                 │      logout() ─> loggedOut (the relay forgets the tokens)
//                 ├ NETWORK_ERROR, CLOCK_MISMATCH, IDENTITY_SERVER_UNREACHABLE (and others):
//                 │      the stored tokens stay; the next tick tries again
//                 └─> failed(code, message); timer = 60000 ms
//
// The tokens are stored before anyone hears of them. When the settings file cannot take them (a
// full disk), they are kept in memory for this run, the write is retried every 30 s, and
// storeFailed tells the relay; the user is never signed out for a write of ours that failed.
//
// All of it runs on the controller's thread; one renewal at a time.
class ORVANENET_EXPORT TokenController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TokenController)

public:
    static constexpr int kInitialIntervalMs = 120000;
    static constexpr int kFailureIntervalMs = 60000;
    static constexpr int kRenewAheadMs = 60000;
    // An access token with less than a minute left is renewed this soon, not in a spin.
    static constexpr int kShortestIntervalMs = 5000;
    static constexpr int kRetryPauseMs = 1000;
    static constexpr int kMaxRetries = 3;
    static constexpr int kStoreRetryMs = 30000;

    static TokenController* instance();

    // How long a failed renewal waits before its retry (kRetryPauseMs unless set; tests shorten it).
    void setRetryPause(int msecs) { m_retryPauseMs = msecs; }

    // Starts a renewal unless one is running; `force` starts one anyway (never two at once),
    // `retry` retries a failure of this renewal up to three times.
    void refreshToken(bool force, bool retry);

    // The timer interval for an access token with `secondsLeft` seconds to live.
    static int intervalForLifetime(qint64 secondsLeft);
    // True for the failures after which only a new sign-in helps.
    static bool endsSession(int code);

signals:
    void failed(int number, const QString& error);
    void refreshed();
    void tokenAcquired(QString accessToken, QString refreshToken);
    // The tokens could not be written to the settings file (they are kept in memory), and later were.
    void storeFailed(const QString& reason);
    void storeRecovered();

private:
    TokenController();
    ~TokenController() override;

    void onTimeout();
    void onLoggedIn(const QString& accessToken, const QString& refreshToken, int expiresIn);
    void onLoginError(Authentication::Controllers::LOGIN_ERROR error, const QString& reason);

    bool m_busy = false;
    QTimer* m_timer = nullptr;
    Authentication::Controllers::LoginController* m_loginController = nullptr;
    bool m_retry = false;
    int m_retryCount = 0;
    bool m_retryPending = false;
    QTimer* m_storeRetry = nullptr;
    int m_retryPauseMs = kRetryPauseMs;
};

} // namespace Orvane::Library::Controllers
