#pragma once

#include <exception>
#include <string>

namespace web::http::oidc::experimental
{

// Why a call of the OpenID Connect client failed. The first two are passing failures worth retrying later;
// invalid_grant means the grant (refresh token or code) is gone and the user has to sign in again.
enum class oidc_error_kind
{
    network,          // no answer: connection refused, host not found, TLS failure, time-out
    server,           // the provider answered 5xx or 429
    invalid_grant,    // the token endpoint answered 400 "invalid_grant": revoked, expired or used grant
    rejected,         // any other OAuth error (invalid_client, invalid_request, access_denied in the redirect, ...)
    invalid_response, // an answer that is not what the protocol promises (not JSON, fields missing, wrong issuer)
    validation,       // a check of this client failed: state, ID token signature or claims, insecure endpoint
    subject_changed,  // a renewal's ID token names another user than the one signed in (Core 12.2)
};

// "network", "server", "invalid_grant", "rejected", "invalid_response", "validation", "subject_changed".
const char* to_string(oidc_error_kind kind) noexcept;

// Every failure of the client reaches the caller as this exception (from the call itself, or from the task when
// it is waited on). Its text never holds a full token or code, only a fingerprint.
class oidc_exception : public std::exception
{
public:
    oidc_exception(oidc_error_kind kind, std::string message, int http_status = 0, std::string error = {});

    const char* what() const noexcept override { return m_message.c_str(); }
    oidc_error_kind kind() const noexcept { return m_kind; }
    // The HTTP status of the provider's answer; 0 when there was none.
    int http_status() const noexcept { return m_http_status; }
    // The OAuth "error" code of the answer or redirect ("invalid_grant", "access_denied", ...); empty when none.
    const std::string& error() const noexcept { return m_error; }

    // A passing failure: trying again later may succeed.
    bool is_transient() const noexcept
    {
        return m_kind == oidc_error_kind::network || m_kind == oidc_error_kind::server;
    }
    // The session has ended at the provider: only a new sign-in helps.
    bool is_session_ended() const noexcept
    {
        return m_kind == oidc_error_kind::invalid_grant || m_kind == oidc_error_kind::subject_changed;
    }

private:
    oidc_error_kind m_kind;
    std::string m_message;
    int m_http_status;
    std::string m_error;
};

} // namespace web::http::oidc::experimental
