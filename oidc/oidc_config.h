#pragma once

#include "oidc/oidc_exception.h"
#include "oidc/oidc_strings.h"
#include "oidc/oidc_token.h"

#include <cpprest/details/web_utilities.h>
#include <cpprest/http_msg.h>
#include <cpprest/json.h>
#include <cpprest/uri.h>
#include <pplx/pplxtasks.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace web::http::oidc::details
{
class jwk_set;
}

namespace web::http::oidc::experimental
{

// What discovery learnt about the provider (OpenID Connect Discovery 1.0, section 3).
struct oidc_provider_metadata
{
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string jwks_uri;
    std::string userinfo_endpoint;
    std::string revocation_endpoint;
    std::string end_session_endpoint;
    std::vector<std::string> id_token_signing_alg_values_supported;
    std::vector<std::string> code_challenge_methods_supported;
};

// The client state of one OpenID Connect relying party: provider metadata, the pending authorization request
// (state, nonce, PKCE verifier) and the current tokens.
//
//   initialize_oidc_client()          GET {identity}/.well-known/openid-configuration, issuer checked
//   build_authorization_uri(...)      new state, nonce, PKCE S256 challenge -> URL for the browser
//   set_custom_uri(redirect)          the redirect URI the code exchange repeats
//   token_from_form_post(?code=..&id_token=..&state=..)
//        state matched -> id_token verified (JWKS RS256, iss, aud, exp, nonce, c_hash)
//        -> POST token_endpoint (Basic auth, code + code_verifier) -> token()
//   _request_token(grant_type=refresh_token&refresh_token=..) -> POST token_endpoint -> token()
//
// Every request has a bounded time-out. Plain http is accepted for loopback hosts only (RFC 8252 8.3), https
// elsewhere. Failures are oidc_exception with a kind the caller can act on (see oidc_exception.h).
//
// Not thread-safe: one caller at a time, and the object must outlive (and not move during) a task it returned.
// Wait for one task before starting the next.
class oidc_config
{
public:
    // client_key/client_secret: the registered client; identity_base_uri: the issuer URL (discovery is made under
    // it); listen_base_uri/listen_port: a loopback redirect listener's address (kept for callers, unused by the
    // custom-scheme flow); scope: space or '+' separated scope tokens; resource: an optional resource indicator
    // (RFC 8707) sent with the authorization request, empty for none.
    oidc_config(std::string client_key, std::string client_secret, std::string identity_base_uri,
                std::string listen_base_uri, int listen_port, std::string scope, std::string resource = {});
    ~oidc_config();
    oidc_config(const oidc_config&);
    oidc_config& operator=(const oidc_config&);
    oidc_config(oidc_config&&) noexcept;
    oidc_config& operator=(oidc_config&&) noexcept;

    // Discovery; blocks until the provider answered or the time-out passed. Throws oidc_exception (network or
    // server when unreachable, invalid_response or validation when the metadata is unusable).
    void initialize_oidc_client();
    bool is_initialized() const { return !m_metadata.issuer.empty(); }
    const oidc_provider_metadata& metadata() const { return m_metadata; }

    // The authorization request URL (OpenID Connect Core 3.3.2.1) for response_type (e.g. oidc_strings::hybrid)
    // and redirect_uri, with client_id, scope, state, nonce and the PKCE S256 challenge. generate_state true makes
    // a fresh state, nonce and code verifier; false keeps the current ones (making any that are missing).
    // form_post adds response_mode=form_post; false leaves the response type's default (fragment for the hybrid
    // flow). Also sets the redirect URI for the code exchange. Throws std::logic_error before discovery.
    std::string build_authorization_uri(bool generate_state, const std::string& response_type, bool form_post,
                                        const std::string& redirect_uri);

    // The redirect URI that the code exchange sends (it must equal the one of the authorization request).
    void set_custom_uri(const std::string& redirect_uri) { m_redirect_uri = redirect_uri; }
    const std::string& custom_uri() const { return m_redirect_uri; }

    // Completes an authorization response whose parameters are the query of `response` ("?code=..&id_token=..
    // &state=.."; an error response's "error" too): checks state, validates the ID token the response type
    // promised, exchanges the code (with the PKCE verifier) and replaces token() on success. The pending request
    // is used up either way, so a replayed response is refused.
    pplx::task<void> token_from_form_post(const web::uri& response);
    // The same for the whole redirect URL: its fragment, or its query when it has no fragment.
    pplx::task<void> token_from_redirected_uri(const web::uri& redirected_uri);

    // POSTs `request_body`'s query, as it stands (values already form-encoded, e.g. with
    // web::uri::encode_data_string and append_query(name, value, false)), to the token endpoint with the client's
    // credentials, and replaces token() with the answer. A refresh answer without a refresh token keeps the
    // current refresh token (RFC 6749 6). A 400 "invalid_grant" fails with oidc_error_kind::invalid_grant.
    pplx::task<void> _request_token(web::uri_builder& request_body);
    // Refreshes with token().refresh_token(); the same as _request_token with the refresh grant.
    pplx::task<void> token_from_refresh();

