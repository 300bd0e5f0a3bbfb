#include "netlib/authentication/oidc_session_sample.h"

#include "netlib/authentication/LOGIN_ERROR.h"
#include "netlib/authentication/SecretFingerprint.h"
#include "netlib/authentication/SignInHandOff.h"
#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ConfigurationController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <chrono>
#include <optional>

namespace Orvane::Library::Authentication::Controllers
{

using Library::Controllers::Clock;
using Library::Controllers::ConfigurationController;
using Library::Controllers::LogType;
using web::http::oidc::details::oidc_strings;
using web::http::oidc::experimental::oidc_error_kind;
using web::http::oidc::experimental::oidc_exception;
using web::http::oidc::experimental::oidc_token;

const char* const oidc_session_sample::kRedirectUri = "orvane-traffic-desktop://oidc_sign_in_redirect";

namespace
{
constexpr int kDefaultTimeOffset = 2;
constexpr int kPollPauseMs = 100;

// The identity service's calls block the thread that runs the attempt (the relay's main thread for a
// silent renewal), so each gets a short time-out and the calls of one network phase (discovery, token
// request, key set) share one budget of two time-outs: a stalled service freezes nothing for long.
constexpr std::chrono::seconds kRequestTimeout{10};
constexpr int kRequestsPerPhaseBudget = 2;

// One network phase's budget, lifted when the phase ends.
class NetworkPhase final
{
public:
    explicit NetworkPhase(web::http::oidc::experimental::oidc_config& config) : m_config(config)
    {
        m_config.set_deadline(std::chrono::steady_clock::now() + kRequestsPerPhaseBudget * m_config.timeout());
    }
    ~NetworkPhase() { m_config.clear_deadline(); }
    Q_DISABLE_COPY(NetworkPhase)

private:
    web::http::oidc::experimental::oidc_config& m_config;
};

void log(const QString& message, LogType type)
{
    ConfigurationController::instance()->log(message, type);
}

QString text(const char* source)
{
    return QCoreApplication::translate("oidc_session_sample", source);
}

QString unreachableMessage()
{
    return text("Could not connect to Orvane Identity Server");
}

// Lets the event loop run for `msecs`: the relay's URL handler runs on this thread and must be able
// to write the redirect while the attempt waits for it. False when the application was told to quit
// meanwhile (QCoreApplication::exit ends every running event loop, this one too).
bool runEventLoopFor(int msecs)
{
    constexpr int kPauseOver = 1;
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, [&loop] { loop.exit(kPauseOver); });
    return loop.exec() == kPauseOver;
}
} // namespace

oidc_session_sample::oidc_session_sample(std::string session_name, std::string client_id, std::string client_secret,
                                         std::string identity_base_uri, std::string listen_base_uri, int listen_port,
                                         std::string scope)
    : m_config(std::move(client_id), std::move(client_secret), std::move(identity_base_uri), std::move(listen_base_uri),
               listen_port, std::move(scope), std::string()),
      m_session_name(std::move(session_name))
{
    // Expiry is measured with the system's one clock, which tests can set.
    m_config.set_clock([] { return static_cast<int64_t>(Clock::nowSecs()); });
    m_config.set_timeout(kRequestTimeout);
}

oidc_session_sample::~oidc_session_sample() = default;

void oidc_session_sample::report_success()
{
    if (m_outcome_reported)
        return;
    m_outcome_reported = true;
    auth_success();
}

void oidc_session_sample::report_error(const QString& message, int code)
{
    // One attempt has one outcome: a second report would make the token maintainer count (and
    // retry) one failure twice.
    if (m_outcome_reported) {
        log(QStringLiteral("oidc_session_sample::report_error[%0][%1] dropped: the attempt already ended")
                .arg(code)
                .arg(message),
            LogType::Debug);
        return;
    }
    m_outcome_reported = true;
    auth_error(message, code);
}

