/*
 * Drives token renewal from a repeating timer. Each tick with a stored refresh token calls
 * refreshToken, which runs LoginController::login; its loggedIn or loginError report lands in
 * onLoggedIn or onLoginError. The flags m_busy, m_retry, m_retryCount and m_retryPending are
 * shared between these methods: they allow one renewal at a time and keep the busy flag set across
 * a deferred retry. A second timer keeps trying to flush tokens held in memory after a failed
 * settings write.
 */
#include "netlib/controllers/TokenController.h"

#include "netlib/authentication/LoginController.h"
#include "netlib/authentication/SecretFingerprint.h"
#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "netlib/controllers/ProcessSingleton.h"
#include "netlib/controllers/SessionStore.h"

#include <QTimer>
#include <limits>

namespace Orvane::Library::Controllers
{

using Authentication::fingerprint;
using Authentication::Controllers::LOGIN_ERROR;
using Authentication::Controllers::LoginController;

namespace
{
void log(const QString& message)
{
    ConfigurationController::instance()->log(message, LogType::Debug);
}
} // namespace

TokenController* TokenController::instance()
{
    return ProcessSingleton<TokenController>::instance([] { return new TokenController(); });
}

TokenController::TokenController() : m_timer(new QTimer(this))
{
    // Ticking starts at construction with kInitialIntervalMs (120 s); onLoggedIn replaces this
    // interval once a token lifetime is known.
    m_timer->setInterval(kInitialIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &TokenController::onTimeout);
    m_timer->start();

    m_storeRetry = new QTimer(this);
    m_storeRetry->setObjectName(QStringLiteral("storeRetry"));
    m_storeRetry->setInterval(kStoreRetryMs);
    connect(m_storeRetry, &QTimer::timeout, this, [this] {
        // The retry timer keeps firing every 30 s until flushHeld reports the held values written;
        // only then does it stop and emit storeRecovered.
        if (!ConfigurationCore::flushHeld())
            return;
        m_storeRetry->stop();
        ConfigurationController::instance()->log(
            QStringLiteral("TokenController::storeTokens[the tokens are stored again]"), LogType::Information);
        emit storeRecovered();
    });

    // The proxy current at construction is passed here; refreshToken asks for the instance again
    // with the proxy current at that moment.
    m_loginController = LoginController::instance(this, ConfigurationController::instance()->proxy());
    connect(m_loginController, &LoginController::loggedIn, this, &TokenController::onLoggedIn);
    connect(m_loginController, &LoginController::loginError, this, &TokenController::onLoginError);
}

TokenController::~TokenController() = default;

int TokenController::intervalForLifetime(qint64 secondsLeft)
{
    // An unknown lifetime (the provider named none): renew at the failure cadence.
    if (secondsLeft == -1)
        return kFailureIntervalMs;
    // Example: 3600 s left gives 3,600,000 − 60,000 = 3,540,000 ms; 30 s left gives −30,000, which
    // is raised to 5000 ms. The upper bound keeps a huge lifetime within int.
    const qint64 wanted = secondsLeft * 1000 - kRenewAheadMs;
    return static_cast<int>(qBound<qint64>(kShortestIntervalMs, wanted, std::numeric_limits<int>::max()));
}

bool TokenController::endsSession(int code)
{
    return code == Authentication::Controllers::SESSION_EXPIRED ||
           code == Authentication::Controllers::INVALID_CREDENTIALS ||
           code == Authentication::Controllers::AUTHORIZATION_FAILED;
}

void TokenController::refreshToken(bool force, bool retry)
{
    log(QStringLiteral("TokenController::refreshToken[%0][%1]").arg(force ? 1 : 0).arg(retry ? 1 : 0));
    // A non-forced call while busy, such as a tick during a pending retry, is dropped.
    if (m_busy && !force)
        return;
    // Even a forced request never starts a second renewal beside a running one: both would spend the
    // same rotating refresh token.
    if (m_loginController->isSigningIn()) {
        log(QStringLiteral("TokenController::refreshToken[a sign-in attempt is running]"));
        return;
    }
    // These flags are reset before login because the outcome arrives during the call: onLoginError
    // may set m_retryPending before login returns.
    m_retry = retry;
    m_retryPending = false;
    m_busy = true;

    const QString token = ConfigurationController::getSettings(QStringLiteral("user/token")).toString();
    const QString refresh = ConfigurationController::getSettings(QStringLiteral("user/refresh_token")).toString();
    // The instance is asked for again with the proxy current now, so a proxy changed since
    // construction is passed along.
    m_loginController = LoginController::instance(this, ConfigurationController::instance()->proxy());
    m_loginController->login(token, refresh);
    // The outcome has been handled by now; an attempt that reported nothing leaves nothing pending.
    if (!m_retryPending)
        m_busy = false;
}

void TokenController::onTimeout()
{
    // With no refresh token stored there is no session to renew, so the tick does nothing.
    if (ConfigurationController::getSettings(QStringLiteral("user/refresh_token")).toString().isEmpty())
        return;
    log(QStringLiteral("TokenController::Timmer_timeout[%0]")
            .arg(fingerprint(ConfigurationController::getSettings(QStringLiteral("user/token")).toString())));
    refreshToken(false, false);
}

void TokenController::onLoggedIn(const QString& accessToken, const QString& refreshToken, int expiresIn)
{
    log(QStringLiteral("TokenController::LoginController::loggedIn[%0]").arg(fingerprint(accessToken)));
    const bool stored = SessionStore::storeTokens(accessToken, refreshToken);
    if (!stored) {
        // The provider has rotated the refresh token: the new one must not be lost with the file.
        const QString reason = ConfigurationCore::writeError();
        ConfigurationController::instance()->log(
            QStringLiteral("TokenController::storeTokens[%0][the tokens are kept for this run]").arg(reason),
            LogType::Error);
        if (!m_storeRetry->isActive())
            m_storeRetry->start();
        emit storeFailed(reason);
    }
    // A success ends the renewal and resets the retry budget, so a later failure gets all three
    // retries again.
    m_busy = false;
    m_retry = false;
    m_retryCount = 0;
    // Setting the interval restarts the timer: only when the lifetime changed.
    const int interval = intervalForLifetime(expiresIn);
    if (interval != m_timer->interval())
        m_timer->setInterval(interval);
    emit tokenAcquired(accessToken, refreshToken);
}

void TokenController::onLoginError(LOGIN_ERROR error, const QString& reason)
{
    const int code = static_cast<int>(error);
    m_busy = false;
    log(QStringLiteral("TokenController::LoginController::loginError[%0]").arg(reason));

    // Example: with retry asked, failures one to three each schedule another forced attempt; the
    // fourth failure falls through to the failure path below.
    if (m_retry && m_retryCount < kMaxRetries) {
        ++m_retryCount;
        log(QStringLiteral("TokenController::Retry_Token[%0]").arg(m_retryCount));
        // Deferred, so the main thread keeps running during the pause; busy until it starts.
        m_busy = true;
        m_retryPending = true;
        QTimer::singleShot(m_retryPauseMs, this, [this] { refreshToken(true, true); });
        return;
    }

    // Network errors get a fixed translated message; every other code passes the provider's reason
    // through unchanged.
    const QString message = code == Authentication::Controllers::NETWORK_ERROR
                                ? tr("Unable to reach Orvane Server: Host not found.")
                                : reason;
    if (endsSession(code)) {
        m_loginController->logout();
    } else {
        // A passing failure: the stored tokens stay and the next tick renews with them.
        log(QStringLiteral("TokenController::LoginController::loginError[%0][keeping the stored tokens]").arg(code));
    }
    emit failed(code, message);
    // The failure cadence replaces the lifetime interval until the next success. It is set only
    // when different, because setting the interval restarts the timer.
    if (m_timer->interval() != kFailureIntervalMs)
        m_timer->setInterval(kFailureIntervalMs);
}

} // namespace Orvane::Library::Controllers
