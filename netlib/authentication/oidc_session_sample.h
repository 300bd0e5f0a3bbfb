#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/platform/SystemBrowser.h"
#include "oidc/oidc_client.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Orvane::Library::Authentication::Controllers
{

// One sign-in attempt against the identity service: a silent renewal with the stored refresh token
// when there is one, the hybrid flow through the system browser when there is none. It reports
// exactly one outcome, auth_success() or auth_error(message, code), except when the client has no
// identifier or secret (then it only logs).
//
//   run ─ clock check ──(last token too recent / in the future)──────────────> auth_error(.., 7)
//       ├ initialize_oidc_client (discovery) ──(throws)──────────────────────> auth_error(.., 8)
//       ├ load_refresh_token_from_disk
//       ├ refresh_tokens ── _request_token(refresh grant) ──(ok)─────────────> auth_success()
//       │                                   ├─(grant ended / refused)────────> auth_error(.., 6)
//       │                                   └─(unreachable, 5xx, bad answer)─> auth_error(.., 8)
//       └ (no refresh token) start_hybrid_flow ── authorization_code_flow
//             clear the hand-off record ──(missing)──────────────────────────> auth_error(.., 5)
//             open_browser_auth: xdg-open <authorization URL + &prompt=login>
//               (no browser could be opened) ─────────────────────────────────> auth_error(.., 2)
//             poll the record, running the event loop ~100 ms per round, at most 5 minutes
//               (the relay's URL handler writes the redirect on this same thread); a quit of
//               the application or the bound ends it ─────────────────────────> auth_error(.., 2)
//               a redirect whose state is not this attempt's is left alone (it may be another
//               relay's, or forged) and the wait goes on
//             "id_token" with our state arrived ─ clear record ─ token_from_form_post(?<fragment>)
//                 ──(tokens)──> auth_success()   ──(anything else)──> auth_error(.., 2)
//
// Each request to the identity service has a 10 s time-out (config().set_timeout() changes it), and the
// requests of one network phase (discovery + renewal; the code exchange) share a budget of two
// time-outs: a stalled service ends the attempt with code 8 instead of freezing the thread that runs it.
class ORVANENET_EXPORT oidc_session_sample
{
public:
    oidc_session_sample(std::string session_name, std::string client_id, std::string client_secret,
                        std::string identity_base_uri, std::string listen_base_uri, int listen_port, std::string scope);

    virtual void auth_success() = 0;
    virtual void auth_error(QString message, int code) = 0;
    virtual ~oidc_session_sample();

    void run();
    bool refresh_tokens();
    void start_hybrid_flow();
    bool authorization_code_flow();
    // Builds the authorization URL and starts the browser on it; false when it could not.
    bool open_browser_auth();
    void load_refresh_token_from_disk();
    void save_refresh_token_to_disk();

    const std::string& session_name() const { return m_session_name; }
    const std::string& refresh_token() const { return m_refresh_token; }
    void set_refresh_token(std::string value) { m_refresh_token = std::move(value); }
    int time_offset() const { return m_time_offset; }
    void set_time_offset(int seconds) { m_time_offset = seconds; }
    int64_t last_token_time() const { return m_last_token_time; }
    void set_last_token_time(int64_t seconds) { m_last_token_time = seconds; }
    // How long the browser phase waits for the redirect before it gives up (default 5 minutes).
    void set_browser_phase_limit(std::chrono::milliseconds limit) { m_browser_phase_limit = limit; }
    // The user signed in so far: a renewal whose ID token names another subject ends the session
    // (OpenID Connect Core 12.2). Empty when not known.
    void set_expected_subject(std::string subject) { m_expected_subject = std::move(subject); }
    // The subject of the last ID token that passed validation, else the expected one.
    std::string signed_in_subject() const;

    web::http::oidc::experimental::oidc_config& config() { return m_config; }
    const web::http::oidc::experimental::oidc_config& config() const { return m_config; }

    static const char* const kRedirectUri;

private:
    // Reports the attempt's outcome once; later reports of the same attempt are dropped.
    void report_success();
    void report_error(const QString& message, int code);
    bool client_credentials_missing(const char* operation) const;

    web::http::oidc::experimental::oidc_config m_config;
    std::string m_session_name;
    std::string m_refresh_token;
    int m_time_offset = 600;
    int64_t m_last_token_time = 0;
    std::chrono::milliseconds m_browser_phase_limit{std::chrono::minutes(5)};
    // Why the last refresh_tokens() failed: true when the identity service could not serve it.
    bool m_refresh_failure_transient = false;
    bool m_outcome_reported = false;
    std::string m_expected_subject;
    std::shared_ptr<const Platform::SystemBrowser::Launch> m_browser;
};

} // namespace Orvane::Library::Authentication::Controllers
