/*
 * Holds the OpenID Connect and OAuth 2.0 protocol names as inline static std::string constants of
 * one class, so each name is one shared object without a separate definition. A value serves both
 * as a parameter name and as a protocol value: code is a response type and a parameter, and
 * authorization_code and refresh_token are grant_type values.
 */
#pragma once

#include <string>

namespace web::http::oidc::details
{

// Protocol names of OpenID Connect Core 1.0 and OAuth 2.0 (RFC 6749, RFC 7636), in the manner of cpprestsdk's
// oauth2_strings: values double as parameter names and as grant or response type values.
class oidc_strings
{
public:
    // Response types.
    inline static const std::string hybrid = "code id_token";
    // hybrid joins code and id_token with a space, as response_type values combine.
    inline static const std::string code = "code";
    inline static const std::string id_token = "id_token";

    // Request and response parameters.
    inline static const std::string access_token = "access_token";
    inline static const std::string authorization_code = "authorization_code";
    inline static const std::string client_id = "client_id";
    inline static const std::string code_challenge = "code_challenge";
    inline static const std::string code_challenge_method = "code_challenge_method";
    inline static const std::string code_verifier = "code_verifier";
    inline static const std::string error = "error";
    inline static const std::string error_description = "error_description";
    inline static const std::string expires_in = "expires_in";
    // A response_mode value, not a parameter name.
    inline static const std::string form_post = "form_post";
    inline static const std::string grant_type = "grant_type";
    // The OAuth error code for a revoked, expired or already used grant.
    inline static const std::string invalid_grant = "invalid_grant";
    inline static const std::string nonce = "nonce";
    inline static const std::string redirect_uri = "redirect_uri";
    inline static const std::string refresh_token = "refresh_token";
    inline static const std::string resource = "resource";
    inline static const std::string response_mode = "response_mode";
    inline static const std::string response_type = "response_type";
    // The code_challenge_method value for the SHA-256 PKCE challenge.
    inline static const std::string s256 = "S256";
    inline static const std::string scope = "scope";
    inline static const std::string state = "state";
    inline static const std::string token_type = "token_type";

    // Discovery document (OpenID Connect Discovery 1.0).
    inline static const std::string well_known_path = "/.well-known/openid-configuration";
    // The discovery document's field names follow; issuer is also the value an ID token's iss must
    // equal.
    inline static const std::string issuer = "issuer";
    inline static const std::string authorization_endpoint = "authorization_endpoint";
    inline static const std::string token_endpoint = "token_endpoint";
    inline static const std::string jwks_uri = "jwks_uri";
    inline static const std::string userinfo_endpoint = "userinfo_endpoint";
    inline static const std::string revocation_endpoint = "revocation_endpoint";
    inline static const std::string end_session_endpoint = "end_session_endpoint";
};

} // namespace web::http::oidc::details