void oidc_session_sample::run()
{
    // Clock check: tokens obtained only moments ago (or in the future) mean this computer's clock
    // cannot be trusted for expiry times.
    if (m_last_token_time > 0) {
        const int64_t now = Clock::nowSecs();
        const int64_t elapsed = now - m_last_token_time;
        const int offset = m_time_offset > 0 ? m_time_offset : kDefaultTimeOffset;
        log(QStringLiteral("OIDC_run_LastTokenGenrationTime_check[%0][%1][%2][%3]")
                .arg(now)
                .arg(m_last_token_time)
                .arg(elapsed)
                .arg(offset),
            LogType::Debug);
        if (elapsed <= offset) {
            report_error(text("We had problems authenticating your account. Please check that your computer time is "
                              "correct and try again."),
                         CLOCK_MISMATCH);
            return;
        }
    }

    std::optional<NetworkPhase> phase(std::in_place, m_config);
    try {
        m_config.initialize_oidc_client();
    } catch (const std::exception& e) {
        log(QStringLiteral("OIDC_run ERROR:%0. Exception in call of initialize_oidc_client()\nIdentity server:%1")
                .arg(QString::fromStdString(e.what()), QString::fromStdString(m_config.identity_base_uri())),
            LogType::Error);
        report_error(unreachableMessage(), IDENTITY_SERVER_UNREACHABLE);
        return;
    }

    load_refresh_token_from_disk();
    const bool renewed = refresh_tokens();
    phase.reset();
    if (renewed) {
        report_success();
        return;
    }
    if (!m_refresh_token.empty()) {
        // The stored grant stays valid when the identity service only failed to answer: the session
        // ends only when the service says so.
        if (m_refresh_failure_transient)
            report_error(unreachableMessage(), IDENTITY_SERVER_UNREACHABLE);
        else
            report_error(text("Your session has expired. Please sign in again."), SESSION_EXPIRED);
        return;
    }
    start_hybrid_flow();
}

bool oidc_session_sample::client_credentials_missing(const char* operation) const
{
    if (!m_config.client_key().empty() && !m_config.client_secret().empty())
        return false;
    log(QStringLiteral("%0[Skipped %1 session sample because client id or secret is empty.Please see instructions")
            .arg(QLatin1String(operation), QString::fromStdString(m_session_name)),
        LogType::Debug);
    return true;
}

bool oidc_session_sample::refresh_tokens()
{
    m_refresh_failure_transient = false;
    log(QStringLiteral("OIDC_refresh_tokens_CALL[%0]").arg(fingerprint(m_refresh_token)), LogType::Debug);
    if (m_refresh_token.empty())
        return false;
    if (client_credentials_missing("OIDC_refresh_tokens"))
        return false;

    if (m_config.expected_subject().empty())
        m_config.set_expected_subject(m_expected_subject);
    web::uri_builder body;
    body.append_query(oidc_strings::grant_type, oidc_strings::refresh_token);
    body.append_query(oidc_strings::refresh_token, web::uri::encode_data_string(m_refresh_token), false);
    try {
        m_config._request_token(body).get();
    } catch (const oidc_exception& e) {
        // invalid_grant (revoked, expired or reused) and other refusals end the session; no answer,
        // a 5xx or an unreadable answer is a passing failure.
        m_refresh_failure_transient = !e.is_session_ended() && e.kind() != oidc_error_kind::rejected;
        log(QStringLiteral("OIDC_refresh_tokens ERROR:%0").arg(QString::fromStdString(e.what())), LogType::Error);
        return false;
    } catch (const std::exception& e) {
        m_refresh_failure_transient = true;
        log(QStringLiteral("OIDC_refresh_tokens ERROR:%0").arg(QString::fromStdString(e.what())), LogType::Error);
        return false;
    }
    return true;
}

void oidc_session_sample::start_hybrid_flow()
{
    log(QStringLiteral("OIDC_start_hybrid_flow_CALL"), LogType::Debug);
    if (client_credentials_missing("OIDC_start_hybrid_flow"))
        return;
    const oidc_token& token = m_config.token();
    if (token.is_valid_access_token() && token.expires_in() > 0)
        return;
    if (authorization_code_flow())
        report_success();
    else
        report_error(text("Authorization failed for %0.").arg(QString::fromStdString(m_session_name)),
                     AUTHORIZATION_FAILED);
}

bool oidc_session_sample::open_browser_auth()
{
    std::string url;
    try {
        url = m_config.build_authorization_uri(true, oidc_strings::hybrid, false, kRedirectUri) + "&prompt=login";
    } catch (const std::exception& e) {
        log(QStringLiteral("OIDC_open_browser_auth ERROR:%0").arg(QString::fromStdString(e.what())), LogType::Error);
        return false;
    }
    m_config.set_custom_uri(kRedirectUri);
    const QString address = QString::fromStdString(url);
    log(QStringLiteral("OIDC_open_browser_auth_CALL[%0]").arg(redactedUrl(address)), LogType::Debug);
    QString error;
    m_browser = Platform::SystemBrowser::open(address, &error);
    if (!m_browser) {
        log(QStringLiteral("OIDC_open_browser_auth ERROR:%0").arg(error), LogType::Error);
        report_error(text("The web browser could not be opened for the sign-in (%0).").arg(error),
                     AUTHORIZATION_FAILED);
        return false;
    }
    return true;
}

std::string oidc_session_sample::signed_in_subject() const
{
    const web::json::value& claims = m_config.id_token_claims();
    if (claims.is_object() && claims.has_string_field("sub"))
        return claims.at("sub").as_string();
    return m_expected_subject;
}