    // Seconds until the current access token expires (negative once expired); undefined_expiration (-1) when the
    // token has no known lifetime.
    int64_t time_until_access_token_expires() const;

    const oidc_token& token() const { return m_token; }
    void set_token(oidc_token token) { m_token = std::move(token); }
    // Claims of the last ID token that passed validation; null before.
    const web::json::value& id_token_claims() const { return m_id_token_claims; }
    // The subject a renewal's ID token must name when this configuration has validated none yet (a new
    // configuration renewing an earlier sign-in); empty for no check. A renewal naming another subject
    // fails with oidc_error_kind::subject_changed.
    void set_expected_subject(std::string subject) { m_expected_subject = std::move(subject); }
    const std::string& expected_subject() const { return m_expected_subject; }

    // Token lifetimes and times are kept within +-kMaxSeconds so no arithmetic on them can overflow; a
    // lifetime longer than kMaxLifetime is taken as kMaxLifetime.
    static constexpr int64_t kMaxSeconds = int64_t(1) << 40;
    static constexpr int64_t kMaxLifetime = int64_t(366) * 24 * 3600;

    // The tokens of a token endpoint's JSON answer (RFC 6749 5.1), obtained at `obtained_at`; a refresh
    // token or scope the answer leaves out is taken from the request's. Throws oidc_exception
    // (invalid_response) for an answer without an access token or with a type other than Bearer. The
    // ID token is only carried here; the caller validates it.
    static oidc_token read_token_answer(const web::json::value& answer, int64_t obtained_at,
                                        const std::string& fallback_refresh, const std::string& fallback_scope,
                                        int status);

    const std::string& client_key() const { return m_client_key; }
    void set_client_key(std::string value) { m_client_key = std::move(value); }
    const std::string& client_secret() const { return m_client_secret; }
    void set_client_secret(std::string value) { m_client_secret = std::move(value); }
    const std::string& identity_base_uri() const { return m_identity_base_uri; }
    const std::string& listen_base_uri() const { return m_listen_base_uri; }
    int listen_port() const { return m_listen_port; }
    // Scope tokens joined by single spaces.
    const std::string& scope() const { return m_scope; }
    const std::string& resource() const { return m_resource; }
    // The pending authorization request; empty when none.
    const std::string& state() const { return m_state; }
    const std::string& nonce() const { return m_nonce; }
    const std::string& code_verifier() const { return m_code_verifier; }

    // Time-out of every request (default 30 s).
    void set_timeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    // The proxy every request goes through, loopback hosts included, with its credentials. Without one, loopback
    // hosts are reached directly and others as cpprestsdk's default says.
    void set_proxy(web::web_proxy proxy) { m_proxy = std::move(proxy); }
    void clear_proxy() { m_proxy.reset(); }
    const std::optional<web::web_proxy>& proxy() const { return m_proxy; }
    // A point after which no request is sent and a request under way is given only the time left, so a run of
    // requests (discovery, token, key set) ends within a known bound however the service stalls. None by default.
    void set_deadline(std::chrono::steady_clock::time_point deadline);
    void clear_deadline();
    // Clock skew allowed when checking an ID token's expiry (default 60 s).
    void set_leeway(std::chrono::seconds leeway) { m_leeway = leeway; }
    // The clock (seconds since the Unix epoch) used for expiry; the system clock unless a test sets one.
    void set_clock(std::function<int64_t()> now_seconds);
    int64_t now() const;

private:
    struct token_request;
    pplx::task<void> post_token_request(token_request request);
    void require_initialized(const char* operation) const;
    // The time-out of the next request: the client's time-out, cut to what is left before the deadline.
    std::chrono::milliseconds request_timeout() const;
    // The provider's keys holding `kid`, fetched again once when the cached set lacks it (key rotation).
    pplx::task<std::shared_ptr<const details::jwk_set>> keys_for(const std::string& kid);
    pplx::task<web::json::value> validate_id_token(std::string id_token, std::string nonce, std::string code);

    std::string m_client_key;
    std::string m_client_secret;
    std::string m_identity_base_uri;
    std::string m_listen_base_uri;
    int m_listen_port;
    std::string m_scope;
    std::string m_resource;

    oidc_provider_metadata m_metadata;
    std::shared_ptr<const details::jwk_set> m_keys;

    std::string m_redirect_uri;
    std::string m_response_type;
    std::string m_state;
    std::string m_nonce;
    std::string m_code_verifier;

    oidc_token m_token;
    web::json::value m_id_token_claims;
    std::string m_expected_subject;

    std::chrono::milliseconds m_timeout{std::chrono::seconds(30)};
    std::optional<web::web_proxy> m_proxy;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::chrono::seconds m_leeway{60};
    std::function<int64_t()> m_clock;
};

} // namespace web::http::oidc::experimental
