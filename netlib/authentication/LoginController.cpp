/*
 * Drives sign-in through one process-wide controller. login() reads the identity server address
 * and the stored refresh token, time offset and last token time, gives them to a fresh
 * orvOIDCUtility along with the time limits, the remembered subject and the proxy, then calls
 * run(). The utility's oidcResponse and oidcError signals go to handlers that write tokens or
 * reset the token time through SessionStore before emitting loggedIn or loginError. m_signingIn
 * stays set while run() is on the stack, so a nested login() does nothing.
 */
#include "netlib/authentication/LoginController.h"

#include "netlib/authentication/SecretFingerprint.h"
#include "netlib/authentication/orvOIDCUtility.h"
#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ProcessSingleton.h"
#include "netlib/controllers/SessionStore.h"

#include <QJsonObject>
#include <QNetworkProxy>
#include <QUrl>
#include <stdexcept>

namespace Orvane::Library::Authentication::Controllers
{

using Library::Controllers::ConfigurationController;
using Library::Controllers::LogType;
using Library::Controllers::ProcessSingleton;
using Library::Controllers::SessionStore;
using web::http::oidc::experimental::oidc_config;

namespace
{
// Fallback offset for when "user/timeoffset" is absent, zero or negative: a stored -5, or "abc"
// (which toInt turns into 0), also yields 2.
constexpr int kDefaultTimeOffset = 2;

void log(const QString& message, LogType type)
{
    ConfigurationController::instance()->log(message, type);
}
} // namespace

// Registers the enum under both spellings, so queued connections whose signatures name it either
// way can copy the value.
LoginController::LoginController()
{
    qRegisterMetaType<LOGIN_ERROR>("LOGIN_ERROR");
    qRegisterMetaType<LOGIN_ERROR>("Orvane::Library::Authentication::Controllers::LOGIN_ERROR");
}

LoginController::~LoginController() = default;

// Stores the pointer, not a copy: the proxy object must outlive the attempts that use it, and
// passing nullptr drops it.
LoginController* LoginController::instance(QObject* /*parent*/, QNetworkProxy* proxy)
{
    LoginController* existing = ProcessSingleton<LoginController>::instance([] { return new LoginController(); });
    existing->m_proxy = proxy;
    return existing;
}

void LoginController::login(QString /*token*/, QString /*refreshToken*/)
{
    // Guards against a nested call, because run() can keep the event loop turning and a login()
    // can arrive during an attempt.
    if (m_signingIn) {
        log(QStringLiteral("LoginController::login[a sign-in attempt is already running]"), LogType::Debug);
        return;
    }
    m_signingIn = true;

    QString identity;
    try {
        identity = ConfigurationController::instance()->getServer(QStringLiteral("server/identity"));
    } catch (const std::logic_error&) {
        // Cannot happen for this key; discovery then reports the service as unreachable.
    }
    const QString refreshToken = ConfigurationController::getSettings(QStringLiteral("user/refresh_token")).toString();
    const QVariant storedOffset = ConfigurationController::getSettings(QStringLiteral("user/timeoffset"));
    int timeOffset = storedOffset.isNull() ? kDefaultTimeOffset : storedOffset.toInt();
    if (timeOffset <= 0)
        timeOffset = kDefaultTimeOffset;
    // 0 when the setting was never stored.
    const qint64 lastTokenTime =
        ConfigurationController::getSettings(QStringLiteral("user/lasttokentime"), 0).toLongLong();

    // Tokens appear in the log only as fingerprints.
    log(QStringLiteral("LoginController::login[%0][%1][%2][%3]")
            .arg(identity, fingerprint(refreshToken))
            .arg(timeOffset)
            .arg(lastTokenTime),
        LogType::Debug);

    auto* utility = new orvOIDCUtility(identity.toStdString());
    utility->set_refresh_token(refreshToken.toStdString());
    utility->set_time_offset(timeOffset);
    utility->set_last_token_time(lastTokenTime);
    // The limits and the subject are copied for each attempt, so setter calls take effect on the
    // next login().
    utility->set_browser_phase_limit(std::chrono::milliseconds(m_browserPhaseLimitMs));
    utility->set_expected_subject(m_subject);
    utility->config().set_timeout(std::chrono::milliseconds(m_requestTimeLimitMs));
    useProxy(utility->config());
    connect(utility, &orvOIDCUtility::oidcResponse, this,
            [this, utility](oidc_config* config) { onOidcResponse(utility, config); });
    connect(utility, &orvOIDCUtility::oidcError, this,
            [this, utility](const QString& message, int code) { onOidcError(utility, message, code); });
    utility->run();
    // Also when the attempt reported nothing (a client without identifier or secret).
    utility->deleteLater();
    // Cleared only after run() returns, so a login() made from a loggedIn or loginError handler is
    // ignored.
    m_signingIn = false;
}

void LoginController::useProxy(oidc_config& config) const
{
    // With no usable proxy, the configuration is left as it is.
    if (!m_proxy || m_proxy->type() == QNetworkProxy::NoProxy || m_proxy->hostName().isEmpty())
        return;
    if (m_proxy->type() != QNetworkProxy::HttpProxy) {
        // cpprestsdk speaks to HTTP proxies only; the settings build no other kind.
        log(QStringLiteral("LoginController::login[proxy of type %0 not used]").arg(m_proxy->type()), LogType::Error);
        return;
    }
    QUrl address;
    address.setScheme(QStringLiteral("http"));
    address.setHost(m_proxy->hostName());
    address.setPort(m_proxy->port());
    web::web_proxy proxy(web::uri(address.toString(QUrl::FullyEncoded).toStdString()));
    if (!m_proxy->user().isEmpty())
        proxy.set_credentials(web::credentials(m_proxy->user().toStdString(), m_proxy->password().toStdString()));
    log(QStringLiteral("LoginController::login[proxy %0][%1]")
            .arg(address.toString(), m_proxy->user().isEmpty() ? QStringLiteral("no user") : m_proxy->user()),
        LogType::Debug);
    config.set_proxy(std::move(proxy));
}

// Forgetting the subject lets the next attempt sign in as any user. Stored tokens are not touched
// here.
void LoginController::logout()
{
    m_subject.clear();
    emit loggedOut();
}

// Keeps the tokens in members only; no setting is written.
void LoginController::loginResponseSucceed(const QJsonDocument& response)
{
    const QJsonObject object = response.object();
    m_accessToken = object.value(QStringLiteral("access_token")).toString();
    m_refreshToken = object.value(QStringLiteral("refresh_token")).toString();
}

// A 200 is not an error. A 400 becomes INVALID_CREDENTIALS with the server's "error" text; any
// other status, such as 401 or 503, becomes NETWORK_ERROR.
void LoginController::loginResponseError(int status, const QJsonDocument& response)
{
    if (status == 200)
        return;
    const QString error = response.object().value(QStringLiteral("error")).toString();
    if (status == 400)
        emit loginError(INVALID_CREDENTIALS, tr("Invalid user credentials (") + error + QStringLiteral(")."));
    else
        emit loginError(NETWORK_ERROR, error);
}

void LoginController::onOidcResponse(orvOIDCUtility* utility, oidc_config* config)
{
    const QString accessToken = QString::fromStdString(config->token().access_token());
    const QString refreshToken = QString::fromStdString(config->token().refresh_token());
    const qint64 secondsLeft = config->time_until_access_token_expires();
    // Clamps the remaining seconds to the int range for the signal, so a value beyond
    // 2,147,483,647 goes out as that maximum.
    const int expiresIn =
        static_cast<int>(qBound<qint64>(std::numeric_limits<int>::min(), secondsLeft, std::numeric_limits<int>::max()));
    log(QStringLiteral("LoginController::login_oidcResponse[%0][%1][%2]")
            .arg(fingerprint(accessToken), fingerprint(refreshToken))
            .arg(expiresIn),
        LogType::Debug);

    // Remembered so that the next renewal is checked against this user.
    m_subject = utility->signed_in_subject();
    // Stored before anyone hears of the new tokens: the previous refresh token is spent.
    SessionStore::storeTokens(accessToken, refreshToken);
    SessionStore::storeTokenTime(static_cast<qint64>(utility->last_token_time()));
    emit loggedIn(accessToken, refreshToken, expiresIn);
    utility->deleteLater();
}

void LoginController::onOidcError(orvOIDCUtility* utility, const QString& message, int code)
{
    log(QStringLiteral("LoginController::login_oidcError[%0][%1]").arg(code).arg(message), LogType::Debug);
    // Reset first, so that the next attempt passes the clock check whatever reacts to the signal.
    SessionStore::storeTokenTime(0);
    // The utility's code passes through unchecked. LOGIN_ERROR is an int, so values outside the
    // enum still reach the relay.
    emit loginError(static_cast<LOGIN_ERROR>(code), message);
    utility->deleteLater();
}

} // namespace Orvane::Library::Authentication::Controllers