namespace
{
// The "state" of a redirect URL's answer (its fragment, or its query when it has none).
QString stateOf(const QByteArray& redirect)
{
    const QString text = QString::fromUtf8(redirect);
    const int hash = text.indexOf(QLatin1Char('#'));
    const QUrlQuery parameters(hash < 0 ? text.section(QLatin1Char('?'), 1) : text.mid(hash + 1));
    return parameters.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
}
} // namespace

bool oidc_session_sample::authorization_code_flow()
{
    // Before the browser opens, the record must exist, or the redirect could never arrive. A redirect
    // left over from an earlier attempt answers another request and is never taken for this one.
    if (!SignInHandOff::read()) {
        log(QStringLiteral("sharedMemory attachment is failed"), LogType::Debug);
        report_error(text("Network error."), NETWORK_ERROR);
        return false;
    }
    if (!open_browser_auth())
        return false;

    // Only a redirect that answers this attempt's request is taken: another relay of this user may be
    // waiting for its own in the same record, and anything else is forged.
    const QString ownState = QString::fromStdString(m_config.state());
    const auto ours = [&ownState](const QByteArray& redirect) {
        return redirect.contains("id_token") && !ownState.isEmpty() && stateOf(redirect) == ownState;
    };
    QElapsedTimer waited;
    waited.start();
    QByteArray received;
    QList<QByteArray> ignored;
    for (;;) {
        if (m_browser && m_browser->failed) {
            log(QStringLiteral("OIDC_open_browser_auth ERROR:no web browser could be opened: %0")
                    .arg(m_browser->reason),
                LogType::Error);
            report_error(text("The web browser could not be opened for the sign-in (%0).").arg(m_browser->reason),
                         AUTHORIZATION_FAILED);
            return false;
        }
        const std::optional<QList<QByteArray>> waiting = SignInHandOff::entries();
        if (!waiting) {
            log(QStringLiteral("sharedMemory attachment is failed"), LogType::Debug);
            report_error(text("Network error."), NETWORK_ERROR);
            return false;
        }
        if (std::any_of(waiting->begin(), waiting->end(), ours)) {
            if (const std::optional<QByteArray> taken = SignInHandOff::take(ours)) {
                received = *taken;
                break;
            }
        }
        // Anything else (an error redirect, another sign-in's or a forged answer) is left alone; a
        // redirect that claims to answer a request is noted once.
        for (const QByteArray& other : *waiting) {
            if (other.contains("id_token") && !ignored.contains(other)) {
                ignored.append(other);
                log(QStringLiteral("OIDC_authorization_code_flow[ignored a redirect that answers no request of this "
                                   "sign-in (state %0)]")
                        .arg(fingerprint(stateOf(other))),
                    LogType::Information);
            }
        }
        if (waited.elapsed() >= m_browser_phase_limit.count()) {
            log(QStringLiteral("OIDC_authorization_code_flow ERROR:%0")
                    .arg(QStringLiteral("no sign-in redirect arrived within %0 s")
                             .arg(m_browser_phase_limit.count() / 1000.0)),
                LogType::Error);
            return false;
        }
        if (!runEventLoopFor(kPollPauseMs)) {
            log(QStringLiteral("OIDC_authorization_code_flow ERROR:%0")
                    .arg(QStringLiteral("the application is quitting")),
                LogType::Error);
            return false;
        }
    }

    const QString redirect = QString::fromUtf8(received);
    log(QStringLiteral("OIDC_authorization_code_flow[%0]").arg(redactedUrl(redirect)), LogType::Debug);

    const int hash = redirect.indexOf(QLatin1Char('#'));
    const QString fragment = hash < 0 ? redirect : redirect.mid(hash + 1);
    // The wait for the browser had its own bound; the code exchange gets a fresh network budget.
    const NetworkPhase phase(m_config);
    try {
        m_config.token_from_form_post(web::uri(("?" + fragment).toStdString())).get();
        const oidc_token& token = m_config.token();
        return token.is_valid_access_token() && token.expires_in() > 0;
    } catch (const std::exception& e) {
        log(QStringLiteral("OIDC_authorization_code_flow ERROR:%0").arg(QString::fromStdString(e.what())),
            LogType::Error);
        return false;
    }
}

void oidc_session_sample::load_refresh_token_from_disk()
{
    oidc_token token;
    token.set_refresh_token(m_refresh_token);
    token.set_expires_in(oidc_token::undefined_expiration);
    m_config.set_token(token);
}

void oidc_session_sample::save_refresh_token_to_disk()
{
    // The session keeps the new refresh token and the time it came; the login controller writes both
    // to the settings file.
    m_refresh_token = m_config.token().refresh_token();
    m_last_token_time = Clock::nowSecs();
}

} // namespace Orvane::Library::Authentication::Controllers
